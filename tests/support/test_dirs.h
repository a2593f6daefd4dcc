// Scratch folders for tests.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace lumra::test {

// A fresh, empty folder under the test temporary directory, named after the test and this
// process; the test removes it when done.
inline std::filesystem::path fresh_test_dir(std::string_view name) {
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                      ("lumra-" + std::string(name) + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// The whole content of a file, byte for byte; empty when it cannot be read.
inline std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace lumra::test
