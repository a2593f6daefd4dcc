// The shell's own plug-in commands the interface calls: events, application facts, paths,
// windows and webviews. They run on the main thread inside the channel's request handler.
#include <filesystem>
#include <map>

#include "core/files.h"
#include "platform/desktop/gtk_shell.h"
#include "shell/dispatcher.h"

namespace lumra::platform {

namespace {

using shell::CommandAnswer;
using shell::CommandRequest;
using shell::arg;
using shell::error_answer;
using shell::json_answer;
using shell::null_answer;

// Sizes and positions are 64-bit because they hold GDK's int values multiplied by a scale factor.
struct Size {
    std::int64_t width = 0;
    std::int64_t height = 0;
};
// The tag parameter selects the overload by type alone, without a Size object. The strings are the
// keys of the JSON object, so renaming one changes what the page receives.
constexpr auto json_fields(std::type_identity<Size>) {
    return std::tuple{core::json::field("width", &Size::width), core::json::field("height", &Size::height)};
}

struct Position {
    std::int64_t x = 0;
    std::int64_t y = 0;
};
constexpr auto json_fields(std::type_identity<Position>) {
    return std::tuple{core::json::field("x", &Position::x), core::json::field("y", &Position::y)};
}

// Each window holds one web view under the window's own label, so webview_all fills both fields
// with the same text.
struct WebviewInfo {
    std::string label;
    std::string windowLabel;
};
constexpr auto json_fields(std::type_identity<WebviewInfo>) {
    return std::tuple{core::json::field("label", &WebviewInfo::label),
                      core::json::field("windowLabel", &WebviewInfo::windowLabel)};
}

// A monitor as the interface sees it, in physical pixels. The name stays empty when GDK knows no
// model for the monitor.
struct Monitor {
    std::optional<std::string> name;
    Size size;
    Position position;
    double scaleFactor = 1;
};
constexpr auto json_fields(std::type_identity<Monitor>) {
    return std::tuple{core::json::field("name", &Monitor::name),
                      core::json::field("size", &Monitor::size),
                      core::json::field("position", &Monitor::position),
                      core::json::field("scaleFactor", &Monitor::scaleFactor)};
}

using Handler = CommandAnswer (*)(GtkShell&, CommandRequest&);

// Argument `key` of any JSON type, read in place: null when it is absent or null and
// `optional` is set. The errors are those of shell::arg.
std::expected<const core::json::Value*, CommandAnswer>
value_arg(const CommandRequest& req, std::string_view key, bool optional) {
    // The result points into the request's payload instead of copying it, so it must not be kept
    // longer than the request.
    const auto* args = std::get_if<core::json::Value>(&req.payload);
    if (args == nullptr || !args->is_object()) {
        // This call is made for its error, which keeps the wording the same as for typed
        // arguments. The fixed text covers the case where it succeeds although the payload is not
        // an object.
        auto failed = arg<core::json::Value>(req, key);
        return std::unexpected(failed ? error_answer("expected a JSON object of arguments")
                                      : failed.error());
    }
    auto it = args->find(key);
    // With `optional` set, an absent key and an explicit null both give a null pointer. Without
    // it, an explicit null counts as present and comes back as a pointer to a JSON null.
    if (it == args->end() || (optional && it->is_null())) {
        if (optional) return nullptr;
        return std::unexpected(error_answer(
            shell::argument_error(req.command, key, "missing required key " + std::string(key))));
    }
    return &*it;
}

// Gives events a payload that is JSON text even when the caller sent none.
std::string dump_or_null(const core::json::Value* v) {
    return v != nullptr ? v->dump() : std::string("null");
}

// The window a window command acts on: its `label` argument, else the calling window.
std::expected<GtkShell::Window*, CommandAnswer> target_window(GtkShell& shell, CommandRequest& req) {
    auto label = arg<std::optional<std::string>>(req, "label");
    if (!label) return std::unexpected(label.error());
    // value_or returns a temporary string; binding it to a const reference keeps it alive until
    // the function returns.
    const std::string& name = label->value_or(req.window_label);
    auto* w = shell.find_window(name);
    if (w == nullptr) return std::unexpected(error_answer("window not found"));
    return w;
}

// Runs `f` on the target window, or answers with the lookup's error without calling it. Commands
// built on this therefore accept an optional `label` and never see a null window.
template <class F>
CommandAnswer with_window(GtkShell& shell, CommandRequest& req, F f) {
    auto w = target_window(shell, req);
    if (!w) return w.error();
    return f(**w);
}

// A window that is not realized yet has no GdkWindow. It reports no state bits, so the queries
// that test a bit answer false for it.
GdkWindowState window_state(GtkShell::Window& w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
    return gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
}

// Returned as 64 bits so that multiplying a GDK int by it is done in 64 bits as well.
std::int64_t scale(GtkShell::Window& w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w.window)); }

