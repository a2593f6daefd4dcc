// The desktop shell end to end under Xvfb: the real program's window, and the shell serving
// fixture pages that exercise the channel, events, the content policy and foreign origins.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "fixture_host.h"
#include "harness.h"

namespace lumra::e2e {
namespace {

using namespace std::chrono_literals;

// Runs real processes on a virtual X display and judges them from outside, by their output,
// windows and exit status. The FixturePages suite starts one host process, waits until its pages
// report that they are done, and its tests then only look through the recorded "REPORT" lines and
// the addresses the fake opener wrote down. The Program tests start the built program instead,
// with a home folder of their own, and poll for its window, its messages or its end.
std::string temp_home(const char* tag) {
    // The process id keeps runs at the same time apart, and the tag keeps the tests of one run
    // apart: "fixture" in process 4242 gives lumra-e2e-fixture-4242.
    auto dir = std::filesystem::temp_directory_path() / ("lumra-e2e-" + std::string(tag) + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "run");
    // Replaces the mode with 0700, whatever the umask left, so group and others have no access.
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    return dir.string();
}

class FixturePages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        display_ = new VirtualDisplay();
        if (!display_->ok()) return;
        home_ = temp_home("fixture");
        // The host is this same test binary, started again with kFixtureHostFlag and the folder of
        // pages.
        const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
        auto env = gui_environment(display_->name(), home_);
        // The desktop's opener, replaced by one that only writes down what it was given.
        std::filesystem::create_directories(home_ + "/bin");
        // Appends one line for each call. opened() reads the file from home_, so this relies on
        // the child's HOME being that folder.
        std::ofstream(home_ + "/bin/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$HOME/opened.txt\"\n";
        std::filesystem::permissions(home_ + "/bin/xdg-open", std::filesystem::perms::owner_all);
        // Our folder comes first, so a lookup by name finds the fake before an installed xdg-open.
        env["PATH"] = home_ + "/bin:" + env["PATH"];
        host_ = new Child({"dbus-run-session", "--", self, kFixtureHostFlag,
                           std::string(LUMRA_SOURCE_DIR) + "/tests/e2e/pages"},
                          env);
        auto is_done = [](const std::string& l) { return l.starts_with("REPORT") && l.find("\"done\"") != std::string::npos; };
        // The outcome of the wait is not checked here: a check that was not reported in time fails
        // later in expect_passed, which prints the host's stderr.
        host_->wait_for_line(is_done, 90s);
    }

    // The addresses the fake opener was handed, in order.
    static std::vector<std::string> opened() {
        // When nothing was opened the file does not exist, the first read fails and the list stays
        // empty.
        std::vector<std::string> out;
        std::ifstream in(home_ + "/opened.txt");
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    static void TearDownTestSuite() {
        // The host goes before the display it draws on, and the home folder last, once the host no
        // longer writes there. Both pointers may be null after a failed start, which delete
        // accepts.
        delete host_;
        delete display_;
        host_ = nullptr;
        display_ = nullptr;
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

    void SetUp() override {
        // The order matters: without a display, SetUpTestSuite returned before making host_, and
        // the fatal failure here keeps the next line from using a null pointer.
        ASSERT_TRUE(display_->ok()) << "Xvfb did not start";
        ASSERT_TRUE(host_->started());
    }

    // The report of one check, or null when the page never sent it.
    static nlohmann::json report(std::string_view name) {
        for (const auto& line : host_->lines()) {
            if (!line.starts_with("REPORT ")) continue;
            // Cuts the seven characters of "REPORT " and parses without exceptions. A malformed
            // line becomes a discarded value, which is no object, and is passed over; of several
            // reports with one name the first counts.
            auto j = nlohmann::json::parse(line.substr(7), nullptr, false);
            if (j.is_object() && j.value("name", "") == name) return j;
        }
        return nullptr;
    }

    // The fatal assertion leaves only this helper, so a test that names several checks still goes
    // on to the next one.
    static void expect_passed(std::string_view name) {
        auto r = report(name);
        ASSERT_FALSE(r.is_null()) << "no report " << name << "\nstderr:\n" << host_->stderr_text();
        // A report without "ok" reads as null here, which differs from true and fails.
        EXPECT_EQ(r["ok"], true) << r.dump();
    }

    // Static because the test framework makes a new fixture object for each test, while the
    // display, the host and its output serve the whole suite.
    static VirtualDisplay* display_;
    static Child* host_;
    static std::string home_;
};

VirtualDisplay* FixturePages::display_ = nullptr;
Child* FixturePages::host_ = nullptr;
std::string FixturePages::home_;

TEST_F(FixturePages, CommandRoundTripsWithItsArguments) { expect_passed("round-trip"); }

TEST_F(FixturePages, RawBodyAndHeaderArriveUnchanged) { expect_passed("raw-body"); }

TEST_F(FixturePages, HundredConcurrentInvokesAreAllAnswered) { expect_passed("concurrent"); }

TEST_F(FixturePages, UnknownAndUngrantedCommandsFailWhileGrantedOnesRun) {
    expect_passed("unknown-command");
    expect_passed("refused-plugin-command");
    expect_passed("granted-plugin-command");
    expect_passed("call-without-bridge");
    // Here a missing report is the pass: one by this name fails the test, whatever its "ok" says.
    EXPECT_TRUE(report("bypassed-bridge").is_null());
}

TEST_F(FixturePages, NameWithTrailingBlankIsNotFound) {
    expect_passed("name-with-trailing-blank");
}

TEST_F(FixturePages, MonitorCursorBadgeAndToolkitQueriesAnswer) {
    expect_passed("monitor-and-cursor-queries");
    expect_passed("devtools-toggle");
}

TEST_F(FixturePages, EventSentFromWorkerThreadReachesThePage) { expect_passed("worker-event"); }

TEST_F(FixturePages, InlineScriptWithoutNonceDoesNotRun) { expect_passed("content-policy"); }

TEST_F(FixturePages, WindowForAWebPageOpensItInTheBrowserInstead) {
    expect_passed("other-origin-window");
    const auto got = opened();
    // Only the end of the address is compared, so its host and port may vary. The count must be
    // exactly one, so a second opening fails as well.
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const std::string& u) { return u.ends_with("/remote.html"); }), 1)
        << ::testing::PrintToString(got);
    // The page never ran in a window of ours, so none of its requests reached a command.
    for (const auto& l : host_->lines()) EXPECT_FALSE(l.starts_with("REMOTE")) << l;
    EXPECT_TRUE(report("remote-invoke").is_null());
}

