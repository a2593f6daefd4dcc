/*
 * Checks how external programs are found and started, how folders are shown, and how a plug-in
 * folder is installed, using real files in a fresh test folder. Shell scripts play the launched
 * programs: each writes its arguments to a log, and the tests poll that log because a launched
 * program runs on its own. Environments are passed in as values, so PATH and HOME point into the
 * test folder and the process environment stays as it is. Expected texts are compared whole where
 * possible, which pins the exact wording of answers and errors.
 */
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "run_task.h"
#include "test_dirs.h"
#include "transfers/editors.h"
#include "transfers/lightroom.h"

namespace lumra::transfers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::run_task;

// Opening the stream truncates, so calling this on an existing file replaces its contents, and the
// default text leaves an empty file. Parent folders are made first because the stream does not
// create them.
void touch(const fs::path& p, std::string_view text = "") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// Sets access and modification time to the same whole second. Call it after the folder's entries
// are written, since adding an entry moves the folder's own time again. The ASSERT ends only this
// helper, not the test that called it.
void set_mtime(const fs::path& p, long seconds) {
    const timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(p.c_str(), times), 0);
}

// A program that appends its arguments, one per line, to `log`, then a line "--".
void fake_program(const fs::path& p, const fs::path& log) {
    // The log path stands in single quotes inside the script, so spaces in it are fine but an
    // apostrophe would end the quoting. Both writes append, so several launches collect in one log
    // in the order they ran.
    touch(p, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() +
                 "'; done\necho -- >> '" + log.string() + "'\n");
    // A file made through a stream has no execute permission, and without it the script could not
    // be started by name.
    fs::permissions(p, fs::perms::owner_all);
}

// Polls up to 300 times with 10 ms pauses, about three seconds, and returns as soon as enough
// lines are there. A launch with n logged arguments writes n + 1 lines, counting the closing "--".
// On timeout the returned text matches no expected log, so the caller's comparison fails with a
// readable reason.
std::string wait_for_text(const fs::path& p, std::size_t lines) {
    for (int i = 0; i < 300; ++i) {
        const std::string text = test::file_text(p);
        // Counting newlines rather than text means a last line that is only partly written does
        // not count yet.
        if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) return text;
        std::this_thread::sleep_for(10ms);
    }
    return "(timed out)";
}

