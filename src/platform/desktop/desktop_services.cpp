// What the GTK shell does for the menu, tray and deep-link handlers, window placement, window
// state and the plug-in services.
#include "platform/desktop/desktop_services.h"

#include <unistd.h>

#include <cstdio>

#include "platform/desktop/dialogs_gtk.h"
#include "platform/desktop/gtk_shell.h"
#include "platform/desktop/placement.h"
#include "platform/desktop/tray.h"
#include "platform/services/plugin_services.h"
#include "shell/deep_links.h"
#include "shell/dialogs.h"

namespace lumra::platform {

// ---- window state ----

std::optional<services::WindowState> saved_window_state(
    const std::expected<std::filesystem::path, std::string>& config_dir, std::string_view label) {
    // No config folder, an unreadable file and an unknown label all give nullopt, so the caller
    // needs just one path for a window without saved state.
    if (!config_dir) return std::nullopt;
    auto states = services::read_window_states(services::window_state_file(*config_dir));
    if (!states) {
        std::fprintf(stderr, "lumra: %s\n", states.error().c_str());
        return std::nullopt;
    }
    auto it = states->find(label);
    if (it == states->end()) return std::nullopt;
    return it->second;
}

bool apply_window_state(GtkWindow* window, const services::WindowState& s) {
    // A zero width or height keeps the window's present size. Larger values are capped at
    // G_MAXSHORT, so a stored width of 40000 becomes 32767.
    if (s.width > 0 && s.height > 0)
        gtk_window_resize(window, static_cast<gint>(std::min<std::uint32_t>(s.width, G_MAXSHORT)),
                          static_cast<gint>(std::min<std::uint32_t>(s.height, G_MAXSHORT)));
    gtk_window_move(window, s.x, s.y);
    gtk_window_set_decorated(window, s.decorated);
    if (s.maximized) {
        gtk_window_maximize(window);
    } else {
        gtk_window_unmaximize(window);
    }
    if (s.fullscreen) {
        gtk_window_fullscreen(window);
    } else {
        gtk_window_unfullscreen(window);
    }
    // Visibility is handed back rather than applied, leaving the caller to decide when the window
    // is shown.
    return s.visible;
}

services::WindowState read_window_state(GtkWindow* window) {
    services::WindowState s;
    int w = 0;
    int h = 0;
    int x = 0;
    int y = 0;
    gtk_window_get_size(window, &w, &h);
    gtk_window_get_position(window, &x, &y);
    // A negative value is raised to 0 before the cast, since -1 would otherwise become 4294967295.
    s.width = static_cast<std::uint32_t>(std::max(0, w));
    s.height = static_cast<std::uint32_t>(std::max(0, h));
    s.x = x;
    s.y = y;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    // A window that is not realized yet has no GdkWindow; its state then reads as no flags, so
    // fullscreen is false.
    const GdkWindowState state = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
    s.maximized = gtk_window_is_maximized(window);
    s.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    s.visible = gtk_widget_get_visible(GTK_WIDGET(window));
    s.decorated = gtk_window_get_decorated(window);
    return s;
}

void GtkShell::save_window_state(Window& w) {
    auto dir = config_dir();
    if (!dir) return;
    const auto file = services::window_state_file(*dir);
    // The file holds the states of all labels, so it is read first and only this window's entry is
    // replaced; the others are written back as they were.
    auto states = services::read_window_states(file);
    // A damaged file is replaced by what the windows hold now.
    services::WindowStates all = states ? std::move(*states) : services::WindowStates{};
    // The current state goes in together with w.normal, the last geometry on_window_configure saw
    // while the window was neither maximized nor fullscreen.
    all[w.label] = services::state_to_save(read_window_state(w.window), w.normal);
    if (auto r = services::write_window_states(file, all); !r)
        std::fprintf(stderr, "lumra: can't save the window state: %s\n", r.error().c_str());
}

gboolean GtkShell::on_window_delete(GtkWidget* widget, GdkEvent*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    for (auto& w : shell->windows_)
        if (GTK_WIDGET(w->window) == widget) shell->save_window_state(*w);
    // FALSE lets GTK go on with its default handling, which destroys the window; the state has to
    // be read before that.
    return FALSE;
}

gboolean GtkShell::on_window_configure(GtkWidget* widget, GdkEvent*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    for (auto& w : shell->windows_) {
        if (GTK_WIDGET(w->window) != widget) continue;
        GdkWindow* gdk = gtk_widget_get_window(widget);
        const GdkWindowState state = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
        // Leaving early keeps the last ordinary geometry: a 1200 by 800 window maximized to 1920
        // by 1080 still has 1200 by 800 in normal.
        if ((state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0) break;
        int width = 0;
        int height = 0;
        gtk_window_get_size(w->window, &width, &height);
        gtk_window_get_position(w->window, &w->normal.x, &w->normal.y);
        w->normal.width = static_cast<std::uint32_t>(std::max(0, width));
        w->normal.height = static_cast<std::uint32_t>(std::max(0, height));
        break;
    }
    return FALSE;
}

// ---- shell::WindowControl ----

void GtkShell::show(std::string_view label) {
    if (auto* w = find_window(label)) gtk_widget_show(GTK_WIDGET(w->window));
}

void GtkShell::focus(std::string_view label) {
    if (auto* w = find_window(label)) gtk_window_present(w->window);
}

void GtkShell::hide(std::string_view label) {
    if (auto* w = find_window(label)) gtk_widget_hide(GTK_WIDGET(w->window));
}

std::optional<bool> GtkShell::is_visible(std::string_view label) {
    auto* w = find_window(label);
    // An unknown label gives nullopt, which differs from false for a known but hidden window.
    if (w == nullptr) return std::nullopt;
    return gtk_widget_get_visible(GTK_WIDGET(w->window)) != FALSE;
}

void GtkShell::request_exit(int status) { quit(status); }

// ---- shell::Desktop ----

std::expected<void, std::string> GtkShell::build_tray() {
    // With no folder for the icon the program runs without a tray rather than not at all.
    std::string passed_over;
    auto icon = write_tray_icon(tray_icon_dirs(*this), passed_over);
    if (!icon) return std::unexpected(icon.error());
    // The result has two layers: an error stops the start of the tray with a message, while an
    // empty value means no folder could take the icon and counts as success.
    if (!*icon) {
        std::fprintf(stderr, "lumra: starting without a tray icon: %s\n", passed_over.c_str());
        return {};
    }
    auto tray = Tray::build(*this, **icon);
    if (!tray) return std::unexpected(tray.error());
    tray_ = std::move(*tray);
    return {};
}

void GtkShell::listen_deep_links(std::function<void(std::string announcement)> listener) {
    deep_link_listener_ = std::move(listener);
}

void GtkShell::keep_window_on_screen(std::string_view label) {
    if (auto* w = find_window(label)) keep_on_screen(w->window);
}

std::optional<std::string> GtkShell::web_view_version() const {
    // The library that is loaded, which may be newer than the headers we were built with.
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
}

int GtkShell::on_command_line(GApplication* app, GApplicationCommandLine* line, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    int argc = 0;
    // GLib returns a newly allocated array, so the links are extracted before g_strfreev releases
    // it.
    gchar** argv = g_application_command_line_get_arguments(line, &argc);
    auto links = shell::deep_links_from_argv(argc, argv);
    g_strfreev(argv);
    if (!shell->started_) {
        // Links of the first start are there to be asked for; no listener exists yet.
        if (!links.empty()) shell::set_current_deep_links(std::move(links));
        g_application_activate(app);
        return 0;
    }
    if (links.empty()) {
        // A plain second start brings the running window forward, tray host or not.
        g_application_activate(app);
        return 0;
    }
    // The announcement is made before links is moved away. The current links are stored before the
    // listener runs, so a listener that asks for them gets the new ones.
    const std::string announcement = shell::deep_link_announcement(links);
    shell::set_current_deep_links(std::move(links));
    if (shell->deep_link_listener_) shell->deep_link_listener_(announcement);
    return 0;
}

// ---- plug-in services ----

void GtkShell::configure_services() {
    services::ShellHooks hooks;
    // The hooks hold weak pointers so that the plug-in services do not keep the shell alive.
    // weak_from_this yields a usable pointer only once a shared_ptr owns the shell, so this cannot
    // be called from the constructor.
    std::weak_ptr<GtkShell> weak = weak_from_this();
    hooks.write_clipboard_text = [weak](std::string text) -> std::expected<void, std::string> {
        auto put = [weak, text = std::move(text)] {
            if (weak.expired()) return;
            GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
            gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
            gtk_clipboard_store(clipboard);
        };
        // GTK calls belong on the main thread. A caller already there writes the clipboard
        // directly; from another thread the work is posted, and the hook returns without waiting
        // for it.
        if (g_main_context_is_owner(g_main_context_default())) {
            put();
        } else {
            post_to_main(std::move(put));
        }
        return {};
    };
    hooks.exit = [weak](int status) {
        post_to_main([weak, status] {
            if (auto s = weak.lock()) s->quit(status);
        });
    };
    hooks.restart = [weak] {
        post_to_main([weak] {
            if (auto s = weak.lock()) {
                // The flag is set before quit, so it is already true when shutdown begins.
                s->restart_ = true;
                s->quit(0);
            }
        });
    };
    services::configure_services(context_.config.plugins, std::move(hooks), context_.package.version.to_string());
    shell::set_dialog_host(std::make_shared<GtkDialogHost>([weak](std::string_view label) -> GtkWindow* {
        auto s = weak.lock();
        // A dialog gets no parent window when the shell is gone or the label is unknown.
        if (!s) return nullptr;
        auto* w = s->find_window(label);
        return w != nullptr ? w->window : nullptr;
    }));
}

bool run_service_command(GtkShell& shell, shell::CommandRequest& request) {
    // A raw body has no JSON arguments, so dispatch_plugin gets this shared empty object instead;
    // being static, it outlives the call.
    static const core::json::Value kNoArgs = core::json::Value::object();
    const auto* args = std::get_if<core::json::Value>(&request.payload);
    // The responder moves into shared storage so that every copy of reply refers to the same one,
    // and so that it can be taken back when dispatch_plugin does not know the command.
    auto responder = std::make_shared<shell::CommandResponder>(std::move(request.responder));
    auto reply = [responder](std::expected<std::string, std::string> answer) {
        // A reply that finds the responder empty does nothing.
        if (!*responder) return;
        if (answer) {
            std::move(*responder).respond(shell::JsonAnswer{std::move(*answer)});
        } else {
            std::move(*responder).respond(shell::error_answer(std::move(answer.error())));
        }
    };
    if (services::dispatch_plugin(request.command, args != nullptr ? *args : kNoArgs, shell.shared_from_this(), reply))
        return true;
    // Not ours: the request goes back to the caller untouched.
    request.responder = std::move(*responder);
    return false;
}

void restart_program(const std::vector<std::string>& args) {
    std::vector<std::string> text{"/proc/self/exe"};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of text, so text must be complete before this loop; adding to
    // it afterwards could move the strings and leave the pointers dangling. execv also needs the
    // closing null pointer.
    for (auto& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A successful execv replaces the process image and drops unwritten stdio buffers, so both
    // streams are flushed first.
    std::fflush(stdout);
    std::fflush(stderr);
    ::execv("/proc/self/exe", argv.data());
    // Reached only when execv fails, since it does not return on success; the function then
    // returns to its caller.
    std::perror("lumra: can't start again");
}

}  // namespace lumra::platform