// ---- event ----

CommandAnswer event_emit(GtkShell& shell, CommandRequest& req) {
    auto event = arg<std::string>(req, "event");
    if (!event) return event.error();
    // The payload may be left out; listeners then get null.
    auto payload = value_arg(req, "payload", true);
    if (!payload) return payload.error();
    if (!shell::valid_event_name(*event))
        return error_answer("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    // nullopt in place of a label means the event is not addressed to one window, unlike in
    // event_emit_to.
    shell.deliver_event(std::nullopt, *event, dump_or_null(*payload));
    return null_answer();
}

CommandAnswer event_emit_to(GtkShell& shell, CommandRequest& req) {
    auto event = arg<std::string>(req, "event");
    if (!event) return event.error();
    auto payload = value_arg(req, "payload", true);
    if (!payload) return payload.error();
    // The target is required and comes either as a plain label, "main", or as an object with a
    // string label, {"label":"main"}. Other keys of the object are ignored, and any other form is
    // an argument error.
    auto target_arg = value_arg(req, "target", false);
    if (!target_arg) return target_arg.error();
    const core::json::Value& target = **target_arg;
    std::string label;
    if (target.is_string()) {
        label = target.get<std::string>();
    } else if (target.is_object() && target.contains("label") && target["label"].is_string()) {
        label = target["label"].get<std::string>();
    } else {
        return error_answer(shell::argument_error(req.command, "target", "expected a window label"));
    }
    if (!shell::valid_event_name(*event))
        return error_answer("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    shell.deliver_event(label, *event, dump_or_null(*payload));
    return null_answer();
}

// Listeners live in the page's bridge; the shell hands out the ids that name them.
CommandAnswer next_listener_id(GtkShell&, CommandRequest&) {
    // One counter serves event listeners and app listeners of all windows, so an id is not handed
    // out twice in a run. The first call answers 1, the next 2. It needs no lock because commands
    // run on the main thread.
    static std::uint64_t next = 1;
    return json_answer(next++);
}

// Accepts a command that has nothing to do here. Removing a listener is one: the shell keeps no
// record of the ids it gave out, so there is nothing to forget.
CommandAnswer nothing(GtkShell&, CommandRequest&) { return null_answer(); }

// ---- app ----

CommandAnswer app_name(GtkShell& shell, CommandRequest&) {
    // The configured product name wins; the package name stands in when there is none.
    return json_answer(shell.context().config.product_name.value_or(shell.context().package.name));
}
CommandAnswer app_version(GtkShell& shell, CommandRequest&) {
    return json_answer(shell.context().package.version.to_string());
}
CommandAnswer app_identifier(GtkShell& shell, CommandRequest&) {
    return json_answer(shell.context().config.identifier);
}
CommandAnswer app_toolkit_version(GtkShell&, CommandRequest&) {
    // These functions report the WebKit library loaded at run time, which can be newer than the
    // headers the program was built with.
    return json_answer(std::to_string(webkit_get_major_version()) + "." +
                       std::to_string(webkit_get_minor_version()) + "." +
                       std::to_string(webkit_get_micro_version()));
}
CommandAnswer app_bundle_type(GtkShell&, CommandRequest&) { return null_answer(); }
CommandAnswer app_multiple_windows(GtkShell&, CommandRequest&) { return json_answer(true); }

// ---- path ----

std::expected<std::filesystem::path, std::string> base_directory(GtkShell& shell, std::string_view name) {
    auto home = [] () -> std::expected<std::filesystem::path, std::string> {
        const char* h = std::getenv("HOME");
        // HOME must be an absolute path. Unset, empty or relative, it gives an error instead of a
        // directory that depends on where the program was started.
        if (h == nullptr || h[0] != '/') return std::unexpected(std::string("unknown path"));
        return std::filesystem::path(h);
    };
    // Reads an XDG base directory variable, with a default below the home directory. HOME is
    // looked at only when the variable can't be used.
    auto xdg = [&](const char* env, const char* fallback) -> std::expected<std::filesystem::path, std::string> {
        const char* v = std::getenv(env);
        // A relative value is ignored, as the XDG specification asks: with XDG_CONFIG_HOME=conf
        // and HOME=/home/u the answer is /home/u/.config.
        if (v != nullptr && v[0] == '/') return std::filesystem::path(v);
        auto h = home();
        if (!h) return h;
        return *h / fallback;
    };
    if (name == "resource") return shell.resource_dir();
    if (name == "appLocalData" || name == "appData") return shell.local_data_dir();
    if (name == "appCache") return shell.cache_dir();
    if (name == "appConfig") return shell.config_dir();
    // Logs have no directory function of their own; they live in "logs" below the local data
    // directory, and a failure to find that directory is passed on unchanged.
    if (name == "appLog") {
        auto d = shell.local_data_dir();
        if (!d) return d;
        return *d / "logs";
    }
    if (name == "home") return home();
    if (name == "cache") return xdg("XDG_CACHE_HOME", ".cache");
    if (name == "config") return xdg("XDG_CONFIG_HOME", ".config");
    if (name == "data" || name == "localData") return xdg("XDG_DATA_HOME", ".local/share");
    // This overload throws when there is no usable temporary directory; run_shell_command turns
    // the exception into an error answer.
    if (name == "temp") return std::filesystem::temp_directory_path();
    static const std::map<std::string_view, GUserDirectory> kUserDirs{
        {"desktop", G_USER_DIRECTORY_DESKTOP},   {"document", G_USER_DIRECTORY_DOCUMENTS},
        {"download", G_USER_DIRECTORY_DOWNLOAD}, {"picture", G_USER_DIRECTORY_PICTURES},
        {"video", G_USER_DIRECTORY_VIDEOS},      {"audio", G_USER_DIRECTORY_MUSIC},
        {"public", G_USER_DIRECTORY_PUBLIC_SHARE}, {"template", G_USER_DIRECTORY_TEMPLATES}};
    if (auto it = kUserDirs.find(name); it != kUserDirs.end()) {
        // GLib returns null for a directory the user's configuration does not set. The string
        // belongs to GLib, so it is copied into a path and not freed.
        const char* dir = g_get_user_special_dir(it->second);
        if (dir == nullptr) return std::unexpected(std::string("unknown path"));
        return std::filesystem::path(dir);
    }
    // An unknown name gets its own message, so a misspelt name can be told from a directory that
    // this system can't supply.
    return std::unexpected("unknown directory " + std::string(name));
}

CommandAnswer path_resolve_directory(GtkShell& shell, CommandRequest& req) {
    auto directory = arg<std::string>(req, "directory");
    if (!directory) return directory.error();
    // `path` is optional. Without it the base directory is answered as it is; with "a/b" and the
    // base /tmp the answer is /tmp/a/b. The result is not normalized, so any ".." in it stays.
    auto sub = arg<std::optional<std::filesystem::path>>(req, "path");
    if (!sub) return sub.error();
    auto base = base_directory(shell, *directory);
    if (!base) return error_answer(base.error());
    auto p = *sub ? *base / **sub : *base;
    return json_answer(core::path_to_text(p));
}

CommandAnswer path_join(GtkShell&, CommandRequest& req) {
    auto paths = arg<std::vector<std::filesystem::path>>(req, "paths");
    if (!paths) return paths.error();
    // Starting from an empty path makes the first part decide whether the result is relative. The
    // parts "a", "..", "b" give "b", and an empty list gives an empty text.
    std::filesystem::path p;
    for (auto& part : *paths) p /= part;
    return json_answer(core::path_to_text(p.lexically_normal()));
}

// Works on the text alone: "/a/./b/../c" becomes "/a/c" whether or not these exist, and symbolic
// links are not followed.
CommandAnswer path_normalize(GtkShell&, CommandRequest& req) {
    auto path = arg<std::filesystem::path>(req, "path");
    if (!path) return path.error();
    return json_answer(core::path_to_text(std::filesystem::path(*path).lexically_normal()));
}

CommandAnswer path_resolve(GtkShell&, CommandRequest& req) {
    auto paths = arg<std::vector<std::filesystem::path>>(req, "paths");
    if (!paths) return paths.error();
    std::error_code ec;
    // With an error code the call does not throw; on failure it returns an empty path, and the
    // parts are then joined without a starting directory.
    std::filesystem::path p = std::filesystem::current_path(ec);
    // An absolute part replaces everything before it: "x", "/y", "z" resolve to /y/z. Relative
    // parts build on the working directory.
    for (auto& part : *paths) p /= part;
    return json_answer(core::path_to_text(p.lexically_normal()));
}

CommandAnswer path_dirname(GtkShell&, CommandRequest& req) {
    auto path = arg<std::filesystem::path>(req, "path");
    if (!path) return path.error();
    auto parent = std::filesystem::path(*path).parent_path();
    // A bare "file.txt" has no parent and ends here. The root does not: the parent of "/" is "/"
    // itself.
    if (parent.empty()) return error_answer("Path does not have a parent");
    return json_answer(core::path_to_text(parent));
}

CommandAnswer path_basename(GtkShell&, CommandRequest& req) {
    auto path = arg<std::filesystem::path>(req, "path");
    if (!path) return path.error();
    auto ext = arg<std::optional<std::string>>(req, "ext");
    if (!ext) return ext.error();
    // A path that ends in a slash has an empty file name, so "/a/b/" gives the error below and not
    // "b".
    std::string name = core::path_to_text(std::filesystem::path(*path).filename());
    if (name.empty()) return error_answer("Path does not have a basename");
    // The suffix is removed as plain text, and only when the name ends with it: "a.txt" with
    // ".txt" gives "a", with "txt" gives "a.", and with ".md" stays whole. The ends_with test also
    // keeps the subtraction from going below zero.
    if (*ext && name.ends_with(**ext)) name.resize(name.size() - (*ext)->size());
    return json_answer(name);
}

CommandAnswer path_extname(GtkShell&, CommandRequest& req) {
    auto path = arg<std::filesystem::path>(req, "path");
    if (!path) return path.error();
    // Only the last extension counts, so "a.tar.gz" gives "gz". A name whose only dot comes first,
    // such as ".profile", has none and is an error.
    auto ext = std::filesystem::path(*path).extension();
    if (ext.empty()) return error_answer("Path does not have an extension");
    // A non-empty extension begins with its dot, so there is always one character to drop. "a."
    // has the extension "." and answers an empty text.
    return json_answer(core::path_to_text(ext).substr(1));
}

CommandAnswer path_is_absolute(GtkShell&, CommandRequest& req) {
    auto path = arg<std::filesystem::path>(req, "path");
    if (!path) return path.error();
    return json_answer(std::filesystem::path(*path).is_absolute());
}

// ---- window ----

CommandAnswer window_all(GtkShell& shell, CommandRequest&) { return json_answer(shell.window_labels()); }

CommandAnswer window_title(GtkShell& shell, CommandRequest& req) {
    return with_window(shell, req, [](GtkShell::Window& w) {
        const char* t = gtk_window_get_title(w.window);
        // GTK returns null for a window without a title; building a string from null would be
        // undefined.
        return json_answer(std::string(t != nullptr ? t : ""));
    });
}

// Measures the web view, not the window around it, and converts to physical pixels: a view of
// 800x600 at scale 2 answers 1600x1200.
CommandAnswer window_inner_size(GtkShell& shell, CommandRequest& req) {
    return with_window(shell, req, [](GtkShell::Window& w) {
        GtkAllocation a;
        gtk_widget_get_allocation(GTK_WIDGET(w.view), &a);
        return json_answer(Size{a.width * scale(w), a.height * scale(w)});
    });
}

// Measures the GTK window, so whatever else is packed in it beside the web view counts here and
// not in the inner size.
CommandAnswer window_outer_size(GtkShell& shell, CommandRequest& req) {
    return with_window(shell, req, [](GtkShell::Window& w) {
        gint width = 0, height = 0;
        gtk_window_get_size(w.window, &width, &height);
        return json_answer(Size{width * scale(w), height * scale(w)});
    });
}

// The table sends both inner_position and outer_position here, so the two answer the same point.
CommandAnswer window_position(GtkShell& shell, CommandRequest& req) {
    return with_window(shell, req, [](GtkShell::Window& w) {
        gint x = 0, y = 0;
        gtk_window_get_position(w.window, &x, &y);
        return json_answer(Position{x * scale(w), y * scale(w)});
    });
}

CommandAnswer window_scale_factor(GtkShell& shell, CommandRequest& req) {
    // The scale is a whole number in GTK but goes out as a double, like scaleFactor in the monitor
    // records.
    return with_window(shell, req, [](GtkShell::Window& w) { return json_answer(static_cast<double>(scale(w))); });
}

// ---- monitors ----
// GDK measures monitors in application pixels; the interface gets physical ones.

Monitor monitor_record(GdkMonitor* m) {
    GdkRectangle g{};
    gdk_monitor_get_geometry(m, &g);
    // Position and size are both multiplied by this monitor's own factor: 1920x1080 at x 1920 with
    // factor 2 is recorded as 3840x2160 at x 3840.
    const std::int64_t factor = gdk_monitor_get_scale_factor(m);
    Monitor out;
    if (const char* model = gdk_monitor_get_model(m); model != nullptr) out.name = model;
    out.size = {g.width * factor, g.height * factor};
    out.position = {g.x * factor, g.y * factor};
    out.scaleFactor = static_cast<double>(factor);
    return out;
}

// No monitor is an ordinary result for the monitor commands, answered with null and not with an
// error.
CommandAnswer monitor_or_null(GdkMonitor* m) {
    return m != nullptr ? json_answer(monitor_record(m)) : null_answer();
}

CommandAnswer window_current_monitor(GtkShell& shell, CommandRequest& req) {
    return with_window(shell, req, [](GtkShell::Window& w) {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
        // A window that is not realized is on no monitor yet.
        if (gdk == nullptr) return null_answer();
        return monitor_or_null(gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk));
    });
}

CommandAnswer window_primary_monitor(GtkShell&, CommandRequest&) {
    GdkDisplay* display = gdk_display_get_default();
    // GDK can report no primary monitor even with a display open; both cases end as null.
    return monitor_or_null(display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr);
}

CommandAnswer window_available_monitors(GtkShell&, CommandRequest&) {
    std::vector<Monitor> out;
    // Without a display the answer is an empty list, so the page can loop over it without a
    // special case.
    if (GdkDisplay* display = gdk_display_get_default()) {
        for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
            if (GdkMonitor* m = gdk_display_get_monitor(display, i))
                out.push_back(monitor_record(m));
    }
    return json_answer(out);
}

// The point is in physical pixels, as the monitor records are.
CommandAnswer window_monitor_from_point(GtkShell&, CommandRequest& req) {
    auto x = arg<double>(req, "x");
    if (!x) return x.error();
    auto y = arg<double>(req, "y");
    if (!y) return y.error();
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return null_answer();
    // The monitors are tried in GDK's order and the first one that holds the point is answered,
    // which settles the case of mirrored monitors. A point in a gap between monitors answers null.
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkMonitor* m = gdk_display_get_monitor(display, i);
        if (m == nullptr) continue;
        const auto r = monitor_record(m);
        const auto left = static_cast<double>(r.position.x),
                   top = static_cast<double>(r.position.y);
        // The left and top edges belong to the monitor, the right and bottom ones do not. With two
        // monitors 1920 wide side by side, x 1919 is on the first and x 1920 on the second.
        if (*x >= left && *x < left + static_cast<double>(r.size.width) && *y >= top &&
            *y < top + static_cast<double>(r.size.height))
            return json_answer(r);
    }
    return null_answer();
}

