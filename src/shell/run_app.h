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

struct PageLoad {
    std::string window_label;
    std::string url;
};
// Called on the main thread for every finished page load of every webview.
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
    Admission admit;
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

// Records the two folders and starts what runs beside the interface.
std::expected<void, std::string> setup_app(const AppHandle& app);

// Builds the context on its own thread and hands both to `shell`; returns the exit status.
int run_app(DesktopShell& shell);

}  // namespace lumra::shell
