/*
 * Checks the folder walk against real trees built in temporary folders. The tests run the walk
 * with different options and gather what its callback receives, either as sorted relative paths or
 * as whole records with size and time. Between them they pin down which entries are offered, when
 * the name filter is asked, and which roots make the walk fail.
 */
#include "core/walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cards/card_fixtures.h"

namespace {

namespace fs = std::filesystem;
using lumra::test::TempDir;
using lumra::test::write_file;

// Sorts the paths so that the expectations don't depend on the order in which the walk meets
// entries. The relative path is worked out from the text alone, so links in the root or below it
// are not resolved.
std::vector<std::string> relative_files(const fs::path& root, const lumra::core::WalkOptions& o) {
    std::vector<std::string> out;
    lumra::core::walk_files(root, o, [&](const lumra::core::WalkFile& f) {
        out.push_back(f.path.lexically_relative(root).string());
    });
    std::sort(out.begin(), out.end());
    return out;
}

// A card-like tree: nested folders, dot entries, a link to a folder, a link to a file, a FIFO.
struct Tree {
    TempDir dir;
    Tree() {
        const fs::path r = dir.path();
        write_file(r / "a.jpg", "a");
        write_file(r / "DCIM/100CANON/b.jpg", "bb");
        write_file(r / "DCIM/100CANON/deep/er/c.txt", "ccc");
        write_file(r / ".Trashes/d.jpg", "d");
        write_file(r / ".hidden.jpg", "e");
        write_file(r / "DCIM/._b.jpg", "f");
        write_file(r / "outside/x.jpg", "x");
        // If the walk followed this link, x.jpg would turn up a second time as DCIM/linked/x.jpg.
        fs::create_directory_symlink(r / "outside", r / "DCIM/linked");
        fs::create_symlink(r / "a.jpg", r / "alias.jpg");
        ::mkfifo((r / "pipe.jpg").c_str(), 0600);
    }
};

TEST(Walk, ListsRegularFilesWithoutFollowingLinksOrEnteringDotFolders) {
    Tree t;
    const auto files = relative_files(t.dir.path(), {});
    // The sort compares bytes, so the capital D of DCIM comes before a.jpg.
    EXPECT_EQ(files, (std::vector<std::string>{"DCIM/100CANON/b.jpg", "DCIM/100CANON/deep/er/c.txt",
                                               "a.jpg", "outside/x.jpg"}));
}

TEST(Walk, DotEntriesComeBackWhenAskedFor) {
    Tree t;
    lumra::core::WalkOptions o;
    o.skip_dot_entries = false;
    const auto files = relative_files(t.dir.path(), o);
    EXPECT_NE(std::find(files.begin(), files.end(), ".Trashes/d.jpg"), files.end());
    EXPECT_NE(std::find(files.begin(), files.end(), "DCIM/._b.jpg"), files.end());
    // Asking for dot entries must not also open linked folders.
    EXPECT_EQ(std::find(files.begin(), files.end(), "DCIM/linked/x.jpg"), files.end());
}

TEST(Walk, GivesSizeAndTimeAndAsksBeforeLookingAtAFile) {
    Tree t;
    lumra::test::set_mtime(t.dir.path() / "DCIM/100CANON/b.jpg", 1700000000, 250);
    std::vector<std::string> asked;
    lumra::core::WalkOptions o;
    o.want = [&](std::string_view name) {
        // The filter gets a bare name, not a path; it is copied here to be checked after the walk.
        asked.emplace_back(name);
        return name.ends_with(".jpg");
    };
    std::map<std::string, lumra::core::WalkFile> seen;
    std::map<std::string, std::string> names;
    ASSERT_TRUE(lumra::core::walk_files(t.dir.path(), o, [&](const lumra::core::WalkFile& f) {
        const auto rel = f.path.lexically_relative(t.dir.path()).string();
        seen.emplace(rel, f);
        names[rel] = std::string(f.name);
    }));
    // Left are a.jpg, DCIM/100CANON/b.jpg and outside/x.jpg: the filter refuses c.txt, and dot
    // entries are skipped by default.
    ASSERT_EQ(seen.size(), 3u);
    const auto& b = seen.at("DCIM/100CANON/b.jpg");
    EXPECT_TRUE(b.stat_ok);
    EXPECT_EQ(b.size, 2u);
    EXPECT_EQ(b.mtime_sec, 1700000000);
    EXPECT_EQ(b.mtime_nsec, 250u);
    EXPECT_EQ(names.at("DCIM/100CANON/b.jpg"), "b.jpg");
    // Links and the FIFO are no regular files: never offered.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "alias.jpg"), 0);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "pipe.jpg"), 0);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "c.txt"), 1);
}

TEST(Walk, RootThatIsNoFolderFailsAndShellCharactersAreJustNames) {
    TempDir d;
    write_file(d.path() / "file", "x");
    const auto none = [](const lumra::core::WalkFile&) {};
    EXPECT_FALSE(lumra::core::walk_files(d.path() / "file", {}, none));
    EXPECT_FALSE(lumra::core::walk_files(d.path() / "missing", {}, none));

    // A folder name with shell characters is just a name; a folder reached through a link
    // as the root itself is walked.
    write_file(d.path() / "a;b $(rm -rf x) 'q'/p.jpg", "p");
    // The link sits beside the temporary folder, not inside it, so the walk doesn't list it and
    // the test removes it itself.
    fs::create_directory_symlink(d.path(), d.path().string() + "-link");
    const auto files = relative_files(fs::path(d.path().string() + "-link"), {});
    fs::remove(d.path().string() + "-link");
    EXPECT_EQ(files, (std::vector<std::string>{"a;b $(rm -rf x) 'q'/p.jpg", "file"}));
}

}  // namespace
