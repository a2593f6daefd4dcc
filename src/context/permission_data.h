// The permission catalogue and the command grants as the program is built with them: each
// list is written here once, checked while compiling, and everything else (identifiers, maps,
// default sets, command keys) is made from it. Private to src/context/.
#pragma once

#include <algorithm>
#include <span>
#include <string_view>

namespace lumra::context::data {

struct ManifestData {
    std::string_view key;
    // In the byte order of their permission identifiers.
    std::span<const std::string_view> commands;
    // The default set, in its own order, as the commands whose allow permission it holds.
    std::span<const std::string_view> default_commands;
    // Members of the default set that name sets of other manifests ("core:path:default").
    std::span<const std::string_view> default_references;
};

// The query for the version of the desktop shell itself, as distinct from `version`, which
// answers the application's version.
inline constexpr std::string_view kShellVersionCommand = "toolkit_version";

inline constexpr std::string_view kClipboardCommands[] = {
    "clear", "read_image", "read_text", "write_html", "write_image", "write_text"};

inline constexpr std::string_view kCoreReferences[] = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default"};

inline constexpr std::string_view kAppCommands[] = {"app_hide",
                                                    "app_show",
                                                    "bundle_type",
                                                    "default_window_icon",
                                                    "fetch_data_store_identifiers",
                                                    "identifier",
                                                    "name",
                                                    "register_listener",
                                                    "remove_data_store",
                                                    "remove_listener",
                                                    "set_app_theme",
                                                    "set_dock_visibility",
                                                    "supports_multiple_windows",
                                                    kShellVersionCommand,
                                                    "version"};
inline constexpr std::string_view kAppDefault[] = {"version",
                                                   "name",
                                                   kShellVersionCommand,
                                                   "identifier",
                                                   "bundle_type",
                                                   "register_listener",
                                                   "remove_listener",
                                                   "supports_multiple_windows"};

inline constexpr std::string_view kEventCommands[] = {"emit", "emit_to", "listen", "unlisten"};
inline constexpr std::string_view kEventDefault[] = {"listen", "unlisten", "emit", "emit_to"};

inline constexpr std::string_view kImageCommands[] = {"from_bytes", "from_path", "new", "rgba",
                                                      "size"};
inline constexpr std::string_view kImageDefault[] = {"new", "from_bytes", "from_path", "rgba",
                                                     "size"};

inline constexpr std::string_view kMenuCommands[] = {"append",
                                                     "create_default",
                                                     "get",
                                                     "insert",
                                                     "is_checked",
                                                     "is_enabled",
                                                     "items",
                                                     "new",
                                                     "popup",
                                                     "prepend",
                                                     "remove",
                                                     "remove_at",
                                                     "set_accelerator",
                                                     "set_as_app_menu",
                                                     "set_as_help_menu_for_nsapp",
                                                     "set_as_window_menu",
                                                     "set_as_windows_menu_for_nsapp",
                                                     "set_checked",
                                                     "set_enabled",
                                                     "set_icon",
                                                     "set_text",
                                                     "text"};
inline constexpr std::string_view kMenuDefault[] = {"new",
                                                    "append",
                                                    "prepend",
                                                    "insert",
                                                    "remove",
                                                    "remove_at",
                                                    "items",
                                                    "get",
                                                    "popup",
                                                    "create_default",
                                                    "set_as_app_menu",
                                                    "set_as_window_menu",
                                                    "text",
                                                    "set_text",
                                                    "is_enabled",
                                                    "set_enabled",
                                                    "set_accelerator",
                                                    "set_as_windows_menu_for_nsapp",
                                                    "set_as_help_menu_for_nsapp",
                                                    "is_checked",
                                                    "set_checked",
                                                    "set_icon"};

inline constexpr std::string_view kPathCommands[] = {
    "basename", "dirname",   "extname", "is_absolute",
    "join",     "normalize", "resolve", "resolve_directory"};
inline constexpr std::string_view kPathDefault[] = {
    "resolve_directory", "resolve", "normalize", "join",
    "dirname",           "extname", "basename",  "is_absolute"};

inline constexpr std::string_view kResourcesCommands[] = {"close"};

inline constexpr std::string_view kTrayCommands[] = {"get_by_id",
                                                     "new",
                                                     "remove_by_id",
                                                     "set_icon",
                                                     "set_icon_as_template",
                                                     "set_icon_with_as_template",
                                                     "set_menu",
                                                     "set_show_menu_on_left_click",
                                                     "set_temp_dir_path",
                                                     "set_title",
                                                     "set_tooltip",
                                                     "set_visible"};
inline constexpr std::string_view kTrayDefault[] = {"new",
                                                    "get_by_id",
                                                    "remove_by_id",
                                                    "set_icon",
                                                    "set_menu",
                                                    "set_tooltip",
                                                    "set_title",
                                                    "set_visible",
                                                    "set_temp_dir_path",
                                                    "set_icon_as_template",
                                                    "set_icon_with_as_template",
                                                    "set_show_menu_on_left_click"};

inline constexpr std::string_view kWebviewCommands[] = {"clear_all_browsing_data",
                                                        "create_webview",
                                                        "create_webview_window",
                                                        "get_all_webviews",
                                                        "internal_toggle_devtools",
                                                        "print",
                                                        "reparent",
                                                        "set_webview_auto_resize",
                                                        "set_webview_background_color",
                                                        "set_webview_focus",
                                                        "set_webview_position",
                                                        "set_webview_size",
                                                        "set_webview_zoom",
                                                        "webview_close",
                                                        "webview_hide",
                                                        "webview_position",
                                                        "webview_show",
                                                        "webview_size"};
inline constexpr std::string_view kWebviewDefault[] = {"get_all_webviews", "webview_position",
                                                       "webview_size", "internal_toggle_devtools"};

inline constexpr std::string_view kWindowCommands[] = {"activity_name",
                                                       "available_monitors",
                                                       "center",
                                                       "close",
                                                       "create",
                                                       "current_monitor",
                                                       "cursor_position",
                                                       "destroy",
                                                       "get_all_windows",
                                                       "hide",
                                                       "inner_position",
                                                       "inner_size",
                                                       "internal_toggle_maximize",
                                                       "is_always_on_top",
                                                       "is_closable",
                                                       "is_decorated",
                                                       "is_enabled",
                                                       "is_focused",
                                                       "is_fullscreen",
                                                       "is_maximizable",
                                                       "is_maximized",
                                                       "is_minimizable",
                                                       "is_minimized",
                                                       "is_resizable",
                                                       "is_visible",
                                                       "maximize",
                                                       "minimize",
                                                       "monitor_from_point",
                                                       "outer_position",
                                                       "outer_size",
                                                       "primary_monitor",
                                                       "request_user_attention",
                                                       "scale_factor",
                                                       "scene_identifier",
                                                       "set_always_on_bottom",
                                                       "set_always_on_top",
                                                       "set_background_color",
                                                       "set_badge_count",
                                                       "set_badge_label",
                                                       "set_closable",
                                                       "set_content_protected",
                                                       "set_cursor_grab",
                                                       "set_cursor_icon",
                                                       "set_cursor_position",
                                                       "set_cursor_visible",
                                                       "set_decorations",
                                                       "set_effects",
                                                       "set_enabled",
                                                       "set_focus",
                                                       "set_focusable",
                                                       "set_fullscreen",
                                                       "set_icon",
                                                       "set_ignore_cursor_events",
                                                       "set_max_size",
                                                       "set_maximizable",
                                                       "set_min_size",
                                                       "set_minimizable",
                                                       "set_overlay_icon",
                                                       "set_position",
                                                       "set_progress_bar",
                                                       "set_resizable",
                                                       "set_shadow",
                                                       "set_simple_fullscreen",
                                                       "set_size",
                                                       "set_size_constraints",
                                                       "set_skip_taskbar",
                                                       "set_theme",
                                                       "set_title",
                                                       "set_title_bar_style",
                                                       "set_visible_on_all_workspaces",
                                                       "show",
                                                       "start_dragging",
                                                       "start_resize_dragging",
                                                       "theme",
                                                       "title",
                                                       "toggle_maximize",
                                                       "unmaximize",
                                                       "unminimize"};
inline constexpr std::string_view kWindowDefault[] = {
    "get_all_windows",    "scale_factor",
    "inner_position",     "outer_position",
    "inner_size",         "outer_size",
    "is_fullscreen",      "is_minimized",
    "is_maximized",       "is_focused",
    "is_decorated",       "is_resizable",
    "is_maximizable",     "is_minimizable",
    "is_closable",        "is_visible",
    "is_enabled",         "title",
    "current_monitor",    "primary_monitor",
    "monitor_from_point", "available_monitors",
    "cursor_position",    "theme",
    "is_always_on_top",   "activity_name",
    "scene_identifier",   "internal_toggle_maximize"};

inline constexpr std::string_view kDeepLinkCommands[] = {"get_current", "is_registered", "register",
                                                         "unregister"};
inline constexpr std::string_view kDeepLinkDefault[] = {"get_current"};

inline constexpr std::string_view kDialogCommands[] = {"ask", "confirm", "message", "open", "save"};
inline constexpr std::string_view kDialogDefault[] = {"ask", "confirm", "message", "save", "open"};

inline constexpr std::string_view kNotificationCommands[] = {"batch",
                                                             "cancel",
                                                             "check_permissions",
                                                             "create_channel",
                                                             "delete_channel",
                                                             "get_active",
                                                             "get_pending",
                                                             "is_permission_granted",
                                                             "list_channels",
                                                             "notify",
                                                             "permission_state",
                                                             "register_action_types",
                                                             "register_listener",
                                                             "remove_active",
                                                             "request_permission",
                                                             "show"};
inline constexpr std::string_view kNotificationDefault[] = {"is_permission_granted",
                                                            "request_permission",
                                                            "notify",
                                                            "register_action_types",
                                                            "register_listener",
                                                            "cancel",
                                                            "get_pending",
                                                            "remove_active",
                                                            "get_active",
                                                            "check_permissions",
                                                            "show",
                                                            "batch",
                                                            "list_channels",
                                                            "delete_channel",
                                                            "create_channel",
                                                            "permission_state"};

inline constexpr std::string_view kProcessCommands[] = {"exit", "restart"};

inline constexpr std::string_view kShellCommands[] = {"execute", "kill", "open", "spawn",
                                                      "stdin_write"};
inline constexpr std::string_view kShellDefault[] = {"open"};

inline constexpr std::string_view kStoreCommands[] = {
    "clear",  "delete", "entries", "get",   "get_store", "has", "keys",
    "length", "load",   "reload",  "reset", "save",      "set", "values"};
inline constexpr std::string_view kStoreDefault[] = {
    "load",  "get_store", "set",    "get",     "has",    "delete", "clear",
    "reset", "keys",      "values", "entries", "length", "reload", "save"};

inline constexpr std::string_view kUpdaterCommands[] = {"check", "download", "download_and_install",
                                                        "install"};
inline constexpr std::string_view kUpdaterDefault[] = {"check", "download", "install",
                                                       "download_and_install"};

inline constexpr std::string_view kWindowStateCommands[] = {"filename", "restore_state",
                                                            "save_window_state"};

// Where a default set allows every command of its manifest in the manifest's own order, the
// command list serves as the set.
inline constexpr ManifestData kManifests[] = {
    {"clipboard-manager", kClipboardCommands, {}, {}},
    {"core", {}, {}, kCoreReferences},
    {"core:app", kAppCommands, kAppDefault, {}},
    {"core:event", kEventCommands, kEventDefault, {}},
    {"core:image", kImageCommands, kImageDefault, {}},
    {"core:menu", kMenuCommands, kMenuDefault, {}},
    {"core:path", kPathCommands, kPathDefault, {}},
    {"core:resources", kResourcesCommands, kResourcesCommands, {}},
    {"core:tray", kTrayCommands, kTrayDefault, {}},
    {"core:webview", kWebviewCommands, kWebviewDefault, {}},
    {"core:window", kWindowCommands, kWindowDefault, {}},
    {"deep-link", kDeepLinkCommands, kDeepLinkDefault, {}},
    {"dialog", kDialogCommands, kDialogDefault, {}},
    {"notification", kNotificationCommands, kNotificationDefault, {}},
    {"process", kProcessCommands, kProcessCommands, {}},
    {"shell", kShellCommands, kShellDefault, {}},
    {"store", kStoreCommands, kStoreDefault, {}},
    {"updater", kUpdaterCommands, kUpdaterDefault, {}},
    {"window-state", kWindowStateCommands, kWindowStateCommands, {}},
};

// The windows every grant admits, in the order their patterns are tried.
inline constexpr std::string_view kGrantedWindows[] = {"album-editor", "cover-editor", "main"};

// Every command key the interface may call, in byte order.
inline constexpr std::string_view kGrantedKeys[] = {"plugin:app|bundle_type",
                                                    "plugin:app|identifier",
                                                    "plugin:app|name",
                                                    "plugin:app|register_listener",
                                                    "plugin:app|remove_listener",
                                                    "plugin:app|supports_multiple_windows",
                                                    "plugin:app|toolkit_version",
                                                    "plugin:app|version",
                                                    "plugin:clipboard-manager|write_text",
                                                    "plugin:deep-link|get_current",
                                                    "plugin:dialog|ask",
                                                    "plugin:dialog|confirm",
                                                    "plugin:dialog|message",
                                                    "plugin:dialog|open",
                                                    "plugin:event|emit",
                                                    "plugin:event|emit_to",
                                                    "plugin:event|listen",
                                                    "plugin:event|unlisten",
                                                    "plugin:image|from_bytes",
                                                    "plugin:image|from_path",
                                                    "plugin:image|new",
                                                    "plugin:image|rgba",
                                                    "plugin:image|size",
                                                    "plugin:menu|append",
                                                    "plugin:menu|create_default",
                                                    "plugin:menu|get",
                                                    "plugin:menu|insert",
                                                    "plugin:menu|is_checked",
                                                    "plugin:menu|is_enabled",
                                                    "plugin:menu|items",
                                                    "plugin:menu|new",
                                                    "plugin:menu|popup",
                                                    "plugin:menu|prepend",
                                                    "plugin:menu|remove",
                                                    "plugin:menu|remove_at",
                                                    "plugin:menu|set_accelerator",
                                                    "plugin:menu|set_as_app_menu",
                                                    "plugin:menu|set_as_help_menu_for_nsapp",
                                                    "plugin:menu|set_as_window_menu",
                                                    "plugin:menu|set_as_windows_menu_for_nsapp",
                                                    "plugin:menu|set_checked",
                                                    "plugin:menu|set_enabled",
                                                    "plugin:menu|set_icon",
                                                    "plugin:menu|set_text",
                                                    "plugin:menu|text",
                                                    "plugin:notification|batch",
                                                    "plugin:notification|cancel",
                                                    "plugin:notification|check_permissions",
                                                    "plugin:notification|create_channel",
                                                    "plugin:notification|delete_channel",
                                                    "plugin:notification|get_active",
                                                    "plugin:notification|get_pending",
                                                    "plugin:notification|is_permission_granted",
                                                    "plugin:notification|list_channels",
                                                    "plugin:notification|notify",
                                                    "plugin:notification|permission_state",
                                                    "plugin:notification|register_action_types",
                                                    "plugin:notification|register_listener",
                                                    "plugin:notification|remove_active",
                                                    "plugin:notification|request_permission",
                                                    "plugin:notification|show",
                                                    "plugin:path|basename",
                                                    "plugin:path|dirname",
                                                    "plugin:path|extname",
                                                    "plugin:path|is_absolute",
                                                    "plugin:path|join",
                                                    "plugin:path|normalize",
                                                    "plugin:path|resolve",
                                                    "plugin:path|resolve_directory",
                                                    "plugin:process|restart",
                                                    "plugin:resources|close",
                                                    "plugin:shell|open",
                                                    "plugin:store|clear",
                                                    "plugin:store|delete",
                                                    "plugin:store|entries",
                                                    "plugin:store|get",
                                                    "plugin:store|get_store",
                                                    "plugin:store|has",
                                                    "plugin:store|keys",
                                                    "plugin:store|length",
                                                    "plugin:store|load",
                                                    "plugin:store|reload",
                                                    "plugin:store|reset",
                                                    "plugin:store|save",
                                                    "plugin:store|set",
                                                    "plugin:store|values",
                                                    "plugin:tray|get_by_id",
                                                    "plugin:tray|new",
                                                    "plugin:tray|remove_by_id",
                                                    "plugin:tray|set_icon",
                                                    "plugin:tray|set_icon_as_template",
                                                    "plugin:tray|set_icon_with_as_template",
                                                    "plugin:tray|set_menu",
                                                    "plugin:tray|set_show_menu_on_left_click",
                                                    "plugin:tray|set_temp_dir_path",
                                                    "plugin:tray|set_title",
                                                    "plugin:tray|set_tooltip",
                                                    "plugin:tray|set_visible",
                                                    "plugin:updater|check",
                                                    "plugin:updater|download",
                                                    "plugin:updater|download_and_install",
                                                    "plugin:updater|install",
                                                    "plugin:webview|create_webview_window",
                                                    "plugin:webview|get_all_webviews",
                                                    "plugin:webview|internal_toggle_devtools",
                                                    "plugin:webview|webview_position",
                                                    "plugin:webview|webview_size",
                                                    "plugin:window|activity_name",
                                                    "plugin:window|available_monitors",
                                                    "plugin:window|close",
                                                    "plugin:window|create",
                                                    "plugin:window|current_monitor",
                                                    "plugin:window|cursor_position",
                                                    "plugin:window|destroy",
                                                    "plugin:window|get_all_windows",
                                                    "plugin:window|hide",
                                                    "plugin:window|inner_position",
                                                    "plugin:window|inner_size",
                                                    "plugin:window|internal_toggle_maximize",
                                                    "plugin:window|is_always_on_top",
                                                    "plugin:window|is_closable",
                                                    "plugin:window|is_decorated",
                                                    "plugin:window|is_enabled",
                                                    "plugin:window|is_focused",
                                                    "plugin:window|is_fullscreen",
                                                    "plugin:window|is_maximizable",
                                                    "plugin:window|is_maximized",
                                                    "plugin:window|is_minimizable",
                                                    "plugin:window|is_minimized",
                                                    "plugin:window|is_resizable",
                                                    "plugin:window|is_visible",
                                                    "plugin:window|monitor_from_point",
                                                    "plugin:window|outer_position",
                                                    "plugin:window|outer_size",
                                                    "plugin:window|primary_monitor",
                                                    "plugin:window|scale_factor",
                                                    "plugin:window|scene_identifier",
                                                    "plugin:window|set_badge_count",
                                                    "plugin:window|set_focus",
                                                    "plugin:window|show",
                                                    "plugin:window|start_dragging",
                                                    "plugin:window|theme",
                                                    "plugin:window|title"};

// ---- Compile-time checks over the lists above --------------------------------------------

inline constexpr std::string_view kKeyPrefix = "plugin:";
inline constexpr std::string_view kCorePrefix = "core:";

// The name a manifest's commands go by in command keys: core areas drop "core:".
constexpr std::string_view plugin_name(std::string_view manifest_key) {
    return manifest_key.starts_with(kCorePrefix) ? manifest_key.substr(kCorePrefix.size())
                                                 : manifest_key;
}

// Compares two command names as their permission identifiers compare, `_` being `-` there.
constexpr bool identifier_less(std::string_view a, std::string_view b) {
    const auto hyphen = [](char c) { return c == '_' ? '-' : c; };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char x, char y) { return hyphen(x) < hyphen(y); });
}