CommandAnswer window_cursor_position(GtkShell&, CommandRequest&) {
    GdkDisplay* display = gdk_display_get_default();
    // Each step depends on the one before, so a missing display or seat ends up as a null pointer
    // device and the single check below covers all three.
    GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return error_answer("no pointer to read the position of");
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y);
    // The position is scaled by the factor of the monitor at the pointer: x 100 on a monitor with
    // factor 2 answers 200.
    const std::int64_t factor = m != nullptr ? gdk_monitor_get_scale_factor(m) : 1;
    return json_answer(Position{x * factor, y * factor});
}

// The query is a template parameter, not a function argument, so each use is a separate function
// with the plain Handler signature that the command table stores.
template <bool (*Query)(GtkShell::Window&)>
CommandAnswer window_query(GtkShell& shell, CommandRequest& req) {
    return with_window(shell, req, [](GtkShell::Window& w) { return json_answer(Query(w)); });
}

bool q_maximized(GtkShell::Window& w) { return gtk_window_is_maximized(w.window); }
// Minimized, fullscreen and on-top are read from the GDK state bits, which come from the window
// system; the other queries ask GTK.
bool q_minimized(GtkShell::Window& w) { return (window_state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0; }
bool q_fullscreen(GtkShell::Window& w) { return (window_state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0; }
bool q_focused(GtkShell::Window& w) { return gtk_window_is_active(w.window); }
bool q_decorated(GtkShell::Window& w) { return gtk_window_get_decorated(w.window); }
// Also answers is_maximizable, which agrees with window_toggle_maximize: it leaves a window that
// can't be resized alone.
bool q_resizable(GtkShell::Window& w) { return gtk_window_get_resizable(w.window); }
bool q_visible(GtkShell::Window& w) { return gtk_widget_get_visible(GTK_WIDGET(w.window)); }
bool q_closable(GtkShell::Window& w) { return gtk_window_get_deletable(w.window); }
bool q_on_top(GtkShell::Window& w) { return (window_state(w) & GDK_WINDOW_STATE_ABOVE) != 0; }
// Stands for properties that are not tracked per window: is_enabled and is_minimizable answer true
// for any window that exists.
bool q_true(GtkShell::Window&) { return true; }

// The theme is a setting of the whole application, so the window is looked up only to reject an
// unknown label, and each open window gets the same answer.
CommandAnswer window_theme(GtkShell& shell, CommandRequest& req) {
    return with_window(shell, req, [](GtkShell::Window&) {
        // g_object_get writes a gboolean, which is an int; a C++ bool would be too small for it.
        // The trailing nullptr ends the argument list.
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        return json_answer(std::string(dark ? "dark" : "light"));
    });
}

CommandAnswer window_show(GtkShell& shell, CommandRequest& req) {
    return with_window(shell, req, [](GtkShell::Window& w) {
        // Shows the window's children too, so widgets inside that were never shown appear with it.
        gtk_widget_show_all(GTK_WIDGET(w.window));
        return null_answer();
    });
}

CommandAnswer window_hide(GtkShell& shell, CommandRequest& req) {
    return with_window(shell, req, [](GtkShell::Window& w) {
        // Hiding keeps the window and its page alive, so window_show can bring it back.
        gtk_widget_hide(GTK_WIDGET(w.window));
        return null_answer();
    });
}

CommandAnswer window_focus(GtkShell& shell, CommandRequest& req) {
    return with_window(shell, req, [](GtkShell::Window& w) {
        // Presenting does more than give focus: GTK also shows a hidden window and restores a
        // minimized one.
        gtk_window_present(w.window);
        return null_answer();
    });
}

CommandAnswer window_toggle_maximize(GtkShell& shell, CommandRequest& req) {
    return with_window(shell, req, [](GtkShell::Window& w) {
        // A window of fixed size is left as it is, and the page still gets a normal null answer.
        if (!gtk_window_get_resizable(w.window)) return null_answer();
        if (gtk_window_is_maximized(w.window)) {
            gtk_window_unmaximize(w.window);
        } else {
            gtk_window_maximize(w.window);
        }
        return null_answer();
    });
}

// Closing and destroying end the window after the answer is on its way, so the page that
// asked still gets it.
CommandAnswer window_close(GtkShell& shell, CommandRequest& req) {
    return with_window(shell, req, [&shell](GtkShell::Window& w) {
        // The posted task captures the label and looks the window up again, because `w` may be
        // gone by the time it runs; a window that has vanished is then skipped. The shared pointer
        // keeps the shell alive until that point.
        post_to_main([self = shell.shared_from_this(), label = w.label] {
            // gtk_window_close acts like the user's close button: it raises delete-event, whose
            // handlers may keep the window open.
            if (auto* win = self->find_window(label)) gtk_window_close(win->window);
        });
        return null_answer();
    });
}

// Like window_close, but gtk_widget_destroy raises no delete-event, so nothing can hold the window
// open.
CommandAnswer window_destroy(GtkShell& shell, CommandRequest& req) {
    return with_window(shell, req, [&shell](GtkShell::Window& w) {
        post_to_main([self = shell.shared_from_this(), label = w.label] {
            if (auto* win = self->find_window(label)) gtk_widget_destroy(GTK_WIDGET(win->window));
        });
        return null_answer();
    });
}

CommandAnswer window_start_dragging(GtkShell& shell, CommandRequest& req) {
    return with_window(shell, req, [](GtkShell::Window& w) {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
        GdkSeat* seat = gdk_display_get_default_seat(display);
        GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
        // Without a pointer device there is no position for the drag to start from.
        if (pointer == nullptr) return error_answer("no pointer to drag with");
        gint x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        // The 1 is the primary mouse button, which the window manager takes as the one being held.
        // The coordinates are those of the screen, and the current time stands in because no GDK
        // event is at hand in a command.
        gtk_window_begin_move_drag(w.window, 1, x, y, GDK_CURRENT_TIME);
        return null_answer();
    });
}

// A window the interface opens: its definition comes as `options` and is read with the
// defaults of a definition, checked against the labels already open.
CommandAnswer create_window_from(GtkShell& shell, CommandRequest& req, std::string_view key) {
    // `options` must be present. It is accepted here with any JSON type, and reading the
    // definition decides whether its content will do.
    auto options = value_arg(req, key, false);
    if (!options) return options.error();
    // The labels are collected right before the definition is read, so that a label already in use
    // is refused before a window is made.
    const auto labels = shell.window_labels();
    auto definition = context::window_definition_from_interface((*options)->dump(), labels);
    if (!definition) return error_answer(std::move(definition.error()));
    // The answer is null once the window exists; the page refers to it afterwards by its label.
    if (auto r = shell.create_window(*definition); !r) return error_answer(std::move(r.error()));
    return null_answer();
}

CommandAnswer window_create(GtkShell& shell, CommandRequest& req) { return create_window_from(shell, req, "options"); }

// ---- webview ----

CommandAnswer webview_create_window(GtkShell& shell, CommandRequest& req) {
    return create_window_from(shell, req, "options");
}

CommandAnswer webview_all(GtkShell& shell, CommandRequest&) {
    std::vector<WebviewInfo> out;
    for (auto& w : shell.windows()) out.push_back({w->label, w->label});
    return json_answer(out);
}

// The web view's size is what window_inner_size measures.
CommandAnswer webview_size(GtkShell& shell, CommandRequest& req) { return window_inner_size(shell, req); }

// The inspector is only allowed once it is asked for, so pages never open it themselves.
CommandAnswer webview_toggle_devtools(GtkShell& shell, CommandRequest& req) {
    return with_window(shell, req, [](GtkShell::Window& w) {
        // The key is static so that the signal handler below, a lambda without captures that can
        // pass as a C callback, can use it.
        static const char* const kOpen = "lumra-inspector-open";
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(w.view);
        // The open state is kept as data on the inspector object, so it is separate for each web
        // view and goes away with it. Only null or not null matters.
        if (g_object_get_data(G_OBJECT(inspector), kOpen) != nullptr) {
            // The open mark is not cleared here; the "closed" handler does that, just as when the
            // user closes the inspector by hand.
            webkit_web_inspector_close(inspector);
            return null_answer();
        }
        // Must come before the inspector is shown, since WebKit offers it only with developer
        // extras enabled.
        webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(w.view), TRUE);
        // The second mark makes sure the handler is connected once per inspector, however often it
        // is toggled. Without it each opening would add another handler.
        if (g_object_get_data(G_OBJECT(inspector), "lumra-inspector-watched") == nullptr) {
            g_object_set_data(G_OBJECT(inspector), "lumra-inspector-watched", inspector);
            g_signal_connect(inspector, "closed", G_CALLBACK(+[](WebKitWebInspector* i, gpointer) {
                                 g_object_set_data(G_OBJECT(i), kOpen, nullptr);
                             }),
                             nullptr);
        }
        // The pointer stored is only a mark that is not null; it holds no reference to the
        // inspector.
        g_object_set_data(G_OBJECT(inspector), kOpen, inspector);
        webkit_web_inspector_show(inspector);
        return null_answer();
    });
}

// Answers where the web view's top left corner lies inside its window, not on the screen, in
// physical pixels.
CommandAnswer webview_position(GtkShell& shell, CommandRequest& req) {
    return with_window(shell, req, [](GtkShell::Window& w) {
        gint x = 0, y = 0;
        gtk_widget_translate_coordinates(GTK_WIDGET(w.view), GTK_WIDGET(w.window), 0, 0, &x, &y);
        return json_answer(Position{x * scale(w), y * scale(w)});
    });
}

// Maps the full command name to its handler; the lookup is exact, with no prefix matching. The
// keys are views of string literals, which last for the whole run, so a key built at run time
// would not do here. The table is made on the first call and not changed later.
const std::map<std::string_view, Handler>& commands() {
    static const std::map<std::string_view, Handler> table{
        {"plugin:app|bundle_type", app_bundle_type},
        {"plugin:app|identifier", app_identifier},
        {"plugin:app|name", app_name},
        {"plugin:app|register_listener", next_listener_id},
        {"plugin:app|remove_listener", nothing},
        {"plugin:app|supports_multiple_windows", app_multiple_windows},
        {"plugin:app|toolkit_version", app_toolkit_version},
        {"plugin:app|version", app_version},
        {"plugin:event|emit", event_emit},
        {"plugin:event|emit_to", event_emit_to},
        {"plugin:event|listen", next_listener_id},
        {"plugin:event|unlisten", nothing},
        {"plugin:path|basename", path_basename},
        {"plugin:path|dirname", path_dirname},
        {"plugin:path|extname", path_extname},
        {"plugin:path|is_absolute", path_is_absolute},
        {"plugin:path|join", path_join},
        {"plugin:path|normalize", path_normalize},
        {"plugin:path|resolve", path_resolve},
        {"plugin:path|resolve_directory", path_resolve_directory},
        {"plugin:webview|create_webview_window", webview_create_window},
        {"plugin:webview|get_all_webviews", webview_all},
        {"plugin:webview|internal_toggle_devtools", webview_toggle_devtools},
        {"plugin:webview|webview_position", webview_position},
        {"plugin:webview|webview_size", webview_size},
        {"plugin:window|available_monitors", window_available_monitors},
        {"plugin:window|close", window_close},
        {"plugin:window|create", window_create},
        {"plugin:window|current_monitor", window_current_monitor},
        {"plugin:window|cursor_position", window_cursor_position},
        {"plugin:window|destroy", window_destroy},
        {"plugin:window|get_all_windows", window_all},
        {"plugin:window|hide", window_hide},
        {"plugin:window|inner_position", window_position},
        {"plugin:window|inner_size", window_inner_size},
        {"plugin:window|internal_toggle_maximize", window_toggle_maximize},
        {"plugin:window|is_always_on_top", window_query<q_on_top>},
        {"plugin:window|is_closable", window_query<q_closable>},
        {"plugin:window|is_decorated", window_query<q_decorated>},
        {"plugin:window|is_enabled", window_query<q_true>},
        {"plugin:window|is_focused", window_query<q_focused>},
        {"plugin:window|is_fullscreen", window_query<q_fullscreen>},
        {"plugin:window|is_maximizable", window_query<q_resizable>},
        {"plugin:window|is_maximized", window_query<q_maximized>},
        {"plugin:window|is_minimizable", window_query<q_true>},
        {"plugin:window|is_minimized", window_query<q_minimized>},
        {"plugin:window|is_resizable", window_query<q_resizable>},
        {"plugin:window|is_visible", window_query<q_visible>},
        {"plugin:window|monitor_from_point", window_monitor_from_point},
        {"plugin:window|outer_position", window_position},
        {"plugin:window|outer_size", window_outer_size},
        {"plugin:window|primary_monitor", window_primary_monitor},
        {"plugin:window|scale_factor", window_scale_factor},
        {"plugin:window|set_badge_count", nothing}, // no badge on this platform
        {"plugin:window|set_focus", window_focus},
        {"plugin:window|show", window_show},
        {"plugin:window|start_dragging", window_start_dragging},
        {"plugin:window|theme", window_theme},
        {"plugin:window|title", window_title},
    };
    return table;
}

}  // namespace

// True means the command was found and answered, even if with an error. False means the name is
// not in the table and the responder is unused, so the caller can pass the request on.
bool run_shell_command(GtkShell& shell, shell::CommandRequest& request) {
    const auto& table = commands();
    auto it = table.find(request.command);
    if (it == table.end()) return false;
    CommandAnswer answer;
    // Handlers report expected failures as answers. This catches what the library calls throw,
    // such as filesystem errors, so that the page still gets a reply.
    try {
        answer = it->second(shell, request);
    } catch (const std::exception& e) {
        answer = error_answer(e.what());
    }
    // The one place where these commands are answered. The responder is moved from, so handlers
    // must return their answer and not respond themselves.
    std::move(request.responder).respond(std::move(answer));
    return true;
}

}  // namespace lumra::platform
