// The route from the process entry to the running window loop: the plug-in services, the
// three hooks (page load, setup, command handler), the context built on its own thread, and
// the desktop shell that runs until the application exits.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_context.h"
#include "shell/app.h"
#include "shell/command.h"

namespace lumra::shell {

// Takes the request when its name is a command of the program (answered now or later) and
// returns true; false leaves the not-found answer to the shell.
using CommandHandler = std::function<bool(CommandRequest&&)>;

// Called once on the main thread after the windows of the configuration exist and before the
// loop serves the interface; an error stops start-up.
using SetupStep = std::function<std::expected<void, std::string>(const AppHandle&)>;

enum class PageLoadPhase { started, finished };

struct PageLoad {
    std::string window_label;
    std::string url;
    PageLoadPhase phase = PageLoadPhase::finished;
};
// Called on the main thread when a page of any webview starts loading and when it finished.
using PageLoadHook = std::function<void(const AppHandle&, const PageLoad&)>;

// One service of the shell, initialised in registration order before the first window opens.
struct PluginService {
    std::string name;
    std::function<std::expected<void, std::string>(const AppHandle&)> init;
};

// Where the origin of the calling page falls: our own interface, or any other URL.
struct CallerOrigin {
    bool local = false;
    std::string url;
};

// The grant check a plug-in command (and any call from a page that is not ours) must pass.
using Admission = std::function<bool(std::string_view command_key, std::string_view window_label,
                                     std::string_view webview_label, const CallerOrigin& origin)>;

struct AppBuilder {
    std::vector<PluginService> plugins;
    PageLoadHook on_page_load;
    SetupStep setup;
    CommandHandler handler;
};

// What setup_app and the page-load hook ask of a desktop shell beyond shell::App: the
// application menu, the tray, the deep-link announcements and window placement. A host that
// is not a desktop (the headless one) has none of it and start-up skips those steps.
class Desktop {
public:
    virtual ~Desktop() = default;
    // Main thread only. The menu bar in every window, its handler on_menu_event.
    virtual std::expected<void, std::string> build_app_menu() = 0;
    // The tray icon with its menu, handlers on_tray_menu_event and on_tray_icon_event.
    virtual std::expected<void, std::string> build_tray() = 0;
    // `listener` gets the announcement text of every later request to open links.
    virtual void listen_deep_links(std::function<void(std::string announcement)> listener) = 0;
    // Brings the window back when most of it lies outside every monitor.
    virtual void keep_window_on_screen(std::string_view label) = 0;
    // The web view engine's version ("2.48.3"), for the device report.
    virtual std::optional<std::string> web_view_version() const { return std::nullopt; }
};

// What start-up needs of a desktop shell. Runs the application with the context until it
// exits and returns the process exit status (0 when quit, 101 when start-up failed).
class DesktopShell {
public:
    virtual ~DesktopShell() = default;
    virtual int run(AppBuilder builder, context::ApplicationContext context) = 0;
};

inline constexpr int kFatalStartupStatus = 101;

// A path stored once: the first value wins, readers see nothing or that value.
class SetOncePath {
public:
    bool set(std::filesystem::path p);
    const std::filesystem::path* get() const;

private:
    std::atomic<int> state_{0};  // 0 empty, 1 being written, 2 set
    std::filesystem::path value_;
};

SetOncePath& shared_resource_dir();
SetOncePath& shared_local_data_dir();

// The services registered with the shell, in start-up order. Services land here as they are
// built; an empty list is a valid start.
std::vector<PluginService> plugin_services();

// The builder as the product starts it: services, hooks and the dispatcher.
AppBuilder app_builder();

// The page-load hook: on the started phase, the window of the loading page is placed back on
// screen when less than a third of it is visible.
void keep_window_on_screen(const AppHandle& app, const PageLoad& load);

// Records the two folders and starts what runs beside the interface.
std::expected<void, std::string> setup_app(const AppHandle& app);

// Builds the context on its own thread and hands both to `shell`; returns the exit status.
int run_app(DesktopShell& shell);

}  // namespace lumra::shell
