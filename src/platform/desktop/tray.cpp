#include "platform/desktop/tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <cctype>

#include "core/files.h"
#include "platform/desktop/gtk_shell.h"
#include "shell/tray_model.h"

namespace lumra::platform {

namespace {

constexpr const char* kIconName = "com.lumra.desktop-tray";

struct ItemData {
    Tray* tray;
    std::string id;
};

// The PNG checked to decode as the 512 x 512 image with alpha it is meant to be.
std::expected<void, std::string> check_icon(std::span<const std::uint8_t> png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) return std::unexpected(std::string("no PNG decoder for the tray icon"));
    GError* error = nullptr;
    const bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) &&
                         gdk_pixbuf_loader_close(loader, &error);
    std::string problem;
    if (!written) {
        problem = error != nullptr ? error->message : "unreadable PNG";
        g_clear_error(&error);
    } else {
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf == nullptr || gdk_pixbuf_get_width(pixbuf) != 512 || gdk_pixbuf_get_height(pixbuf) != 512 ||
            !gdk_pixbuf_get_has_alpha(pixbuf))
            problem = "the tray icon is not a 512 x 512 RGBA image";
    }
    g_object_unref(loader);
    if (!problem.empty()) return std::unexpected("can't decode the tray icon: " + problem);
    return {};
}

}  // namespace

std::vector<std::filesystem::path> tray_icon_dirs(GtkShell& shell) {
    std::vector<std::filesystem::path> dirs;
    if (auto dir = shell.cache_dir()) dirs.push_back(*dir / "tray");
    if (auto dir = core::private_temp_dir("tray")) dirs.push_back(*dir);
    return dirs;
}

std::optional<std::filesystem::path> write_icon_file(const std::vector<std::filesystem::path>& dirs,
                                                     std::string_view name,
                                                     std::span<const std::uint8_t> png,
                                                     std::string& passed_over) {
    // The indicator service loads icons from a file. The first folder that takes the file
    // wins; an unusable folder (no home, a file in its place) is passed over.
    passed_over.clear();
    for (const auto& dir : dirs) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        const auto file = dir / name;
        if (!ec && core::write_cache_file(file, png)) return file;
        if (!passed_over.empty()) passed_over += "; ";
        passed_over += core::path_to_text(dir) + ": " + (ec ? ec.message() : std::string("can't write the file"));
    }
    if (passed_over.empty()) passed_over = "no folder to put it in";
    return std::nullopt;
}

std::expected<std::optional<std::filesystem::path>, std::string>
write_tray_icon(const std::vector<std::filesystem::path>& icon_dirs, std::string& passed_over) {
    auto png = tray_icon_png();
    if (auto r = check_icon(png); !r) return std::unexpected(r.error());
    return write_icon_file(icon_dirs, std::string(kIconName) + ".png", png, passed_over);
}

std::expected<std::unique_ptr<Tray>, std::string> Tray::build(GtkShell& shell, const std::filesystem::path& icon_file) {
    std::unique_ptr<Tray> tray(new Tray(shell));
    GtkWidget* open_item = nullptr;
    tray->menu_ = gtk_menu_new();
    g_object_ref_sink(tray->menu_);
    for (const auto& item : shell::tray_items()) {
        const std::string label(item.label);
        GtkWidget* widget = gtk_menu_item_new_with_label(label.c_str());
        auto* data = new ItemData{tray.get(), std::string(item.id)};
        g_signal_connect_data(
            widget, "activate",
            G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
                auto* d = static_cast<ItemData*>(p);
                d->tray->activated(d->id);
            }),
            data, [](gpointer p, GClosure*) { delete static_cast<ItemData*>(p); }, GConnectFlags{});
        gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), widget);
        if (item.id == shell::kTrayOpenItem) open_item = widget;
    }
    gtk_widget_show_all(tray->menu_);

    // By full path rather than name and theme folder: where no StatusNotifier host runs, the
    // indicator falls back to a status icon, and that fallback crashed now and then resolving
    // a name in a folder.
    const std::string file = icon_file.string();
    AppIndicator* indicator =
        app_indicator_new(shell.context().config.identifier.c_str(), file.c_str(),
                          APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator == nullptr) return std::unexpected(std::string("can't create the tray icon"));
    tray->indicator_ = indicator;
    app_indicator_set_title(indicator, std::string(shell::kTrayTooltip).c_str());
    app_indicator_set_menu(indicator, GTK_MENU(tray->menu_));
    // Indicators report no clicks on the icon, only a secondary activation (the middle
    // button), which they deliver by activating a chosen menu item. "Open" is that item; a
    // filter on the bus marks the activation that a middle click causes, so that it toggles
    // the window as a click on the icon does, while "Open" chosen from the menu still opens.
    if (open_item != nullptr) {
        app_indicator_set_secondary_activate_target(indicator, open_item);
        if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            // The filter runs on the bus's own thread and may run once more after it is
            // removed, so it holds its own share of the mark.
            struct Watch {
                std::string path;
                std::shared_ptr<std::atomic<std::int64_t>> mark;
            };
            std::string path = "/org/ayatana/NotificationItem/";
            for (char c : shell.context().config.identifier)
                path.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
            tray->bus_ = bus;
            tray->filter_ = g_dbus_connection_add_filter(
                bus,
                [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer p) -> GDBusMessage* {
                    const auto* watch = static_cast<const Watch*>(p);
                    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
                        g_strcmp0(g_dbus_message_get_member(message), "SecondaryActivate") == 0 &&
                        g_strcmp0(g_dbus_message_get_interface(message), "org.kde.StatusNotifierItem") == 0 &&
                        g_strcmp0(g_dbus_message_get_path(message), watch->path.c_str()) == 0)
                        watch->mark->store(g_get_monotonic_time());
                    return message;
                },
                new Watch{std::move(path), tray->secondary_at_},
                [](gpointer p) { delete static_cast<Watch*>(p); });
        }
    }
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return tray;
}

void Tray::activated(std::string_view id) {
    // The activation follows its middle click at once; a mark older than a second belongs
    // to a click whose activation never came.
    const std::int64_t at = secondary_at_->exchange(0);
    const bool secondary = at != 0 && g_get_monotonic_time() - at < G_USEC_PER_SEC;
    if (secondary && id == shell::kTrayOpenItem) {
        click();
    } else {
        choose(id);
    }
}

Tray::~Tray() {
    if (bus_ != nullptr) {
        g_dbus_connection_remove_filter(bus_, filter_);
        g_object_unref(bus_);
    }
    if (indicator_ != nullptr) g_object_unref(indicator_);
    if (menu_ != nullptr) g_object_unref(menu_);
}

void Tray::choose(std::string_view id) { shell::on_tray_menu_event(shell_, shell_, id); }

void Tray::click() {
    // An indicator reports one activation per click, so it is delivered as the release only.
    shell::on_tray_icon_event(shell_, shell_, {shell::TrayIconEventKind::click, shell::ButtonState::released});
}

}  // namespace lumra::platform
