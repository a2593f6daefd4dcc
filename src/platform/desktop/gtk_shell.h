// The GTK application behind shell::App: windows by label, one WebKitGTK view each, the
// app:// and asset: schemes, the command channel and events. Everything here that touches GTK
// or WebKit runs on the main thread; the App operations may be called from any thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_context.h"
#include "platform/desktop/channel.h"
#include "platform/services/window_state.h"
#include "shell/menu_model.h"
#include "shell/run_app.h"

namespace lumra::platform {

// Runs job on the main loop at its next turn; safe from any thread.
void post_to_main(std::function<void()> job);

class Tray;

class GtkShell final : public shell::App,
                       public shell::Desktop,
                       public shell::WindowControl,
                       public std::enable_shared_from_this<GtkShell> {
public:
    struct Window {
        std::string label;
        GtkWindow* window = nullptr;
        WebKitWebView* view = nullptr;
        GtkWidget* box = nullptr;       // the menu bar above the view
        GtkWidget* menu_bar = nullptr;  // once the application menu is built
        services::NormalGeometry normal;  // the size and place to save while maximized
    };

    // `args` are the start's arguments, program name excluded.
    GtkShell(shell::AppBuilder builder, context::ApplicationContext context,
             std::vector<std::string> args = {});
    ~GtkShell() override;

    // The whole life of the application; returns the exit status.
    int run();

    std::expected<void, std::string> broadcast(std::string_view event, std::string payload_json) override;
    std::vector<std::string> window_labels() const override;
    std::expected<std::filesystem::path, std::string> resource_dir() const override;
    std::expected<std::filesystem::path, std::string> local_data_dir() const override;
    std::expected<std::filesystem::path, std::string> cache_dir() const override;
    std::expected<std::filesystem::path, std::string> config_dir() const override;
    bool run_on_main_thread(std::function<void()> job) override;

    // shell::Desktop (main thread).
    std::expected<void, std::string> build_app_menu() override;
    std::expected<void, std::string> build_tray() override;
    void listen_deep_links(std::function<void(std::string announcement)> listener) override;
    void keep_window_on_screen(std::string_view label) override;
    std::optional<std::string> web_view_version() const override;

    // shell::WindowControl (main thread).
    void show(std::string_view label) override;
    void focus(std::string_view label) override;
    void hide(std::string_view label) override;
    std::optional<bool> is_visible(std::string_view label) override;
    void request_exit(int status) override;

    // The tray, once built; tests reach its handlers through it.
    Tray* tray() { return tray_.get(); }

    // Main thread only from here on.
    std::expected<void, std::string> create_window(const context::WindowDefinition& definition);
    Window* find_window(std::string_view label);
    Window* window_of(WebKitWebView* view);
    const std::vector<std::unique_ptr<Window>>& windows() const { return windows_; }
    // Sends to the windows showing our own pages; to one label only when `label` is given.
    void deliver_event(std::optional<std::string_view> label, std::string_view event,
                       std::string_view payload_json);
    const context::ApplicationContext& context() const { return context_; }
    // Ends the loop; run() then returns `status`.
    void quit(int status);

private:
    static void on_activate(GtkApplication* app, gpointer self);
    static void on_app_request(WebKitURISchemeRequest* request, gpointer self);
    static void on_asset_request(WebKitURISchemeRequest* request, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static GtkWidget* on_create_view(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
    static void on_window_destroyed(GtkWidget* widget, gpointer self);
    static gboolean on_window_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
    static gboolean on_window_configure(GtkWidget* widget, GdkEvent* event, gpointer self);
    static int on_command_line(GApplication* app, GApplicationCommandLine* line, gpointer self);

    // The saved state of each window: applied when it opens, recorded when it closes and
    // when the application quits.
    void save_window_state(Window& w);
    void attach_menu_bar(Window& w);
    void configure_services();

    void start();
    void serve_page(WebKitURISchemeRequest* request, std::string_view path);
    void serve_channel(WebKitURISchemeRequest* request, std::string_view path);
    void publish_labels();
    void run_next_job();
    // Refuses later jobs and destroys the ones the loop never ran.
    void end_jobs();

    shell::AppBuilder builder_;
    context::ApplicationContext context_;
    // The grant check of every channel call, against the context's table.
    shell::Admission admit_;
    GtkApplication* app_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    std::string token_;
    std::string bridge_;
    bool started_ = false;
    std::optional<int> exit_status_;
    bool restart_ = false;
    std::vector<std::string> args_;
    bool menu_built_ = false;
    std::unique_ptr<Tray> tray_;
    std::function<void(std::string)> deep_link_listener_;
    std::vector<std::unique_ptr<Window>> windows_;

    std::mutex jobs_mutex_;
    std::deque<std::function<void()>> jobs_;
    bool loop_ended_ = false;

    mutable std::mutex labels_mutex_;
    std::vector<std::string> labels_;
};

// The shell's own plug-in commands (window, webview, event, app, path); false when the shell
// does not provide the command.
bool run_shell_command(GtkShell& shell, shell::CommandRequest& request);

// The resource commands: menus, trays and images the interface makes, and the window queries
// that have no meaning on this desktop; false when the key is not one of them.
bool run_resource_command(GtkShell& shell, shell::CommandRequest& request);

// Puts the menu bar the interface set (for this window, else for the application) at the top
// of `window`, in place of the one there; false when the interface set none.
bool attach_page_menu_bar(GtkShell& shell, GtkShell::Window& window);

// A standard menu item (edit commands, window commands, quit, about with `label`) that acts on
// `window`; `group` takes its accelerator when given.
GtkWidget* standard_menu_item(GtkShell& shell, GtkWindow* window, GtkAccelGroup* group,
                              shell::MenuItemKind kind, std::string_view label);

// The plug-in services' commands (store, deep links, shell open, dialogs, clipboard,
// notifications, self-update, process); false when no service owns the key.
bool run_service_command(GtkShell& shell, shell::CommandRequest& request);

}  // namespace lumra::platform
