// The desktop shell serving the fixture pages, run as a child process by the tests.
#pragma once

#include <string>
#include <vector>

namespace lumra::e2e {

inline constexpr const char* kFixtureHostFlag = "--fixture-host";

// One line to the test reading the host's standard output, whole even from several threads.
void print_host_line(const std::string& line);

// `args` go to the shell as the start's arguments (links to hand to a running instance).
int run_fixture_host(const std::string& pages_dir, std::vector<std::string> args = {});

}  // namespace lumra::e2e
