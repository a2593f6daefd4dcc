/*
 * Checks which files are picked for upload: first the test on names alone, then the walk over
 * given files and folders. The walk's answers are cut down to paths relative to the test root, so
 * whole result lists can be compared in order. File sizes differ between most of the written
 * files, which makes a mixed-up row visible.
 */
#include "transfers/upload_paths.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "transfer_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace xfer = lumra::transfers;

class UploadPaths : public xfer::testing::TransferTest {
protected:
    // (name, path relative to the test root, size) of each answer, for readable failures.
    std::vector<std::tuple<std::string, std::string, std::uint64_t>> collect(
        const std::vector<fs::path>& inputs) const {
        std::vector<std::string> texts;
        for (const fs::path& p : inputs) texts.push_back(p.string());
        std::vector<std::tuple<std::string, std::string, std::uint64_t>> out;
        for (const xfer::FileEntry& e : xfer::collect_upload_paths_job(texts)) {
            const std::string prefix = root().string() + "/";
            // Checked before the cut, because `substr` would otherwise remove the wrong text or
            // throw on a shorter path. With root /t, the path /t/shoot/B.jpg becomes shoot/B.jpg.
            EXPECT_TRUE(e.path.starts_with(prefix)) << e.path;
            out.emplace_back(e.name, e.path.substr(prefix.size()), e.size);
        }
        return out;
    }
};

TEST(UploadNames, MediaExtensionsOfVisibleFilesOnly) {
    // Letter case in the extension does not matter. A leading dot rules a name out even with a
    // good extension, "photo." has an empty extension, and "jpg" has no dot at all. A byte that is
    // not valid UTF-8 does not rule a name out.
    const std::pair<std::string_view, bool> cases[] = {
        {"IMG_0001.JPG", true}, {"a.Jpeg", true},          {"b.HEIC", true},
        {"c.cr3", true},        {"clip.MOV", true},        {"scan.tiff", true},
        {".DS_Store", false},   {"._IMG_0001.CR2", false}, {".hidden.jpg", false},
        {"notes.txt", false},   {"archive.tar.gz", false}, {"README", false},
        {"photo.", false},      {"\xff.jpg", true},       {"", false},
        {"jpg", false},
    };
    for (const auto& [name, wanted] : cases) EXPECT_EQ(xfer::is_upload_name(name), wanted) << name;
}

TEST_F(UploadPaths, WalksFoldersSortsByBytesAndKeepsDuplicates) {
    write("shoot/IMG_0001.JPG", std::string(5, 'x'));
    write("shoot/B.jpg", std::string(2, 'x'));
    write("shoot/a.Jpeg", std::string(3, 'x'));
    write("shoot/.DS_Store", "x");
    write("shoot/._IMG_0001.CR2", "x");
    write("shoot/notes.txt", "x");
    write("shoot/archive.tar.gz", "x");
    write("shoot/README", "x");
    write("shoot/photo.", "x");
    write("shoot/day2/deeper/c.cr3", std::string(7, 'x'));
    // Hidden folders are walked; only hidden file names are left out.
    write("shoot/.edits/d.jpg", "x");
    write("elsewhere/e.jpg", std::string(4, 'x'));
    // These two links lie inside the walked folder and must not be followed from there. The third
    // one, outside it, is given as an input of its own.
    fs::create_symlink(root() / "elsewhere", root() / "shoot/linked_folder");
    fs::create_symlink(root() / "elsewhere/e.jpg", root() / "shoot/linked.jpg");
    fs::create_symlink(root() / "elsewhere", root() / "folder_link");

    const auto got = collect({
        root() / "shoot",
        root() / "missing",
        root() / "shoot/IMG_0001.JPG",   // also found in its folder: listed twice
        root() / "shoot/linked.jpg",     // a link given directly is followed
        root() / "folder_link",          // and so is a folder link given directly
        root() / "shoot/notes.txt",      // a file given directly passes the same test
    });
    using Row = std::tuple<std::string, std::string, std::uint64_t>;
    // Rows are ordered by the bytes of the path: "." sorts before "B", and capitals before small
    // letters, so IMG_0001.JPG precedes a.Jpeg. Paths keep the link's name instead of its
    // target's. linked.jpg appears once, from the direct input, and nothing under linked_folder
    // appears.
    const std::vector<Row> want = {
        {"e.jpg", "folder_link/e.jpg", 4},
        {"d.jpg", "shoot/.edits/d.jpg", 1},
        {"B.jpg", "shoot/B.jpg", 2},
        {"IMG_0001.JPG", "shoot/IMG_0001.JPG", 5},
        {"IMG_0001.JPG", "shoot/IMG_0001.JPG", 5},
        {"a.Jpeg", "shoot/a.Jpeg", 3},
        {"c.cr3", "shoot/day2/deeper/c.cr3", 7},
        {"linked.jpg", "shoot/linked.jpg", 4},
    };
    EXPECT_EQ(got, want);
}

TEST_F(UploadPaths, NothingUsableGivesAnEmptyList) {
    write("empty/notes.txt", "x");
    EXPECT_TRUE(collect({}).empty());
    // A path that does not exist, a folder without pictures and an unwanted file given directly
    // are all dropped without an error.
    EXPECT_TRUE(collect({root() / "missing", root() / "empty", root() / "empty/notes.txt"}).empty());
}

}  // namespace
