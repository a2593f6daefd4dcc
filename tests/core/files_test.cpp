#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <optional>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../support/test_dirs.h"
#include "core/files.h"
#include "core/numeric.h"
#include "core/utf8.h"
#include "scoped_env.h"

using lumra::test::file_text;

namespace lumra::core {
namespace {

namespace fs = std::filesystem;

class TempBase : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = lumra::test::fresh_test_dir("tmpbase");
        tmpdir_.emplace("TMPDIR", root_.c_str());
    }
    void TearDown() override {
        tmpdir_.reset();
        fs::remove_all(root_);
    }
    fs::path root_;
    std::optional<lumra::test::ScopedEnv> tmpdir_;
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
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 2);
}

TEST_F(TempBase, ConcurrentCacheWritesOfOnePathNeverMixVersions) {
    const fs::path f = root_ / "0123456789abcdef.json";
    constexpr int kWriters = 8;
    constexpr int kRounds = 200;
    constexpr std::size_t kSize = 64 * 1024;
    std::atomic<int> failed_writes{0}, bad_reads{0}, writers_left{kWriters};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            const std::string content(kSize, static_cast<char>('a' + w));
            for (int i = 0; i < kRounds; ++i)
                if (!write_cache_file(f, std::string_view(content))) ++failed_writes;
            --writers_left;
        });
    }
    threads.emplace_back([&] {
        while (writers_left > 0) {
            std::ifstream in(f, std::ios::binary);
            if (!in) continue; // before the first write
            const std::string got((std::istreambuf_iterator<char>(in)), {});
            if (got.size() != kSize || got.find_first_not_of(got[0]) != std::string::npos)
                ++bad_reads;
        }
    });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failed_writes, 0);
    EXPECT_EQ(bad_reads, 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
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

TEST_F(TempBase, WholeFileReadsRefuseWhatIsNoRegularFile) {
    const fs::path fifo = root_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path link = root_ / "link-to-zero";
    fs::create_symlink("/dev/zero", link);
    for (const fs::path& p : {fifo, fs::path("/dev/zero"), link, fs::path("/dev/null")}) {
        // Each answers at once: no waiting for a writer, no endless reading.
        const auto start = std::chrono::steady_clock::now();
        const auto got = read_whole_file(p);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << p;
        ASSERT_FALSE(got) << p;
        EXPECT_EQ(got.error(), "Not a regular file") << p;
    }
}

#if defined(__x86_64__)
// Makes this process see a file system like FAT or exFAT: no unnamed temporary files and no
// hard links; with `plain_rename` also no rename that keeps an existing name.
bool pretend_fat(bool plain_rename) {
    constexpr unsigned kArgs2 = offsetof(seccomp_data, args) + 2 * sizeof(std::uint64_t);
    constexpr unsigned kArgs4 = offsetof(seccomp_data, args) + 4 * sizeof(std::uint64_t);
    constexpr std::uint32_t kTmpFile = O_TMPFILE & ~O_DIRECTORY;
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_link, 7, 0),       // to "no links"
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_linkat, 6, 0),     // to "no links"
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 1, 0),     // to the open flags
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 2, 5),  // to the rename flags
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArgs2),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kTmpFile, 4, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArgs4),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, plain_rename ? ~0u : 0u, 3, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),  // no links
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),  // no unnamed files
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),      // no rename flags
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}
#endif

// A new file gets its name whole on every kind of file system, and a name that someone else
// took meanwhile is never replaced. The child process sees FAT-like file systems.
TEST_F(TempBase, NewFilesAreNamedWithoutLinksAndNeverReplaceAFile) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the file system stand-in is x86-64 only";
#else
    for (const bool plain_rename : {false, true}) {
        const fs::path dir = root_ / (plain_rename ? "plain" : "noreplace");
        fs::create_directories(dir);
        std::ofstream(dir / "taken.jpg") << "theirs";
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (!pretend_fat(plain_rename)) ::_exit(10);
            // The stand-in works: no unnamed file and no link.
            if (::open(dir.c_str(), O_TMPFILE | O_WRONLY, 0600) >= 0 || errno != EOPNOTSUPP) ::_exit(11);
            if (::link((dir / "taken.jpg").c_str(), (dir / "x").c_str()) == 0 || errno != EPERM) ::_exit(16);
            auto fresh = NewFile::create(dir / "fresh.jpg");
            if (!fresh || !write_all(fresh->fd(), reinterpret_cast<const std::uint8_t*>("ours"), 4)) ::_exit(12);
            if (fresh->publish() != 0) ::_exit(13);
            auto late = NewFile::create(dir / "taken.jpg");
            if (!late || !write_all(late->fd(), reinterpret_cast<const std::uint8_t*>("ours"), 4)) ::_exit(14);
            if (late->publish() != EEXIST) ::_exit(15);
            late->discard();  // _exit runs no destructors
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0) << "step " << WEXITSTATUS(status) << (plain_rename ? ", plain rename" : "");
        EXPECT_EQ(file_text(dir / "fresh.jpg"), "ours");
        EXPECT_EQ(file_text(dir / "taken.jpg"), "theirs");
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"fresh.jpg", "taken.jpg"})) << "a hidden part was left";
    }
#endif
}