constexpr bool is_command_name(std::string_view c) {
    if (c.empty() || c.front() == '_' || c.back() == '_') return false;
    return std::ranges::all_of(c, [](char x) { return (x >= 'a' && x <= 'z') || x == '_'; });
}

constexpr bool contains(std::span<const std::string_view> list, std::string_view s) {
    return std::ranges::find(list, s) != list.end();
}

constexpr bool has_duplicates(std::span<const std::string_view> list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        for (std::size_t j = i + 1; j < list.size(); ++j) {
            if (list[i] == list[j]) return true;
        }
    }
    return false;
}

// The manifest's place in kManifests, or the count when there is none. (An index rather than
// a pointer: GCC cannot compare pointers in constant expressions under the sanitizers.)
constexpr std::size_t manifest_index(std::string_view key) {
    std::size_t i = 0;
    while (i < std::size(kManifests) && kManifests[i].key != key)
        ++i;
    return i;
}

constexpr bool manifests_well_formed() {
    for (std::size_t i = 0; i < std::size(kManifests); ++i) {
        const ManifestData& m = kManifests[i];
        if (i > 0 && !(kManifests[i - 1].key < m.key)) return false;
        for (std::size_t k = 0; k < m.commands.size(); ++k) {
            if (!is_command_name(m.commands[k])) return false;
            if (k > 0 && !identifier_less(m.commands[k - 1], m.commands[k])) return false;
        }
        if (has_duplicates(m.default_commands) || has_duplicates(m.default_references)) {
            return false;
        }
        for (const auto c : m.default_commands) {
            if (!contains(m.commands, c)) return false;
        }
        for (const auto r : m.default_references) {
            const auto colon = r.rfind(':');
            if (colon == std::string_view::npos) return false;
            const std::size_t target = manifest_index(r.substr(0, colon));
            if (target == std::size(kManifests) || target == i ||
                r.substr(colon + 1) != "default") {
                return false;
            }
        }
    }
    return true;
}