class EditorSearch : public ::testing::Test {
protected:
    void SetUp() override { dir_ = test::fresh_test_dir("editors"); }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(EditorSearch, FindsTheProgramInTheNewestMatchingFolder) {
    const fs::path first = dir_ / "Program Files" / "Adobe";
    const fs::path second = dir_ / "Program Files (x86)" / "Adobe";
    // The lower-case texts are what folder names and program names must begin with. The third root
    // does not exist, so each search below also shows that such a root is passed over.
    const ExternalApp photoshop{"Photoshop", {first, second, dir_ / "missing"}, "adobe photoshop", "photoshop"};

    touch(first / "Adobe Photoshop 2024" / "Photoshop.exe");
    touch(first / "Adobe Photoshop 2025" / "Photoshop.exe");
    touch(first / "Adobe Photoshop Elements");  // a plain file is no installation folder
    // Folders made moments apart would have nearly equal times, so fixed ones decide which is
    // newest: 3000 beats 2000 and the 2025 folder wins.
    set_mtime(first / "Adobe Photoshop 2024", 2000);
    set_mtime(first / "Adobe Photoshop 2025", 3000);
    EXPECT_EQ(find_app_executable(photoshop), first / "Adobe Photoshop 2025" / "Photoshop.exe");

    // The newest folder has no program: the next one is searched.
    touch(first / "ADOBE PHOTOSHOP BETA" / "readme.txt");
    // At 4000 this folder is tried first, but it holds only a readme, so the answer stays with the
    // folder at 3000.
    set_mtime(first / "ADOBE PHOTOSHOP BETA", 4000);
    EXPECT_EQ(find_app_executable(photoshop), first / "Adobe Photoshop 2025" / "Photoshop.exe");

    // A newer folder under the second root comes first; upper case matches after lower-casing.
    touch(second / "Adobe Photoshop 2026" / "PHOTOSHOP.EXE");
    // 5000 is the highest time under either root, so age decides across roots and not the order in
    // which the roots are listed.
    set_mtime(second / "Adobe Photoshop 2026", 5000);
    EXPECT_EQ(find_app_executable(photoshop), second / "Adobe Photoshop 2026" / "PHOTOSHOP.EXE");
}

TEST_F(EditorSearch, ProgramNamesMatchWithoutSpacesAndFolderNamesWithThem) {
    const ExternalApp capture_one{"Capture One", {dir_}, "capture one", "captureone"};
    EXPECT_FALSE(find_app_executable(capture_one));
    // This folder lower-cases to "captureone 23", which does not begin with "capture one", so the
    // matching program inside it is not reached.
    touch(dir_ / "CaptureOne 23" / "CaptureOne.exe");  // folder prefix needs its space
    EXPECT_FALSE(find_app_executable(capture_one));
    touch(dir_ / "Capture One" / "Capture One.exe");
    // The program name "Capture One.exe" fits "captureone" only once its space is dropped, while
    // the folder name is compared with its space kept.
    EXPECT_EQ(find_app_executable(capture_one), dir_ / "Capture One" / "Capture One.exe");
    // One root does not exist and the other is a file. Neither can be listed, and the search
    // answers nothing instead of failing.
    const ExternalApp nowhere{"Capture One", {dir_ / "none", dir_ / "Capture One" / "Capture One.exe"},
                              "capture one", "captureone"};
    EXPECT_FALSE(find_app_executable(nowhere));
}

TEST_F(EditorSearch, LaunchesThroughWineDetachedAndSaysWhatItStarted) {
    const fs::path log = dir_ / "wine.log";
    fake_program(dir_ / "bin" / "wine", log);
    const fs::path exe = dir_ / "Adobe" / "Adobe Photoshop 2025" / "Photoshop.exe";
    touch(exe);
    const ExternalApp photoshop{"Photoshop", {dir_ / "Adobe"}, "adobe photoshop", "photoshop"};
    // PATH holds just the folder with the fake program. The script names its shell by full path,
    // so it still runs under this environment.
    const core::process::Environment env{{"PATH", (dir_ / "bin").string()}};

    auto answer = run_task(launch_external_app(photoshop, {"/photos/a b.jpg", "say \"hi\"\\"}, env));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "\tspawned \"" + exe.string() + "\" with [\"/photos/a b.jpg\", \"say \\\"hi\\\"\\\\\"]");
    // Four lines are the program path, two arguments and "--". The argument starting with a slash
    // becomes a Z: path with backslashes, while the other one arrives unchanged, including its own
    // quote marks and backslash.
    EXPECT_EQ(wait_for_text(log, 4), exe.string() + "\nZ:\\photos\\a b.jpg\nsay \"hi\"\\\n--\n");

    struct Case {
        std::vector<std::string> args;
        core::process::Environment env;
        ExternalApp app;
        std::string error;
    };
    const ExternalApp absent{"Photoshop", {dir_ / "nothing"}, "adobe photoshop", "photoshop"};
    // Each row breaks one condition and keeps the others valid: no files, then no installed
    // program, then a PATH folder without the launcher. The last one shows the system's text for
    // ENOENT behind the program's display name.
    const Case cases[] = {
        {{}, env, photoshop, "No files to open"},
        {{"/a.jpg"}, env, absent, "Photoshop not found. Make sure it's installed."},
        {{"/a.jpg"}, {{"PATH", (dir_ / "empty").string()}}, photoshop,
         "Failed to launch Photoshop: " + core::system_error_text(ENOENT)},
    };
    for (const auto& c : cases) {
        auto failed = run_task(launch_external_app(c.app, c.args, c.env));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), c.error);
    }
}

