// Whole-file writes of the byte services.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "media/album_files.h"
#include "../support/test_dirs.h"

using lumra::test::file_text;

namespace lumra::media {
namespace {

namespace fs = std::filesystem;

class WriteFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = lumra::test::fresh_test_dir("writefile");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The mask drops the file type from st_mode and keeps the permission bits with setuid, setgid
    // and sticky, so the result compares directly with what chmod was given.
    static unsigned mode_of(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    }
    std::size_t entries() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }

    fs::path dir_;
};

TEST_F(WriteFile, AReplacedFileKeepsItsPermissions) {
    for (unsigned mode : {0600u, 0640u, 0755u}) {
        // The mode goes into the name in decimal, so 0600 gives "secret-384". Each round has its
        // own file.
        const fs::path f = dir_ / ("secret-" + std::to_string(mode));
        std::ofstream(f) << "old";
        // Set explicitly, since the mode of a newly created file depends on the umask of the
        // process.
        ASSERT_EQ(::chmod(f.c_str(), mode), 0);
        ASSERT_TRUE(write_file(f.string(), core::Bytes{'n', 'e', 'w'}));
        EXPECT_EQ(file_text(f), "new");
        EXPECT_EQ(mode_of(f), mode) << f;
    }
    EXPECT_EQ(entries(), 3u); // no temporary left beside them
}

TEST_F(WriteFile, ALinkIsWrittenThroughAndStaysALink) {
    fs::create_directories(dir_ / "real");
    const fs::path target = dir_ / "real" / "data.bin";
    std::ofstream(target) << "old";
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    const fs::path absolute_link = dir_ / "absolute";
    const fs::path relative_link = dir_ / "relative";
    const fs::path chained_link = dir_ / "chained";
    fs::create_symlink(target, absolute_link);
    // A relative target counts from the folder of the link, not from the working directory, so a
    // writer that follows links itself has to join the two.
    fs::create_symlink(fs::path("real") / "data.bin", relative_link);
    // Two steps: chained leads to relative, which leads to real/data.bin. Following just one link
    // would replace "relative" with a plain file.
    fs::create_symlink("relative", chained_link);

    for (const fs::path& link : {absolute_link, relative_link, chained_link}) {
        // The text differs for each link, so content left by the previous round can't pass for
        // this one.
        const std::string content = "via " + link.filename().string();
        ASSERT_TRUE(write_file(link.string(), core::Bytes(content.begin(), content.end()))) << link;
        EXPECT_TRUE(fs::is_symlink(link)) << link;
        EXPECT_EQ(file_text(target), content);
        EXPECT_EQ(mode_of(target), 0600u);
    }
    // A link to a name not there yet creates the file it leads to.
    const fs::path dangling = dir_ / "dangling";
    fs::create_symlink(fs::path("real") / "new.bin", dangling);
    ASSERT_TRUE(write_file(dangling.string(), core::Bytes{'x'}));
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_EQ(file_text(dir_ / "real" / "new.bin"), "x");
    // Just data.bin and new.bin, so no temporary file stays in the folder the links lead to
    // either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "real"), fs::directory_iterator()), 2);
}

} // namespace
} // namespace lumra::media
