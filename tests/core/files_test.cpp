#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "core/files.h"
#include "core/numeric.h"

namespace lumra::core {
namespace {

namespace fs = std::filesystem;

class TempBase : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::path(::testing::TempDir()) / ("lumra-tmpbase-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        old_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        ::setenv("TMPDIR", root_.c_str(), 1);
    }
    void TearDown() override {
        ::setenv("TMPDIR", old_.c_str(), 1);
        fs::remove_all(root_);
    }
    fs::path root_;
    std::string old_;
};

TEST_F(TempBase, IsAPrivateFolderOfOurs) {
    auto dir = private_temp_dir("lumra-card-thumbs");
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(dir->parent_path(), root_ / ("lumra-" + std::to_string(::geteuid())));
    struct stat st {};
    ASSERT_EQ(::lstat(dir->parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A looser folder of ours is tightened.
    ::chmod(dir->parent_path().c_str(), 0777);
    ASSERT_TRUE(private_temp_base());
    ::lstat(dir->parent_path().c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TempBase, RefusesALinkOrAFile) {
    const fs::path base = root_ / ("lumra-" + std::to_string(::geteuid()));
    fs::create_directories(root_ / "elsewhere");
    fs::create_directory_symlink(root_ / "elsewhere", base);
    EXPECT_FALSE(private_temp_base());
    fs::remove(base);
    std::ofstream(base) << "x";
    EXPECT_FALSE(private_temp_base());
}

TEST_F(TempBase, CacheWritesReplaceWholeAndLeaveNoTemporary) {
    const fs::path f = root_ / "0123456789abcdef.json";
    ASSERT_TRUE(write_cache_file(f, std::string_view("first")));
    ASSERT_TRUE(write_cache_file(f, std::string_view("second")));
    std::ifstream in(f);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "second");
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
    // A folder standing where the cache file goes: the write fails and nothing is left.
    const fs::path blocked = root_ / "blocked.json";
    fs::create_directories(blocked / "inside");
    EXPECT_FALSE(write_cache_file(blocked, std::string_view("x")));
    EXPECT_FALSE(fs::exists(root_ / ("blocked.tmp" + std::to_string(::getpid()))));
}

TEST(Numeric, SaturatingConversionsAndPixelSizes) {
    EXPECT_EQ(saturate_cast<std::uint8_t>(300.0), 255);
    EXPECT_EQ(saturate_cast<std::uint8_t>(-3.0), 0);
    EXPECT_EQ(saturate_cast<std::int32_t>(std::nan("")), 0);
    EXPECT_EQ(saturate_cast<std::uint64_t>(1e300), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(round_saturate<std::int32_t>(-2.5), -3);
    EXPECT_EQ(pixel_size(1066.5), 1067u);
    EXPECT_EQ(pixel_size(0.4), 1u);
    EXPECT_EQ(pixel_size(-7), 1u);
    EXPECT_EQ(pixel_size(1e12), 4294967295u);
    EXPECT_EQ(pixel_size(std::nan("")), 1u);
    // 6000 x 4000 fitted to 1600 across.
    EXPECT_EQ(pixel_size(1600.0 / 6000.0 * 4000.0), 1067u);
}

TEST_F(TempBase, WholeFileReadsGiveExactBytesInCacheLineAlignedMemory) {
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{4096}, std::size_t{(1 << 20) + 3}}) {
        Bytes pattern(size);
        for (std::size_t i = 0; i < size; ++i)
            pattern[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        const fs::path f = root_ / ("file" + std::to_string(size));
        std::ofstream(f, std::ios::binary)
            .write(reinterpret_cast<const char*>(pattern.data()), static_cast<long>(size));
        const auto got = read_whole_file(f);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, pattern) << size;
        // The kernel copies file pages several times faster into memory aligned like them.
        if (size > 0) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(got->data()) % 64, 0u) << size;
        }
    }
    // A file whose size the system reports as 0 is still read to its end.
    std::ifstream in("/proc/self/mountinfo", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto mounts = read_whole_file("/proc/self/mountinfo");
    ASSERT_TRUE(mounts);
    EXPECT_FALSE(mounts->empty());
    EXPECT_EQ(std::string(mounts->begin(), mounts->end()).substr(0, 64), text.substr(0, 64));

    EXPECT_EQ(read_whole_file(root_).error(), "Is a directory (os error 21)");
    EXPECT_FALSE(read_whole_file(root_ / "missing"));
}

TEST(PathText, ReplacesInvalidBytes) {
    EXPECT_EQ(path_to_text("/card/DCIM/\xff.JPG"), "/card/DCIM/\xef\xbf\xbd.JPG");
    EXPECT_EQ(path_to_text("/card/caf\xc3\xa9"), "/card/caf\xc3\xa9");
}

}  // namespace
}  // namespace lumra::core
