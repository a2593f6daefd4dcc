#include <gtest/gtest.h>

#include "invoke.h"

using namespace lumra::shell::testing;

TEST(Smoke, ReadFileBytes) {
    for (int i = 0; i < 50; ++i) {
        auto a = invoke("read_file_bytes", R"({"path":"/tmp/b3.bin"})");
        EXPECT_EQ(a.text, "[0,127,255]");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}
