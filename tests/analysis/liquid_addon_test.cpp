/*
 * Removes an add-on folder in many states on disk and checks that nothing beyond it is lost. Each
 * case rebuilds a data folder and a neighbouring outside folder, runs the removal coroutine to its
 * end, then inspects both sides. Links matter most: a link may be removed, but what it points to
 * must survive.
 */
#include "analysis/liquid_addon.h"

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "test_dirs.h"

namespace lumra::analysis {
namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// Runs the coroutine on the shared io context and blocks the test thread until it has finished, so
// the disk can be inspected straight after the call.
std::expected<void, std::string> remove_now(std::optional<fs::path> base) {
    return asio::co_spawn(core::rt::io(), remove_liquid_addon(std::move(base)), asio::use_future).get();
}

TEST(LiquidAddon, FolderIsUnderTheLocalDataFolder) {
    EXPECT_EQ(liquid_addon_dir(fs::path("/home/ada/.local/share/com.lumra.desktop")),
              fs::path("/home/ada/.local/share/com.lumra.desktop/addons/liquid"));
    EXPECT_FALSE(liquid_addon_dir(std::nullopt));
}

// Each case builds what lies on disk under base (data) and beside it (outside), removes the
// add-on, and says what must be left.
TEST(LiquidAddon, RemovalDeletesTheFolderAndNothingElse) {
    const fs::path root = test::fresh_test_dir("liquid-addon");
    const fs::path base = root / "data";
    const fs::path outside = root / "outside";
    const fs::path liquid = base / "addons" / "liquid";

    // Gives the removal several levels, a dot file and an empty folder, so deleting only top-level
    // files wouldn't be enough.
    const auto nested_folder = [&] {
        fs::create_directories(liquid / "model" / "shards" / "deep");
        write_text(liquid / "model" / "weights.bin", "weights");
        write_text(liquid / "model" / "shards" / "deep" / "part-1", "p");
        write_text(liquid / ".version", "3");
        fs::create_directories(liquid / "empty");
    };
    // A row holds the setup, the exact error text expected and whether an entry must remain at the
    // add-on path afterwards.
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::string error;  // empty: answers null
        bool liquid_left;
        std::vector<fs::path> kept = {};  // more that must still be there
    };
    const Case cases[] = {
        {"nested folders and files", nested_folder, "", false},
        {"no add-on folder", [&] { fs::create_directories(base / "addons"); }, "", false},
        {"no addons folder either", [&] { fs::create_directories(base); }, "", false},
        {"links inside point out",
         [&] {
             nested_folder();
             // These links lead to a folder and to a file outside. Following either one while
             // deleting would destroy files that are checked after every case.
             fs::create_directory_symlink(outside, liquid / "model" / "to-outside");
             fs::create_symlink(outside / "keep.txt", liquid / "keep-link");
         },
         "", false},
        {"the add-on folder is a link out",
         [&] {
             fs::create_directories(base / "addons");
             // Here the add-on path is itself a link: the link must go while the folder behind it
             // keeps its content.
             fs::create_directory_symlink(outside, liquid);
         },
         "", false},
        {"a dangling link for the add-on folder",
         [&] {
             fs::create_directories(base / "addons");
             // The target doesn't exist. The removal answers success and leaves the link in place,
             // hence the true at the end of this row.
             fs::create_directory_symlink(root / "nowhere", liquid);
         },
         "", true},
        {"addons is a link out",
         [&] {
             fs::create_directories(base);
             fs::create_directories(outside / "liquid");
             write_text(outside / "liquid" / "model.bin", "m");
             // The add-on path now resolves through the link to outside/liquid. The removal must
             // refuse, so that folder and its model.bin are still there.
             fs::create_directory_symlink(outside, base / "addons");
         },
         "Not a directory (os error 20)", true, {outside / "liquid" / "model.bin"}},
        {"a file where the folder belongs",
         [&] {
             fs::create_directories(base / "addons");
             write_text(liquid, "not a folder");
         },
         "Not a directory (os error 20)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from nothing. The data folder isn't rebuilt here, so every setup has to
        // create it.
        fs::remove_all(root);
        fs::create_directories(outside / "photos");
        write_text(outside / "keep.txt", "the only copy");
        write_text(outside / "photos" / "IMG_0001.CR3", "raw");
        c.setup();

        auto r = remove_now(base);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << r.error();
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
        // symlink_status looks at the entry itself. fs::exists would follow a dangling link and
        // report it as gone.
        EXPECT_EQ(fs::symlink_status(liquid).type() != fs::file_type::not_found, c.liquid_left);
        EXPECT_TRUE(fs::exists(outside / "keep.txt"));
        EXPECT_TRUE(fs::exists(outside / "photos" / "IMG_0001.CR3"));
        for (const auto& p : c.kept) EXPECT_TRUE(fs::exists(p)) << p;
        // A second removal has nothing left to do.
        if (!c.liquid_left) {
            EXPECT_TRUE(remove_now(base));
        }
    }
    fs::remove_all(root);
}

TEST(LiquidAddon, NoLocalDataFolderTouchesNothing) {
    // An unknown data folder counts as success, as there is nothing to remove.
    EXPECT_TRUE(remove_now(std::nullopt));
}

}  // namespace
}  // namespace lumra::analysis
