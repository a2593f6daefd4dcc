// The desktop shell serving the fixture pages, run as a child process by the tests.
#pragma once

#include <string>

namespace lumra::e2e {

inline constexpr const char* kFixtureHostFlag = "--fixture-host";

int run_fixture_host(const std::string& pages_dir);

}  // namespace lumra::e2e
