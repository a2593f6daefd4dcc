// Tray icons the interface makes: an indicator each, with its icon (written to a file for the
// tray host), tooltip, title, visibility and menu.
#include "platform/desktop/resource_helpers.h"

#include "core/files.h"
#include "platform/desktop/tray.h"
#include "platform/services/resource_ids.h"

namespace lumra::platform::page_resources {

namespace {

// The tray's own folder goes in front, so it is tried first and the shared folders remain as
// fallbacks. With `icon_dir` set to /x the order is /x, the cache folder, the private temporary
// folder.
std::vector<std::filesystem::path> icon_dirs(GtkShell& shell, const TrayIcon& tray) {
    auto dirs = tray_icon_dirs(shell);
    if (tray.icon_dir) dirs.insert(dirs.begin(), *tray.icon_dir);
    return dirs;
}

// The indicator shows icons from files: each new icon gets a new name, so that the tray host
// does not keep showing the picture it loaded before.
std::expected<void, std::string> show_icon(GtkShell& shell, TrayIcon& tray,
                                           const std::optional<Image>& image) {
    std::string passed_over;
    // Without an image the built-in icon is used. Its file name is fixed, so a repeated call
    // writes the same bytes to the same name.
    if (!image) {
        auto file = write_tray_icon(icon_dirs(shell, tray), passed_over);
        // Two failures are kept apart: the outer one means the icon did not decode, the empty
        // inner one that no folder took the file. `passed_over` has the reasons only for the
        // second.
        if (!file) return std::unexpected(file.error());
        if (!*file) return std::unexpected("no folder takes the tray icon: " + passed_over);
        app_indicator_set_icon_full(tray.indicator, (*file)->c_str(), "Lumra");
        return {};
    }
    GdkPixbuf* p = pixbuf_of(*image);
    gchar* png = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    const bool encoded = gdk_pixbuf_save_to_buffer(p, &png, &size, "png", &error, nullptr);
    // The pixbuf is released before the result is looked at, so the failing path doesn't leak it.
    g_object_unref(p);
    if (!encoded) {
        // The message is copied before g_clear_error frees the text it points to.
        std::string text = error != nullptr ? error->message : "can't encode the icon";
        g_clear_error(&error);
        return std::unexpected(std::move(text));
    }
    // The span only borrows GLib's buffer, so g_free has to wait until the file is written.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(png), size);
    // The address tells live trays apart and stays put because the table holds each tray by
    // unique_ptr; the serial tells one tray's icons apart. For a tray at address 4096 whose serial
    // is 0, the name is "page-tray-4096-1.png", then "page-tray-4096-2.png".
    const std::string name = "page-tray-" +
                             std::to_string(reinterpret_cast<std::uintptr_t>(&tray)) + "-" +
                             std::to_string(++tray.icon_serial) + ".png";
    const auto written = write_icon_file(icon_dirs(shell, tray), name, bytes, passed_over);
    g_free(png);
    if (!written) return std::unexpected(std::string("no folder takes the tray icon"));
    app_indicator_set_icon_full(tray.indicator, written->c_str(), "Lumra");
    return {};
}

// Gives a bare pointer into the resource table, which keeps ownership: it is good only until that
// tray is erased.
std::expected<TrayIcon*, CommandAnswer> tray_arg(CommandRequest& req) {
    auto tray = resource_arg(req, resources().trays, "The tray resource is not open");
    if (!tray) return std::unexpected(std::move(tray.error()));
    return (*tray)->get();
}

// Tray ids go into the indicator's bus path, which takes letters, digits and "_" only.
std::string bus_safe(std::string_view text) {
    std::string out;
    // The cast matters because isalnum is undefined for negative values, which bytes above 127
    // have where char is signed. Replacement goes byte by byte, so the length is kept.
    for (char c : text)
        out.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    return out;
}

// Arguments are checked before the indicator is created, and the tray enters the table only once
// its icon is shown, so a failed call never leaves a listed tray behind.
CommandAnswer tray_new(GtkShell& shell, CommandRequest& req) {
    const Json& a = args_of(req);
    const Json o =
        a.contains("options") && a["options"].is_object() ? a["options"] : Json::object();
    // The resource id is taken this early because it doubles as the tray's id when the page names
    // none: resource 7 becomes tray "7".
    const auto rid = services::next_resource_id();
    auto tray = std::make_unique<TrayIcon>();
    tray->id =
        o.contains("id") && o["id"].is_string() ? o["id"].get<std::string>() : std::to_string(rid);
    // The table is keyed by resource id and can't keep tray ids unique by itself. Lookup by id
    // returns the first match and so relies on this check, which covers default ids too.
    for (const auto& [other_rid, other] : resources().trays)
        if (other->id == tray->id)
            return error_answer("A tray icon with id `" + tray->id + "` already exists");
    if (o.contains("tempDirPath") && o["tempDirPath"].is_string()) {
        std::filesystem::path dir(o["tempDirPath"].get<std::string>());
        if (!dir.is_absolute())
            return error_answer(bad(req, "tempDirPath", "expected an absolute path"));
        tray->icon_dir = dir;
    }
    // Left empty when the options have no icon, which makes show_icon fall back to the built-in
    // one.
    std::optional<Image> icon;
    if (o.contains("icon")) {
        auto image = image_arg(o["icon"]);
        if (!image) return error_answer(std::move(image.error()));
        icon = std::move(*image);
    }
    if (o.contains("menu") && !o["menu"].is_null()) {
        auto m = open_menu_ref(o["menu"]);
        if (!m) return m.error();
        tray->menu_rid = *m;
    }
    // The identifier "com.example.app" with tray id "main" gives "com_example_app_tray_main".
    const std::string bus_id = bus_safe(shell.context().config.identifier + "_tray_" + tray->id);
    // The icon name is empty for now: show_icon sets the real one, and needs the indicator to
    // exist first.
    tray->indicator =
        app_indicator_new(bus_id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (tray->indicator == nullptr) return error_answer("can't create the tray icon");
    if (auto r = show_icon(shell, *tray, icon); !r) return error_answer(std::move(r.error()));
    // A tooltip or title that is not a string is skipped without an error.
    if (o.contains("tooltip") && o["tooltip"].is_string())
        app_indicator_set_title(tray->indicator, o["tooltip"].get<std::string>().c_str());
    if (o.contains("title") && o["title"].is_string())
        app_indicator_set_label(tray->indicator, o["title"].get<std::string>().c_str(), nullptr);
    // A new indicator starts out passive, that is hidden, so it appears only now that its icon and
    // texts are set.
    app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
    // Copied because the move into the table leaves `tray` null, while the answer still needs the
    // id.
    const std::string id = tray->id;
    resources().trays.emplace(rid, std::move(tray));
    refresh(shell);
    return shell::JsonAnswer{made(rid, id)};
}

CommandAnswer tray_get_by_id(GtkShell&, CommandRequest& req) {
    auto id = shell::arg<std::string>(req, "id");
    if (!id) return id.error();
    for (const auto& [rid, tray] : resources().trays)
        if (tray->id == *id) return json_answer(rid);
    return null_answer();
}

CommandAnswer tray_remove_by_id(GtkShell&, CommandRequest& req) {
    auto id = shell::arg<std::string>(req, "id");
    if (!id) return id.error();
    // Erasing the entry destroys the tray it owns. An id that matches nothing is not an error; the
    // answer is null either way.
    std::erase_if(resources().trays, [&](const auto& entry) { return entry.second->id == *id; });
    return null_answer();
}

CommandAnswer tray_set_icon(GtkShell& shell, CommandRequest& req) {
    auto tray = tray_arg(req);
    if (!tray) return tray.error();
    auto image = icon_arg(req);
    if (!image) return image.error();
    // An empty image brings back the built-in icon.
    if (auto r = show_icon(shell, **tray, *image); !r) return error_answer(std::move(r.error()));
    return null_answer();
}

CommandAnswer tray_set_menu(GtkShell& shell, CommandRequest& req) {
    auto tray = tray_arg(req);
    if (!tray) return tray.error();
    const Json& a = args_of(req);
    const Json m = arg_or_null(a, "menu");
    if (m.is_null()) {
        (*tray)->menu_rid.reset();
    } else {
        auto ref = open_menu_ref(m);
        // Returns before `menu_rid` is written, so a bad reference leaves the tray with the menu
        // it had.
        if (!ref) return ref.error();
        (*tray)->menu_rid = *ref;
    }
    refresh(shell);
    return null_answer();
}

// The indicator has no tooltip of its own: tray hosts show its title when the pointer rests
// on it, so the tooltip goes there, and the title beside the icon is the indicator's label.
CommandAnswer tray_set_tooltip(GtkShell&, CommandRequest& req) {
    // A null text clears the tooltip by setting an empty title.
    return write_arg<std::optional<std::string>>(
        req, tray_arg, "tooltip", [](TrayIcon& tray, std::optional<std::string> text) {
            app_indicator_set_title(tray.indicator, text.value_or("").c_str());
        });
}

CommandAnswer tray_set_title(GtkShell&, CommandRequest& req) {
    return write_arg<std::optional<std::string>>(
        req, tray_arg, "title", [](TrayIcon& tray, std::optional<std::string> text) {
            // The last argument is a width hint for the label; null gives none.
            app_indicator_set_label(tray.indicator, text.value_or("").c_str(), nullptr);
        });
}

CommandAnswer tray_set_visible(GtkShell&, CommandRequest& req) {
    return write_arg<bool>(req, tray_arg, "visible", [](TrayIcon& tray, bool visible) {
        // Passive hides the indicator without destroying it, so its icon and texts are still there
        // when it is made visible again.
        app_indicator_set_status(tray.indicator, visible ? APP_INDICATOR_STATUS_ACTIVE
                                                         : APP_INDICATOR_STATUS_PASSIVE);
    });
}

// Affects only icons written later; the one on display keeps its file. A null path goes back to
// the shared folders.
CommandAnswer tray_set_temp_dir_path(GtkShell&, CommandRequest& req) {
    auto tray = tray_arg(req);
    if (!tray) return tray.error();
    auto path = shell::arg<std::optional<std::string>>(req, "path");
    if (!path) return path.error();
    // A NUL inside the text is refused because system calls stop reading there and would use a
    // shorter path than the one checked.
    if (*path &&
        (!std::filesystem::path(**path).is_absolute() || (*path)->find('\0') != std::string::npos))
        return error_answer(bad(req, "path", "expected an absolute path"));
    (*tray)->icon_dir = *path ? std::optional<std::filesystem::path>(**path) : std::nullopt;
    return null_answer();
}

// Template icons (drawn in the menu bar's own colour) exist on macOS only; here the icon is
// shown as it is drawn.
CommandAnswer tray_set_icon_as_template(GtkShell&, CommandRequest& req) {
    // The tray is still looked up, so that a closed one is reported as an error.
    auto tray = tray_arg(req);
    if (!tray) return tray.error();
    return null_answer();
}

CommandAnswer tray_set_icon_with_as_template(GtkShell& shell, CommandRequest& req) {
    return tray_set_icon(shell, req);
}

// The tray host opens the indicator's menu on a click; it cannot be told otherwise.
CommandAnswer tray_set_show_menu_on_left_click(GtkShell&, CommandRequest& req) {
    auto tray = tray_arg(req);
    if (!tray) return tray.error();
    auto on_left = shell::arg<bool>(req, "onLeft");
    if (!on_left) return on_left.error();
    // Asking for true succeeds because it is what already happens; false is refused so the page
    // learns that it has no effect.
    if (!*on_left) return error_answer("The desktop's tray host always opens the menu on a click");
    return null_answer();
}

} // namespace

const CommandTable& tray_commands() {
    // Built once, on the first call, and kept until the program ends, so callers may hold on to
    // the reference.
    static const CommandTable table{
        {"plugin:tray|get_by_id", tray_get_by_id},
        {"plugin:tray|new", tray_new},
        {"plugin:tray|remove_by_id", tray_remove_by_id},
        {"plugin:tray|set_icon", tray_set_icon},
        {"plugin:tray|set_icon_as_template", tray_set_icon_as_template},
        {"plugin:tray|set_icon_with_as_template", tray_set_icon_with_as_template},
        {"plugin:tray|set_menu", tray_set_menu},
        {"plugin:tray|set_show_menu_on_left_click", tray_set_show_menu_on_left_click},
        {"plugin:tray|set_temp_dir_path", tray_set_temp_dir_path},
        {"plugin:tray|set_title", tray_set_title},
        {"plugin:tray|set_tooltip", tray_set_tooltip},
        {"plugin:tray|set_visible", tray_set_visible},
    };
    return table;
}

} // namespace lumra::platform::page_resources
