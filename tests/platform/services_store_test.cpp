/*
 * Drives the key-value store through its text command interface and then the window state file,
 * both on real files in a temporary folder. A load command answers with a resource id, and the
 * later commands pass that id back until close_store ends it. Answers are compared as JSON text,
 * and the files are also read directly to check what reached the disk.
 */
#include "platform/services/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/services/window_state.h"

namespace lumra::platform::services {
namespace {

namespace fs = std::filesystem;
using Json = core::json::Value;

struct StoreTest : ::testing::Test {
    void SetUp() override {
        // The process id and the test name keep concurrent runs and tests out of each other's
        // folders.
        dir = fs::temp_directory_path() / ("lumra-store-test-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Folds both outcomes into one string, so a test can compare an answer or a failure the same
    // way; failures carry the prefix "error: ".
    std::string run(std::string_view command, const Json& args) {
        auto r = store_command(command, args, dir);
        return r ? *r : "error: " + r.error();
    }
    fs::path dir;
};

TEST_F(StoreTest, RoundTripThroughTheFile) {
    const auto rid = run("load", {{"path", "settings.json"}});
    ASSERT_FALSE(rid.starts_with("error")) << rid;
    const auto r = std::stoull(rid);
    EXPECT_EQ(run("set", {{"rid", r}, {"key", "theme"}, {"value", "dark"}}), "null");
    EXPECT_EQ(run("set", {{"rid", r}, {"key", "n"}, {"value", Json{{"a", 1}}}}), "null");
    EXPECT_EQ(run("get", {{"rid", r}, {"key", "theme"}}), R"(["dark",true])");
    EXPECT_EQ(run("get", {{"rid", r}, {"key", "missing"}}), "[null,false]");
    EXPECT_EQ(run("keys", {{"rid", r}}), R"(["n","theme"])");
    EXPECT_EQ(run("length", {{"rid", r}}), "2");
    // Asking for a path that is already open gives back the same id, not a second store.
    EXPECT_EQ(run("get_store", {{"path", "settings.json"}}), rid);

    struct stat st {};
    ASSERT_EQ(::stat((dir / "settings.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No save command was sent and the store is still open, yet both values must already be in the
    // file.
    EXPECT_EQ(Json::parse(std::ifstream(dir / "settings.json")), (Json{{"n", {{"a", 1}}}, {"theme", "dark"}}));

    // Closing first makes the next load depend on the file and not on the open store.
    EXPECT_TRUE(close_store(r));
    const auto again = std::stoull(run("load", {{"path", "settings.json"}}));
    EXPECT_EQ(run("entries", {{"rid", again}}), R"([["n",{"a":1}],["theme","dark"]])");
    EXPECT_EQ(run("delete", {{"rid", again}, {"key", "n"}}), "true");
    EXPECT_EQ(run("has", {{"rid", again}, {"key", "n"}}), "false");
    // Nothing but the store itself is left in the folder: no temporary files.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    close_store(again);
}

TEST_F(StoreTest, NamesThatLeaveTheFolderAreRefused) {
    // The backslash form is refused too, although a backslash is an ordinary file name character
    // on Linux.
    for (const char* name : {"../x.json", "a/b.json", "/etc/passwd", "..", ".", "", "..\\x"}) {
        auto r = run("load", {{"path", name}});
        EXPECT_TRUE(r.starts_with("error: The store name")) << name << ": " << r;
    }
    EXPECT_FALSE(fs::exists(dir.parent_path() / "x.json"));
}

TEST_F(StoreTest, DamagedFileIsReportedAndKept) {
    fs::create_directories(dir);
    for (const std::string text : {"{not json", "[1,2]"}) {
        std::ofstream(dir / "bad.json") << text;
        auto r = run("load", {{"path", "bad.json"}});
        EXPECT_TRUE(r.starts_with("error: The store bad.json is damaged")) << r;
        std::stringstream kept;
        kept << std::ifstream(dir / "bad.json").rdbuf();
        EXPECT_EQ(kept.str(), text);
    }
    fs::create_symlink("/etc/hostname", dir / "link.json");
    // The error is "Could not read" and not "damaged": the link is turned down before its target's
    // text is judged as JSON.
    EXPECT_TRUE(run("load", {{"path", "link.json"}}).starts_with("error: Could not read"));
    EXPECT_EQ(run("set", {{"rid", 999999}, {"key", "a"}, {"value", 1}}), "error: The store resource is not open");
}

TEST_F(StoreTest, WindowStateRoundTrip) {
    const auto file = window_state_file(dir);
    EXPECT_EQ(file.filename(), ".window-state.json");
    // A file that does not exist yet reads as an empty set of states, not as an error.
    EXPECT_TRUE(read_window_states(file)->empty());
    WindowStates states{{"main", {1280, 800, -20, 35, true, false, false, true}},
                        {"album-editor", {640, 480, 10, 10, false, true, true, false}}};
    ASSERT_TRUE(write_window_states(file, states));
    auto back = read_window_states(file);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, states);
    // A field of the wrong type fails the whole read; no default is put in its place.
    std::ofstream(file) << R"({"main":{"width":"wide"}})";
    EXPECT_FALSE(read_window_states(file));
}

}  // namespace
}  // namespace lumra::platform::services