TEST_F(EditorSearch, LightroomOpensTheCatalogFirstThenThePhotos) {
    const fs::path log = dir_ / "wine.log";
    fake_program(dir_ / "bin" / "wine", log);
    const fs::path home = dir_ / "home";
    // The program sits under the drive folder below HOME, which is why the environment here needs
    // HOME besides PATH.
    const fs::path exe = home / ".wine/drive_c/Program Files/Adobe/Adobe Lightroom Classic/Lightroom.exe";
    touch(exe);
    const core::process::Environment env{{"PATH", (dir_ / "bin").string()}, {"HOME", home.string()}};

    // With no photos the call is refused before the catalog is opened, even though a catalog path
    // is given. The log does not exist afterwards.
    auto none = run_task(open_paths_in_lightroom({}, "/cat.lrcat", env, 10ms));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No files to open");
    EXPECT_FALSE(fs::exists(log));

    auto answer = run_task(open_paths_in_lightroom({"/p/1.dng", "/p/2.dng"}, "/cat.lrcat", env, 10ms));
    ASSERT_TRUE(answer) << answer.error();
    // Two programs are started, but the answer tells only of the second launch, the one with the
    // photos.
    EXPECT_EQ(*answer, "\tspawned \"" + exe.string() + "\" with [\"/p/1.dng\", \"/p/2.dng\"]");
    // Seven lines: three for the catalog launch (program, catalog, "--") and four for the photo
    // launch (program, two photos, "--"). The comparison also fixes their order.
    EXPECT_EQ(wait_for_text(log, 7), exe.string() + "\nZ:\\cat.lrcat\n--\n" + exe.string() +
                                         "\nZ:\\p\\1.dng\nZ:\\p\\2.dng\n--\n");
}

TEST_F(EditorSearch, RevealFolderUsesTheFileManagerElseTheOpenerWithAUri) {
    const fs::path log = dir_ / "open.log";
    fake_program(dir_ / "bin" / "xdg-open", log);
    const core::process::Environment env{{"PATH", (dir_ / "bin").string()}};
    const fs::path folder = dir_ / "-Wedding 2026";
    fs::create_directories(folder);
    touch(dir_ / "photo.jpg");

    // A plain file, a path that is gone and an empty path all get the same message, so a caller
    // cannot tell them apart by the text.
    for (const fs::path& bad : {dir_ / "photo.jpg", dir_ / "gone", fs::path()}) {
        auto r = reveal_folder(bad, env);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), "That folder isn't there any more");
    }

    // Answering false means the file manager did not show the folder, which sends the request on
    // to the opener program found through PATH.
    set_file_manager_call([](const std::string&) -> std::expected<bool, std::string> { return false; });
    ASSERT_TRUE(reveal_folder(folder, env));
    EXPECT_EQ(wait_for_text(log, 2), "file://" + dir_.string() + "/-Wedding%202026\n--\n");

    std::string shown;
    // Answering true ends the request here. The URI is caught in a local variable, and it has the
    // same form as the one the opener received.
    set_file_manager_call([&shown](const std::string& uri) -> std::expected<bool, std::string> {
        shown = uri;
        return true;
    });
    ASSERT_TRUE(reveal_folder(folder, env));
    EXPECT_EQ(shown, "file://" + dir_.string() + "/-Wedding%202026");
    // The registered lambda refers to the local `shown`, so it must not stay registered once this
    // test has returned.
    set_file_manager_call(nullptr);

    auto failed = reveal_folder(folder, {{"PATH", (dir_ / "empty").string()}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Couldn't open the folder: " + core::system_error_text(ENOENT));
}

class LightroomPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test::fresh_test_dir("lightroom");
        resources_ = dir_ / "resources";
        // Only the path is set and nothing is created there, so a test can tell whether an install
        // attempt touched the disk.
        appdata_ = (dir_ / "AppData" / "Roaming").string();
        touch(resources_ / "lightroom/lumra.lrplugin/Info.lua", "return {}\n");
        touch(resources_ / "lightroom/lumra.lrplugin/lib/Send.lua", "-- send\n");
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path installed() const { return fs::path(appdata_) / "Adobe/Lightroom/Modules/lumra.lrplugin"; }
    fs::path dir_, resources_;
    std::string appdata_;
};

