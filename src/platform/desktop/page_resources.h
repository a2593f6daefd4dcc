// The tables behind the resource commands (menus, trays and images the interface makes) and
// what the three kinds share. Each resource has an id (rid) from the services' counter, so that
// "plugin:resources|close" can tell them from stores and updates. Everything here runs on the
// main thread, inside the channel's request handler, so the tables need no lock.
#pragma once

#include <libayatana-appindicator/app-indicator.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/gtk_shell.h"
#include "shell/menu_model.h"

namespace lumra::platform::page_resources {

using Json = core::json::Value;

enum class NodeKind { menu, submenu, item, check, icon, predefined };

struct Node {
    NodeKind kind = NodeKind::item;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::optional<std::string> accelerator;
    // Predefined items: the standard kind; nothing for kinds that only exist on macOS, which
    // are kept (so that items() lists them) but never shown.
    std::optional<shell::MenuItemKind> standard;
    std::vector<std::uint64_t> children; // menus and submenus
    std::optional<std::uint64_t> icon;   // an image rid
};

struct Image {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct TrayIcon {
    std::string id;
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr; // what the indicator exports; rebuilt when its model changes
    std::optional<std::uint64_t> menu_rid;
    std::optional<std::filesystem::path> icon_dir; // set_temp_dir_path
    std::uint64_t icon_serial = 0;
    ~TrayIcon() {
        if (indicator != nullptr) g_object_unref(indicator);
        if (menu != nullptr) g_object_unref(menu);
    }
};

struct Resources {
    std::map<std::uint64_t, Node> nodes;
    std::map<std::uint64_t, Image> images;
    std::map<std::uint64_t, std::unique_ptr<TrayIcon>> trays;
    std::optional<std::uint64_t> app_menu;
    std::map<std::string, std::uint64_t, std::less<>> window_menus;
};

constexpr std::uint32_t kMaxImageSide = 16384;
constexpr std::uint64_t kMaxImagePixels = std::uint64_t{1} << 26;
constexpr int kMaxMenuDepth = 16;

// The tables, made on first use and never destroyed: indicators and widgets must not be
// released after the toolkit is gone.
Resources& resources();

// ---- arguments ----

// The JSON argument object (an empty one for anything else).
const Json& args_of(const shell::CommandRequest& req);
// The argument-error text for `key`.
std::string bad(const shell::CommandRequest& req, std::string_view key, std::string_view reason);
std::expected<std::uint64_t, std::string> rid_arg(const shell::CommandRequest& req,
                                                  std::string_view key = "rid");
// A reference to a resource: its rid, [rid, kind] as the commands answer them, or {rid}.
std::optional<std::uint64_t> ref_of(const Json& v);
// A JSON array of byte values.
std::expected<std::vector<std::uint8_t>, std::string> bytes_of(const Json& v);
// The answer of the commands that make a resource: [rid, id].
std::string made(std::uint64_t rid, std::string_view id);

// ---- shared between the kinds ----

// An image argument: a rid, an array of encoded bytes, or a path; null is no image.
std::expected<std::optional<Image>, std::string> image_arg(const Json& v);
std::uint64_t add_image(Image image);
// A pixbuf over a copy of the image's pixels; the caller owns it.
GdkPixbuf* pixbuf_of(const Image& image);

Node* node(std::uint64_t rid);
GtkWidget* build_menu(GtkShell& shell, GtkWindow* window, GtkAccelGroup* group, const Node& n,
                      int depth);
// The menu bars and tray menus follow their model: rebuilt after every change.
void refresh(GtkShell& shell);

using Handler = shell::CommandAnswer (*)(GtkShell&, shell::CommandRequest&);
using CommandTable = std::map<std::string_view, Handler>;

const CommandTable& image_commands();
const CommandTable& menu_commands();
const CommandTable& tray_commands();

} // namespace lumra::platform::page_resources
