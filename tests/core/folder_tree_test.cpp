/*
 * Runs remove_folder_at against a table of things that can stand at a name, then empty_folder on a
 * small tree, all inside one fresh test directory. Each row builds its own entry next to a shared
 * outside folder that the link rows point into. After the last row the files in that folder must
 * still hold their text, so a removal that followed a link would show up there.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/folder_tree.h"
#include "test_dirs.h"

namespace fs = std::filesystem;

namespace lumra::core {
namespace {

// What stands at the name to remove, what the removal answers, and whether the name is gone.
TEST(FolderTree, RemovesFoldersAndNeverWalksThroughALink) {
    const fs::path dir = test::fresh_test_dir("folder-tree");
    const fs::path outside = dir / "outside";
    fs::create_directories(outside / "inner");
    std::ofstream(outside / "keep.txt") << "kept";
    std::ofstream(outside / "inner" / "keep.txt") << "kept";

    // The make functions are plain function pointers, so they cannot capture; both paths are
    // passed in. The answer is 0 or an errno value.
    struct Case {
        const char* name;
        void (*make)(const fs::path& at, const fs::path& outside);
        int answer;
        bool gone;
    };
    const Case cases[] = {
        {"nested", [](const fs::path& at, const fs::path&) {
             fs::create_directories(at / "a" / "b");
             std::ofstream(at / "a" / "b" / "photo.jpg") << "x";
             std::ofstream(at / "top.txt") << "x";
         }, 0, true},
        {"links inside", [](const fs::path& at, const fs::path& out) {
             fs::create_directories(at / "sub");
             fs::create_directory_symlink(out, at / "to-folder");
             fs::create_symlink(out / "keep.txt", at / "sub" / "to-file");
             // Nothing is ever created at this target, so the row also covers a link that leads
             // nowhere.
             fs::create_symlink(at / "nowhere", at / "dangling");
         }, 0, true},
        {"missing", [](const fs::path&, const fs::path&) {}, 0, true},
        {"a file", [](const fs::path& at, const fs::path&) { std::ofstream(at) << "x"; }, ENOTDIR, false},
        {"a link to a folder", [](const fs::path& at, const fs::path& out) { fs::create_directory_symlink(out, at); },
         ENOTDIR, false},
    };
    UniqueFd parent(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(parent);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path at = dir / c.name;
        c.make(at, outside);
        EXPECT_EQ(remove_folder_at(parent.get(), c.name), c.answer);
        // symlink_status looks at the name itself, so a link that still stands counts as present
        // even if its target is missing.
        EXPECT_EQ(fs::symlink_status(at).type() == fs::file_type::not_found, c.gone);
    }
    EXPECT_EQ(test::file_text(outside / "keep.txt"), "kept");
    EXPECT_EQ(test::file_text(outside / "inner" / "keep.txt"), "kept");

    // Emptying keeps the folder itself.
    fs::create_directories(dir / "scratch" / "sub");
    std::ofstream(dir / "scratch" / "sub" / "f") << "x";
    // The descriptor is opened inside the call and the test keeps no copy of it to close.
    EXPECT_EQ(empty_folder(::open((dir / "scratch").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), 0);
    EXPECT_TRUE(fs::is_empty(dir / "scratch"));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace lumra::core