TEST(PathText, IsValidUtf8ThatGivesBackEveryNameByteForByte) {
    // U+10FF80 (F4 8F BE 80) and U+10FFFF stand for the bytes 0x80 and 0xFF.
    struct Row {
        std::string name;
        std::string text;
    };
    const Row rows[] = {
        {"/card/caf\xc3\xa9.JPG", "/card/caf\xc3\xa9.JPG"},
        {"/card/DCIM/\xff.JPG", "/card/DCIM/\xf4\x8f\xbf\xbf.JPG"},
        // Latin-1 "café" and a lone continuation byte.
        {"/card/caf\xe9/\x80", "/card/caf\xf4\x8f\xbf\xa9/\xf4\x8f\xbe\x80"},
        // A truncated sequence: each byte on its own.
        {"a\xe2\x82", "a\xf4\x8f\xbf\xa2\xf4\x8f\xbe\x82"},
        // A name holding an escape character itself has that character's bytes escaped, so it
        // cannot be read as the byte 0x80.
        {"\xf4\x8f\xbe\x80", "\xf4\x8f\xbf\xb4\xf4\x8f\xbe\x8f\xf4\x8f\xbe\xbe\xf4\x8f\xbe\x80"},
        // Just below the escapes: kept as it is.
        {"\xf4\x8f\xbd\xbf", "\xf4\x8f\xbd\xbf"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const std::string text = path_to_text(row.name);
        EXPECT_EQ(text, row.text);
        EXPECT_TRUE(utf8::is_valid(text));
        auto back = path_from_text(text);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->native(), row.name);
    }
    // Every byte pair round-trips.
    for (int a = 1; a < 256; ++a)
        for (int b = 1; b < 256; b += 3) {
            const std::string name{static_cast<char>(a), static_cast<char>(b)};
            ASSERT_EQ(path_from_text(path_to_text(name))->native(), name) << a << " " << b;
        }
}

TEST(PathText, ReceivedPathsRefuseNul) {
    EXPECT_EQ(path_from_text(std::string("/Photos\0/.lumra-pdf-pages", 25)).error(),
              "path holds a NUL byte");
    EXPECT_EQ(path_from_text(std::string("\0", 1)).error(), "path holds a NUL byte");
    EXPECT_EQ(path_from_text("/Photos")->native(), "/Photos");
}

}  // namespace
}  // namespace lumra::core

namespace lumra::core {
namespace {

// The id of a process that has ended.
long ended_pid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST_F(TempBase, ReplacingWritesLeaveNothingAndClearTemporariesOfEndedProcesses) {
    const fs::path dir = root_ / "album";
    fs::create_directories(dir);
    const std::string dead = std::to_string(ended_pid());
    const std::string self = std::to_string(::getpid());
    struct Row {
        std::string name;
        bool kept;
    };
    const Row rows[] = {
        {".cover.jpg.lumra-" + dead + "-0.part", false},
        {"cover.jpg.lumra-" + dead + "-12.part", false}, // the visible name older versions used
        {"0123456789abcdef.tmp" + dead + "-3", true},    // a cache's name, not a user folder's
        {".cover.jpg.lumra-" + self + "-0.part", true},  // a writer of this process
        {".cover.jpg.lumra-1-0.part", true},             // a process that runs
        {"notes.lumra-" + dead + ".part", true},         // not a name of ours
        {"holiday.tmp" + dead, true},
        {"cover.jpg", true},
    };
    for (const auto& row : rows)
        std::ofstream(dir / row.name) << "x";
    fs::create_directory(dir / (".d.lumra-" + dead + "-0.part")); // only files are removed

    auto f = ReplacementFile::create(dir / "cover.jpg");
    ASSERT_TRUE(f);
    ASSERT_TRUE(write_all(f->fd(), reinterpret_cast<const std::uint8_t*>("new"), 3));
    ASSERT_EQ(f->commit(), 0);
    EXPECT_EQ(file_text(dir / "cover.jpg"), "new");
    for (const auto& row : rows)
        EXPECT_EQ(fs::exists(dir / row.name), row.kept) << row.name;
    EXPECT_TRUE(fs::is_directory(dir / (".d.lumra-" + dead + "-0.part")));
    // Exactly what was there minus the stale files: the write itself left nothing.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir))
        ++entries;
    EXPECT_EQ(entries, 7u);
    // In a cache folder, the caches' own temporary names go too.
    remove_stale_temporaries(dir, true);
    EXPECT_FALSE(fs::exists(dir / ("0123456789abcdef.tmp" + dead + "-3")));
    EXPECT_TRUE(fs::exists(dir / ("holiday.tmp" + dead)));

    // A name at the file system's limit still has room for its part name.
    const fs::path longest = dir / (std::string(251, 'n') + ".jpg");
    auto l = ReplacementFile::create(longest);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->commit(), 0);
    EXPECT_TRUE(fs::exists(longest));
    fs::remove(longest);

    // A dropped write leaves the old content.
    {
        auto g = ReplacementFile::create(dir / "cover.jpg");
        ASSERT_TRUE(g);
        ASSERT_TRUE(write_all(g->fd(), reinterpret_cast<const std::uint8_t*>("half"), 4));
    }
    EXPECT_EQ(file_text(dir / "cover.jpg"), "new");
}

TEST_F(TempBase, WriteTargetsMustBeRegularFiles) {
    const fs::path fifo = root_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(fifo, root_ / "link");
    std::ofstream(root_ / "file") << "x";
    EXPECT_EQ(check_write_target(root_ / "file"), 0);
    EXPECT_EQ(check_write_target(root_ / "new"), 0);
    EXPECT_EQ(check_write_target(root_), EISDIR);
    EXPECT_EQ(check_write_target(fifo), EINVAL);
    EXPECT_EQ(check_write_target(root_ / "link"), EINVAL);
    EXPECT_EQ(check_write_target("/dev/null"), EINVAL);
    EXPECT_EQ(file_error_text(EINVAL), "Not a regular file");
}

}  // namespace
}  // namespace lumra::core
