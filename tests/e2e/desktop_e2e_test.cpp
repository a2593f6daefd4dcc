// The desktop around the window, end to end under Xvfb: menu accelerators, a native dialog
// answered by typing, a link handed over by a second start, and the tray's "Quit".
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "fixture_host.h"
#include "harness.h"

namespace lumra::e2e {
namespace {

using namespace std::chrono_literals;

std::string self_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }
std::string pages() { return std::string(LUMRA_SOURCE_DIR) + "/tests/e2e/desktop_pages"; }

// One fixture host on its own display and session bus, with its window found.
class DesktopHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(display_.ok()) << "Xvfb did not start";
        home_ = (std::filesystem::temp_directory_path() /
                 ("lumra-e2e-desktop-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                    .string();
        std::filesystem::create_directories(home_ + "/run");
        std::filesystem::permissions(home_ + "/run", std::filesystem::perms::owner_all);
        env_ = gui_environment(display_.name(), home_);
        host_ = std::make_unique<Child>(
            std::vector<std::string>{"dbus-run-session", "--", self_path(), kFixtureHostFlag, pages()}, env_);
        ASSERT_TRUE(host_->started());
        ASSERT_TRUE(wait_report("ready", 60s)) << host_->stderr_text();
        for (const auto& l : host_->lines()) {
            if (l.starts_with("BUS ")) bus_ = l.substr(4);
            if (l.starts_with("BUSNAME ")) bus_name_ = l.substr(8);
        }
        window_ = find_window("^Lumra$");
        ASSERT_FALSE(window_.empty()) << "the main window never showed";
    }

    void TearDown() override {
        host_.reset();
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

    // The id of the first visible window whose title matches, waiting for it to appear.
    std::string find_window(const std::string& title, std::chrono::milliseconds timeout = 15s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            auto out = run_capture({"xdotool", "search", "--onlyvisible", "--name", title}, env_);
            if (out && !out->empty()) return out->substr(0, out->find('\n'));
            std::this_thread::sleep_for(100ms);
        }
        return {};
    }

    void keys(const std::string& window, const std::vector<std::string>& what) {
        // No window manager runs, so the test gives the focus itself.
        (void)run_capture({"xdotool", "windowfocus", "--sync", window}, env_);
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), what.begin(), what.end());
        (void)run_capture(argv, env_);
    }

    // The detail of the first report named `name` that `want` accepts, waiting for it.
    std::optional<nlohmann::json> wait_report(std::string_view name, std::chrono::milliseconds timeout,
                                              const std::function<bool(const nlohmann::json&)>& want = {}) {
        auto match = [&](const std::string& l) {
            if (!l.starts_with("REPORT ")) return false;
            auto j = nlohmann::json::parse(l.substr(7), nullptr, false);
            return j.is_object() && j.value("name", "") == name && (!want || want(j["detail"]));
        };
        for (const auto& l : host_->lines())
            if (match(l)) return nlohmann::json::parse(l.substr(7))["detail"];
        auto line = host_->wait_for_line(match, timeout);
        if (!line) return std::nullopt;
        return nlohmann::json::parse(line->substr(7))["detail"];
    }

    // Presses `key` in the main window until the page reports `event`, a few times at most.
    std::optional<nlohmann::json> press_for_event(const std::string& key, const std::string& event) {
        auto is_event = [&](const nlohmann::json& d) { return d.is_object() && d.value("event", "") == event; };
        for (int attempt = 0; attempt < 3; ++attempt) {
            keys(window_, {"key", "--clearmodifiers", key});
            if (auto got = wait_report("event", 4s, is_event)) return got;
        }
        return std::nullopt;
    }

    VirtualDisplay display_;
    std::string home_;
    std::map<std::string, std::string> env_;
    std::unique_ptr<Child> host_;
    std::string bus_;
    std::string bus_name_;
    std::string window_;
};

