// The test program doubles as the fixture host, which the tests start as a child under Xvfb.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixture_host.h"
#include "import_host.h"

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], lumra::e2e::kFixtureHostFlag) == 0) {
        const int status = lumra::e2e::run_fixture_host(argv[2], std::vector<std::string>(argv + 3, argv + argc));
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(status);
    }
    if (argc == 3 && std::strcmp(argv[1], lumra::e2e::kInterfaceHostFlag) == 0) {
        const int status = lumra::e2e::run_interface_host(argv[2]);
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(status);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