// The key names a command of some manifest, exactly: "plugin:" + plug-in name + "|" + command.
constexpr bool names_catalogue_command(std::string_view key) {
    if (!key.starts_with(kKeyPrefix)) return false;
    key.remove_prefix(kKeyPrefix.size());
    const auto bar = key.find('|');
    if (bar == std::string_view::npos) return false;
    const auto plugin = key.substr(0, bar);
    const auto command = key.substr(bar + 1);
    return std::ranges::any_of(kManifests, [&](const ManifestData& m) {
        return plugin_name(m.key) == plugin && contains(m.commands, command);
    });
}

constexpr bool granted_keys_well_formed() {
    for (std::size_t i = 0; i < std::size(kGrantedKeys); ++i) {
        if (i > 0 && !(kGrantedKeys[i - 1] < kGrantedKeys[i])) return false;
        if (!names_catalogue_command(kGrantedKeys[i])) return false;
    }
    return true;
}

static_assert(std::size(kManifests) == 19);
static_assert(manifests_well_formed(),
              "manifests must be in key order, commands in identifier order, and every default "
              "member must name a command or a set that exists");
static_assert([] {
    std::size_t n = 0;
    for (const auto& m : kManifests)
        n += m.commands.size();
    return n;
}() == 222);
static_assert(std::size(kGrantedKeys) == 143);
static_assert(granted_keys_well_formed(),
              "granted keys must be sorted, unique, and each must name a catalogue command");
static_assert(std::ranges::is_sorted(kGrantedWindows));

} // namespace lumra::context::data