TEST_F(DesktopHost, AcceleratorsSendTheirMenuEventsToThePage) {
    struct Case {
        const char* key;
        const char* event;
        nlohmann::json payload;
    };
    const Case cases[] = {
        {"ctrl+comma", "menu-preferences", nullptr},
        {"ctrl+3", "menu-navigate", "clients"},
        {"ctrl+5", "menu-navigate", "album"},
    };
    for (const auto& c : cases) {
        // Navigation events share a name; only the payload tells them apart.
        auto is_it = [&](const nlohmann::json& d) {
            return d.is_object() && d.value("event", "") == c.event && d["payload"] == c.payload;
        };
        std::optional<nlohmann::json> got;
        for (int attempt = 0; attempt < 3 && !got; ++attempt) {
            keys(window_, {"key", "--clearmodifiers", c.key});
            got = wait_report("event", 4s, is_it);
        }
        EXPECT_TRUE(got) << c.key << " sent no " << c.event << "\n" << host_->stderr_text();
    }
}

TEST_F(DesktopHost, ContextMenuBuiltByThePagePopsUpAndReportsTheChosenItem) {
    std::optional<nlohmann::json> popped;
    for (int attempt = 0; attempt < 3 && !popped; ++attempt) {
        keys(window_, {"key", "--clearmodifiers", "ctrl+1"});
        popped = wait_report("popped", 4s);
    }
    ASSERT_TRUE(popped) << host_->stderr_text();
    // The menu holds the keyboard while it is up: the second item, then Return.
    std::optional<nlohmann::json> chosen;
    for (int attempt = 0; attempt < 3 && !chosen; ++attempt) {
        std::this_thread::sleep_for(300ms);
        (void)run_capture({"xdotool", "key", "Down", "Down", "Return"}, env_);
        chosen = wait_report("context-menu", 3s);
    }
    ASSERT_TRUE(chosen) << host_->stderr_text();
    EXPECT_EQ((*chosen)["chosen"], "reject") << chosen->dump();
}

TEST_F(DesktopHost, MiddleClickOnTheTrayTogglesTheWindow) {
    ASSERT_FALSE(bus_.empty());
    ASSERT_FALSE(bus_name_.empty());
    // What a tray host sends for a middle click on the icon.
    auto middle_click = [&] {
        return run_capture({"gdbus", "call", "--address", bus_, "--dest", bus_name_, "--object-path",
                            "/org/ayatana/NotificationItem/com_lumra_desktop", "--method",
                            "org.kde.StatusNotifierItem.SecondaryActivate", "0", "0"},
                           env_);
    };
    ASSERT_TRUE(middle_click()) << host_->stderr_text();
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!find_window("^Lumra$", 100ms).empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(find_window("^Lumra$", 100ms).empty()) << "the window stayed visible";
    ASSERT_TRUE(middle_click());
    EXPECT_FALSE(find_window("^Lumra$", 5s).empty()) << "the window did not come back";
}

TEST_F(DesktopHost, SecondStartHandsItsLinkToTheRunningInstance) {
    ASSERT_FALSE(bus_.empty());
    auto env = env_;
    env["DBUS_SESSION_BUS_ADDRESS"] = bus_;
    const std::string link = "lumra://open/gallery?id=7&name=%22x%22";
    Child second({self_path(), kFixtureHostFlag, pages(), link}, env);
    auto status = second.wait_exit(30s);
    ASSERT_TRUE(status) << "the second start kept running";
    EXPECT_EQ(*status, 0) << second.stderr_text();
    // The page gets the announcement's JSON text as one string, brackets and quotes included.
    auto got = wait_report("event", 10s, [](const nlohmann::json& d) { return d.value("event", "") == "deep-link"; });
    ASSERT_TRUE(got) << host_->stderr_text();
    EXPECT_EQ((*got)["payload"], nlohmann::json(std::vector<std::string>{link}).dump());

    // Without a tray host, a start without a link is the way back to a window that went out
    // of sight: it brings the window forward and ends.
    ASSERT_TRUE(run_capture({"xdotool", "windowunmap", "--sync", window_}, env_));
    ASSERT_TRUE(find_window("^Lumra$", 500ms).empty());
    Child plain({self_path(), kFixtureHostFlag, pages()}, env);
    auto plain_status = plain.wait_exit(30s);
    ASSERT_TRUE(plain_status);
    EXPECT_EQ(*plain_status, 0);
    EXPECT_FALSE(find_window("^Lumra$", 10s).empty()) << "the window stayed out of sight";
    EXPECT_FALSE(host_->wait_exit(0ms)) << "the first instance ended";
}