TEST_F(FixturePages, WebAddressesGoToTheOpenerAndThePageStays) {
    expect_passed("navigation-policy");
    // The list covers the whole suite and also holds addresses from other checks, so each address
    // is counted instead of comparing the full list.
    const auto got = opened();
    for (const char* url : {"https://example.com/from-link", "https://example.com/from-blank-link",
                            "https://example.com/from-window-open", "https://example.com/from-location"})
        EXPECT_EQ(std::count(got.begin(), got.end(), url), 1) << url << " in " << ::testing::PrintToString(got);
    for (const auto& url : got) EXPECT_FALSE(url.starts_with("file:") || url.starts_with("ftp:")) << url;
    // The message shows that the ftp address was tried and refused, which its absence from the
    // opener's list alone would not.
    EXPECT_NE(host_->stderr_text().find("refused to show a page of the scheme \"ftp\""), std::string::npos)
        << host_->stderr_text();
}

TEST_F(FixturePages, PluginScriptsReachTheirPlugins) { expect_passed("plugin-scripts"); }

TEST_F(FixturePages, ImageMenuAndTrayCommandsAnswer) {
    expect_passed("image-commands");
    expect_passed("menu-commands");
    expect_passed("tray-commands");
}

std::string program() { return std::string(LUMRA_BINARY_DIR) + "/lumra"; }

