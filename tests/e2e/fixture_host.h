// The desktop shell serving the fixture pages, run as a child process by the tests.
#pragma once

#include <string>
#include <vector>

namespace lumra::e2e {

inline constexpr const char* kFixtureHostFlag = "--fixture-host";

// `args` go to the shell as the start's arguments (links to hand to a running instance).
int run_fixture_host(const std::string& pages_dir, std::vector<std::string> args = {});

}  // namespace lumra::e2e