TEST_F(DesktopHost, FileDialogIsAnsweredByTypingAPathAndRefusesASecondOne) {
    const std::string file = home_ + "/pictures/Photo One.JPG";
    std::filesystem::create_directories(home_ + "/pictures");
    std::ofstream(file) << "not really a picture";

    std::string dialog;
    for (int attempt = 0; attempt < 3 && dialog.empty(); ++attempt) {
        keys(window_, {"key", "--clearmodifiers", "ctrl+k"});
        dialog = find_window("^Open File$", 8s);
    }
    ASSERT_FALSE(dialog.empty()) << "no file dialog appeared\n" << host_->stderr_text();
    // Under load the chooser can drop the first keys while it is still drawing, and a path cut
    // short only opens a folder: type the whole path again into a cleared location entry until
    // the dialog answers.
    std::optional<nlohmann::json> got;
    for (int attempt = 0; attempt < 3 && !got; ++attempt) {
        if (attempt > 0 && find_window("^Open File$", 1s).empty()) {
            got = wait_report("dialog", 10s);
            break;
        }
        std::this_thread::sleep_for(500ms);
        keys(dialog, {"key", "--clearmodifiers", "ctrl+l"});
        std::this_thread::sleep_for(200ms);
        keys(dialog, {"key", "--clearmodifiers", "ctrl+a"});
        keys(dialog, {"type", "--delay", "40", file});
        std::this_thread::sleep_for(300ms);
        keys(dialog, {"key", "Return"});
        got = wait_report("dialog", 8s);
    }
    ASSERT_TRUE(got) << host_->stderr_text();
    EXPECT_EQ((*got)["answer"], nlohmann::json(std::vector<std::string>{file})) << got->dump();
    EXPECT_EQ((*got)["second"], "A file/folder dialog is already open") << got->dump();
}

TEST_F(DesktopHost, NotificationsWithoutAServiceFailWithItsError) {
    auto got = wait_report("notification", 1s);
    ASSERT_TRUE(got);
    for (const char* key : {"show", "notify"}) {
        ASSERT_TRUE((*got)[key].contains("error")) << got->dump();
        EXPECT_NE((*got)[key]["error"].get<std::string>().find("org.freedesktop.Notifications"), std::string::npos)
            << got->dump();
    }
    EXPECT_EQ((*got)["granted"], nlohmann::json({{"value", false}})) << got->dump();
}

TEST_F(DesktopHost, TrayQuitEndsWithStatusZeroAndSavesTheWindowState) {
    keys(window_, {"key", "--clearmodifiers", "ctrl+shift+i"});
    auto status = host_->wait_exit(20s);
    ASSERT_TRUE(status) << "the host kept running after Quit\n" << host_->stderr_text();
    EXPECT_EQ(*status, 0) << host_->stderr_text();

    const std::string state = home_ + "/config/com.lumra.desktop/.window-state.json";
    struct stat st {};
    ASSERT_EQ(::stat(state.c_str(), &st), 0) << "no window state saved";
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(state);
    auto saved = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(saved.is_object());
    ASSERT_TRUE(saved.contains("main")) << saved.dump();
    EXPECT_GT(saved["main"].value("width", 0), 0) << saved.dump();
    EXPECT_EQ(saved["main"].value("visible", false), true) << saved.dump();
}

}  // namespace
}  // namespace lumra::e2e