TEST(Program, MainWindowOpensAtItsSizeAndShowsTheInterface) {
    ASSERT_TRUE(std::filesystem::exists(program())) << "build the lumra target first";
    VirtualDisplay display;
    ASSERT_TRUE(display.ok());
    const std::string home = temp_home("program");
    auto env = gui_environment(display.name(), home);
    Child app({"dbus-run-session", "--", program()}, env);
    ASSERT_TRUE(app.started());

    std::optional<std::string> window;
    // At most 150 tries with 100 ms between them, so a missing window is given up after 15 seconds
    // plus the time of the searches.
    for (int i = 0; i < 150 && !window; ++i) {
        // The anchored pattern matches the exact title only. The search prints one window id per
        // line, and the first is kept.
        if (auto out = run_capture({"xdotool", "search", "--onlyvisible", "--name", "^Lumra$"}, env); out && !out->empty())
            window = out->substr(0, out->find('\n'));
        else
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(window) << app.stderr_text();
    auto geometry = run_capture({"xdotool", "getwindowgeometry", *window}, env);
    ASSERT_TRUE(geometry);
    // No window manager runs under Xvfb, so the maximized start keeps the defined size.
    EXPECT_NE(geometry->find("Geometry: 1100x720"), std::string::npos) << *geometry;

    // The page has painted once the screen holds more than one flat colour.
    const std::string shot = home + "/shot.png";
    // On a scale of 0 to 1, where a single flat colour gives 0; the threshold 0.02 is about 5 of
    // 255 levels.
    double deviation = 0;
    for (int i = 0; i < 100 && deviation < 0.02; ++i) {
        std::this_thread::sleep_for(100ms);
        // A failed screenshot uses up one try and leaves the last deviation as it was.
        if (!run_capture({"import", "-window", "root", "-crop", "1100x720+0+0", shot}, env)) continue;
        auto out = run_capture({"convert", shot, "-format", "%[fx:standard_deviation]", "info:"}, env);
        if (out) deviation = std::strtod(out->c_str(), nullptr);
    }
    EXPECT_GE(deviation, 0.02) << "the window stayed blank";
    app.stop();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}

// No folder is needed to start: the tray icon falls back to the private temporary base, and
// with no folder at all the program runs without a tray.
TEST(Program, StartsWhenItsFoldersCannotBeMade) {
    ASSERT_TRUE(std::filesystem::exists(program()));
    VirtualDisplay display;
    ASSERT_TRUE(display.ok());
    const std::string home = temp_home("folders");
    // Files where folders are expected: a cache folder, and the parent of one.
    std::ofstream(home + "/a-file") << "x";
    // One start of the program: "set" is applied over the usual environment, then "unset" is
    // removed from it, and "without_tray" tells whether the message about the missing tray must
    // appear.
    struct Case {
        const char* situation;
        std::map<std::string, std::string> set;
        std::vector<std::string> unset;
        bool without_tray;
    };
    const std::vector<std::string> xdg{"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"};
    // Only the last case blocks both the cache folder and the temporary base, so only there is the
    // start without a tray expected.
    const Case cases[] = {
        {"HOME and the XDG folders unset", {}, xdg, false},
        {"the cache folder is a file", {{"XDG_CACHE_HOME", home + "/a-file"}}, {}, false},
        {"the cache folder's parent is a file", {{"XDG_CACHE_HOME", home + "/a-file/cache"}}, {}, false},
        {"no cache folder and the temporary base a file",
         {{"XDG_CACHE_HOME", home + "/a-file"}, {"TMPDIR", home + "/a-file"}}, {}, true},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so that no variable set or erased for one carries over to the
        // next.
        auto env = gui_environment(display.name(), home);
        for (const auto& [k, v] : c.set) env[k] = v;
        for (const auto& k : c.unset) env.erase(k);
        Child app({"dbus-run-session", "--", program()}, env);
        ASSERT_TRUE(app.started());
        std::optional<std::string> window;
        // The zero wait only asks whether the process has ended, so a program that quits at once
        // ends the polling early.
        for (int i = 0; i < 150 && !window && !app.wait_exit(0ms); ++i) {
            if (auto out = run_capture({"xdotool", "search", "--onlyvisible", "--name", "^Lumra$"}, env); out && !out->empty())
                window = out->substr(0, out->find('\n'));
            else
                std::this_thread::sleep_for(100ms);
        }
        EXPECT_TRUE(window) << c.situation << "\n" << app.stderr_text();
        EXPECT_FALSE(app.wait_exit(0ms)) << c.situation << " ended the program\n" << app.stderr_text();
        // The window shows before the tray is made: give the tray its moment.
        std::string err;
        // An expected message gets up to 5 seconds and ends the wait when it comes; where none is
        // expected, 1 second without it is enough.
        for (int i = 0; i < (c.without_tray ? 50 : 10); ++i) {
            std::this_thread::sleep_for(100ms);
            err = app.stderr_text();
            if (err.find("starting without a tray icon") != std::string::npos) break;
        }
        // Compares both ways: a missing message fails the last case, and an unexpected one fails
        // the others.
        EXPECT_EQ(err.find("starting without a tray icon") != std::string::npos, c.without_tray) << c.situation << "\n" << err;
        EXPECT_FALSE(app.wait_exit(0ms)) << c.situation << " ended the program\n" << err;
        app.stop();
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}

TEST(Program, WithoutDisplayExitsWithStatus101AndOneLine) {
    ASSERT_TRUE(std::filesystem::exists(program()));
    const std::string home = temp_home("nodisplay");
    auto env = gui_environment("", home);
    env.erase("DISPLAY");
    // Started directly, without dbus-run-session, so the status and the stderr text are the
    // program's own.
    Child app({program()}, env);
    auto status = app.wait_exit(60s);
    ASSERT_TRUE(status) << "the program kept running without a display";
    EXPECT_EQ(*status, 101);
    const std::string err = app.stderr_text();
    EXPECT_FALSE(err.empty());
    // Counts line ends: "a\n" passes, while "a" gives 0 and "a\nb\n" gives 2, and both fail.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}

}  // namespace
}  // namespace lumra::e2e
