// Tray icons go to the first folder that takes the file; unusable folders are passed over and
// said why, and nothing in them is touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../support/test_dirs.h"
#include "platform/desktop/tray.h"

namespace lumra::platform {
namespace {

namespace fs = std::filesystem;

TEST(TrayIconFile, TheFirstFolderThatTakesTheFileWins) {
    const fs::path dir = lumra::test::fresh_test_dir("tray-icon-file");
    std::ofstream(dir / "a-file") << "keep";
    // A non-empty folder bearing the icon's own name blocks the file. The folder inside it shows
    // at the end that nothing was cleared away to make room.
    fs::create_directories(dir / "icon.png-is-a-folder" / "icon.png" / "inside");
    const std::string png = "\x89PNG not checked here";
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(png.data()), png.size());
    struct Case {
        const char* situation;
        std::vector<fs::path> dirs;
        std::optional<fs::path> written;
        std::vector<std::string> reasons;  // each passed-over folder, in order
    };
    const Case cases[] = {
        {"no folders", {}, std::nullopt, {"no folder to put it in"}},
        {"a file where the folder goes, then a usable folder",
         {dir / "a-file" / "sub", dir / "good"},
         dir / "good" / "icon.png",
         {(dir / "a-file" / "sub").string() + ": "}},
        {"a folder where the file goes",
         {dir / "icon.png-is-a-folder"},
         std::nullopt,
         {(dir / "icon.png-is-a-folder").string() + ": can't write the file"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        // Starts with old text to show that the call replaces the string and does not append to
        // it, also when a folder does take the file.
        std::string passed_over = "left from before";
        const auto file = write_icon_file(c.dirs, "icon.png", bytes, passed_over);
        EXPECT_EQ(file, c.written);
        if (file) {
            EXPECT_EQ(lumra::test::file_text(*file), png);
        }
        std::size_t at = 0;
        // Each search starts where the previous reason was found, so the reasons have to appear in
        // the order of the folders. After a miss, at is npos and the remaining searches miss as
        // well.
        for (const auto& r : c.reasons) {
            at = passed_over.find(r, at);
            EXPECT_NE(at, std::string::npos) << passed_over;
        }
        EXPECT_EQ(passed_over.find("left from before"), std::string::npos);
    }
    // The cases share one folder, so these checks after the loop cover what all of them together
    // did to the obstacles.
    EXPECT_EQ(lumra::test::file_text(dir / "a-file"), "keep");
    EXPECT_TRUE(fs::is_directory(dir / "icon.png-is-a-folder" / "icon.png" / "inside"));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace lumra::platform