TEST_F(LightroomPlugin, InstallsAndReplacesAWholeCopy) {
    EXPECT_FALSE(lightroom_plugin_installed(appdata_));
    auto first = install_lightroom_plugin(resources_, appdata_);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, installed().string());
    // The answer is an optional, and an empty one never equals a string, so this checks both that
    // it is present and which path it holds.
    EXPECT_EQ(lightroom_plugin_installed(appdata_), installed().string());
    EXPECT_TRUE(fs::exists(installed() / "lib/Send.lua"));

    // Files only the old copy had are gone; nothing else is left in the modules folder.
    touch(installed() / "old-only.lua");
    auto second = install_lightroom_plugin(resources_, appdata_);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, *first);
    EXPECT_FALSE(fs::exists(installed() / "old-only.lua"));
    EXPECT_TRUE(fs::exists(installed() / "Info.lua"));
    // A count of one means that no temporary or set-aside copy stays beside the plug-in's folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(installed().parent_path()), fs::directory_iterator()), 1);

    // A file standing where the plug-in's folder goes is replaced by the folder.
    fs::remove_all(installed());
    touch(installed(), "not a folder");
    ASSERT_TRUE(install_lightroom_plugin(resources_, appdata_));
    EXPECT_TRUE(fs::is_directory(installed()));
}

TEST_F(LightroomPlugin, AFailedCopyKeepsTheOldPlugin) {
    ASSERT_TRUE(install_lightroom_plugin(resources_, appdata_));
    // The marker exists only in the installed copy, not in the source, so finding it later proves
    // that the old folder is still the one in place.
    touch(installed() / "marker");
    // An entry that cannot be copied: a link to nothing.
    fs::create_symlink(dir_ / "nowhere", resources_ / "lightroom/lumra.lrplugin/broken.lua");
    auto failed = install_lightroom_plugin(resources_, appdata_);
    ASSERT_FALSE(failed);
    // Following the broken link gives ENOENT, and that text is handed on after the fixed opening
    // words.
    EXPECT_EQ(failed.error(), "Could not install the plug-in: " + core::system_error_text(ENOENT));
    EXPECT_TRUE(fs::exists(installed() / "marker"));
    // The half-made new copy is gone as well: the old plug-in is the only entry in the modules
    // folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(installed().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(LightroomPlugin, AnswersItsTextsWhenSomethingIsMissing) {
    const std::string missing =
        "The Lightroom plug-in is missing from this copy of Lumra. Reinstall Lumra and try again.";
    auto no_source = install_lightroom_plugin(dir_ / "elsewhere", appdata_);
    ASSERT_FALSE(no_source);
    EXPECT_EQ(no_source.error(), missing);
    // The source is checked before any target folder is made, so even the AppData folder does not
    // appear.
    EXPECT_FALSE(fs::exists(appdata_));

    // An empty string must count as unset. Joined with the plug-in's relative path it would give a
    // path below the current folder.
    for (const auto& unset : {std::optional<std::string>(), std::optional<std::string>("")}) {
        auto no_appdata = install_lightroom_plugin(resources_, unset);
        ASSERT_FALSE(no_appdata);
        EXPECT_EQ(no_appdata.error(), "Could not find your AppData folder");
        EXPECT_FALSE(lightroom_plugin_installed(unset));
    }

    // An installed folder without Info.lua is not the plug-in.
    fs::create_directories(installed());
    EXPECT_FALSE(lightroom_plugin_installed(appdata_));

    // A file where the modules folder should be.
    fs::remove_all(fs::path(appdata_) / "Adobe");
    // The tree was removed first because a folder stands at this path, and a stream cannot create
    // a file over a folder.
    touch(fs::path(appdata_) / "Adobe/Lightroom/Modules", "file");
    auto blocked = install_lightroom_plugin(resources_, appdata_);
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with("Could not install the plug-in: ")) << blocked.error();
}

}  // namespace
}  // namespace lumra::transfers
