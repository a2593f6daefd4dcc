// The shell's resource commands: menus the interface builds (popped up as context menus, set
// as a window's menu bar, given to a tray icon), tray icons of its own, and images made from
// pixels, encoded bytes or a file. Each resource has an id (rid) from the services' counter, so
// that "plugin:resources|close" can tell them from stores and updates. Everything here runs on
// the main thread, inside the channel's request handler, so the tables need no lock.
#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <variant>

#include "core/files.h"
#include "core/numeric.h"
#include "platform/desktop/gtk_shell.h"
#include "platform/desktop/tray.h"
#include "platform/services/resource_ids.h"
#include "shell/dispatcher.h"
#include "shell/menu_model.h"

namespace lumra::platform {

namespace {

using Json = core::json::Value;
using shell::CommandAnswer;
using shell::CommandRequest;
using shell::error_answer;
using shell::json_answer;
using shell::null_answer;

// ---- the resources ----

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
    std::vector<std::uint64_t> children;  // menus and submenus
    std::optional<std::uint64_t> icon;     // an image rid
};

struct Image {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct TrayIcon {
    std::string id;
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;  // what the indicator exports; rebuilt when its model changes
    std::optional<std::uint64_t> menu_rid;
    std::optional<std::filesystem::path> icon_dir;  // set_temp_dir_path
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

// Never destroyed: its indicators and widgets must not be released after the toolkit is gone.
Resources& resources() {
    static auto* r = new Resources;
    return *r;
}

constexpr std::uint32_t kMaxImageSide = 16384;
constexpr std::uint64_t kMaxImagePixels = std::uint64_t{1} << 26;
constexpr int kMaxMenuDepth = 16;

const char* kind_name(NodeKind k) {
    switch (k) {
    case NodeKind::menu: return "Menu";
    case NodeKind::submenu: return "Submenu";
    case NodeKind::item: return "MenuItem";
    case NodeKind::check: return "Check";
    case NodeKind::icon: return "Icon";
    case NodeKind::predefined: return "Predefined";
    }
    return "MenuItem";
}

std::optional<NodeKind> kind_from(std::string_view s) {
    for (auto k : {NodeKind::menu, NodeKind::submenu, NodeKind::item, NodeKind::check, NodeKind::icon,
                   NodeKind::predefined})
        if (s == kind_name(k)) return k;
    return std::nullopt;
}

// Predefined kinds by name; those that only mean something on macOS map to nothing.
std::optional<std::optional<shell::MenuItemKind>> standard_from(std::string_view s) {
    using K = shell::MenuItemKind;
    static const std::map<std::string_view, std::optional<K>> kinds{
        {"Separator", K::separator}, {"Copy", K::copy},           {"Cut", K::cut},
        {"Paste", K::paste},         {"SelectAll", K::select_all}, {"Undo", K::undo},
        {"Redo", K::redo},           {"Minimize", K::minimize},   {"Maximize", K::maximize},
        {"Fullscreen", K::fullscreen}, {"CloseWindow", K::close_window}, {"Quit", K::quit},
        {"About", K::about},         {"Hide", std::nullopt},      {"HideOthers", std::nullopt},
        {"ShowAll", std::nullopt},   {"Services", std::nullopt},  {"BringAllToFront", std::nullopt}};
    auto it = kinds.find(s);
    if (it == kinds.end()) return std::nullopt;
    return it->second;
}

// ---- arguments ----

const Json& args_of(const CommandRequest& req) {
    static const Json kEmpty = Json::object();
    const auto* j = std::get_if<Json>(&req.payload);
    return j != nullptr && j->is_object() ? *j : kEmpty;
}

std::string bad(const CommandRequest& req, std::string_view key, std::string_view reason) {
    return shell::argument_error(req.command, key, reason);
}

std::expected<std::uint64_t, std::string> rid_arg(const CommandRequest& req, std::string_view key = "rid") {
    const Json& a = args_of(req);
    auto it = a.find(key);
    if (it == a.end() || !it->is_number_unsigned())
        return std::unexpected(bad(req, key, "expected a resource id"));
    return it->get<std::uint64_t>();
}

// A reference to a menu resource: its rid, or [rid, kind] as the menu commands answer them.
std::optional<std::uint64_t> ref_of(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_array() && !v.empty() && v[0].is_number_unsigned()) return v[0].get<std::uint64_t>();
    if (v.is_object() && v.contains("rid") && v["rid"].is_number_unsigned()) return v["rid"].get<std::uint64_t>();
    return std::nullopt;
}

std::expected<std::vector<std::uint8_t>, std::string> bytes_of(const Json& v) {
    if (!v.is_array()) return std::unexpected(std::string("expected an array of bytes"));
    std::vector<std::uint8_t> out;
    out.reserve(v.size());
    for (const auto& b : v) {
        if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
            return std::unexpected(std::string("expected an array of bytes (0-255)"));
        out.push_back(static_cast<std::uint8_t>(b.get<std::int64_t>()));
    }
    return out;
}

// ---- images ----

std::expected<Image, std::string> decode_image(std::span<const std::uint8_t> bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // Dimensions are known before any pixels are allocated; a picture too large to be an
    // icon is shrunk to nothing there and refused below.
    bool too_large = false;
    g_signal_connect(loader, "size-prepared",
                     G_CALLBACK(+[](GdkPixbufLoader* l, gint w, gint h, gpointer flag) {
                         if (w <= 0 || h <= 0 || static_cast<std::uint32_t>(w) > kMaxImageSide ||
                             static_cast<std::uint32_t>(h) > kMaxImageSide ||
                             std::uint64_t(w) * std::uint64_t(h) > kMaxImagePixels) {
                             *static_cast<bool*>(flag) = true;
                             gdk_pixbuf_loader_set_size(l, 1, 1);
                         }
                     }),
                     &too_large);
    GError* error = nullptr;
    const bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) &&
                    gdk_pixbuf_loader_close(loader, error == nullptr ? &error : nullptr);
    std::string problem;
    if (!ok) {
        problem = error != nullptr ? error->message : "not an image";
        g_clear_error(&error);
        // A loader must be closed before it goes, also after a failed write.
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    Image out;
    if (ok && too_large) problem = "the image is larger than 16384 pixels a side or 64 megapixels";
    if (ok && !too_large && pixbuf == nullptr) problem = "not an image";
    if (problem.empty()) {
        GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
        out.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
        out.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
        const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba));
        const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
        const std::size_t row = std::size_t{out.width} * 4;
        out.rgba.resize(row * out.height);
        for (std::uint32_t y = 0; y < out.height; ++y)
            std::copy_n(pixels + y * stride, row, out.rgba.data() + y * row);
        g_object_unref(rgba);
    }
    g_object_unref(loader);
    if (!problem.empty()) return std::unexpected("Could not decode the image: " + problem);
    return out;
}

// A pixbuf over a copy of the image's pixels.
GdkPixbuf* pixbuf_of(const Image& image) {
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* p = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                             static_cast<int>(image.height), static_cast<int>(image.width * 4));
    g_bytes_unref(bytes);
    return p;
}

// An image argument: a rid, an array of encoded bytes, or a path; null is no image.
std::expected<std::optional<Image>, std::string> image_arg(const Json& v) {
    if (v.is_null()) return std::optional<Image>{};
    if (v.is_number_unsigned()) {
        auto& all = resources().images;
        auto it = all.find(v.get<std::uint64_t>());
        if (it == all.end()) return std::unexpected(std::string("The image resource is not open"));
        return std::optional<Image>{it->second};
    }
    if (v.is_array()) {
        auto bytes = bytes_of(v);
        if (!bytes) return std::unexpected(bytes.error());
        auto image = decode_image(*bytes);
        if (!image) return std::unexpected(image.error());
        return std::optional<Image>{std::move(*image)};
    }
    if (v.is_string()) {
        const auto& text = v.get_ref<const std::string&>();
        if (text.find('\0') != std::string::npos) return std::unexpected(std::string("The path holds a NUL byte"));
        // An image file larger than this is no icon; it is not read into memory at all.
        constexpr std::uintmax_t kMaxImageFile = std::uintmax_t{64} << 20;
        std::error_code ec;
        if (const auto size = std::filesystem::file_size(text, ec); !ec && size > kMaxImageFile)
            return std::unexpected("Could not read the image '" + text + "': the file is larger than 64 MiB");
        auto bytes = core::read_whole_file(text);
        if (!bytes) return std::unexpected("Could not read the image '" + text + "': " + bytes.error());
        auto image = decode_image(*bytes);
        if (!image) return std::unexpected(image.error());
        return std::optional<Image>{std::move(*image)};
    }
    return std::unexpected(std::string("expected an image: a resource id, bytes or a path"));
}

std::uint64_t add_image(Image image) {
    const auto rid = services::next_resource_id();
    resources().images.emplace(rid, std::move(image));
    return rid;
}

CommandAnswer image_new(GtkShell&, CommandRequest& req) {
    const Json& a = args_of(req);
    auto rgba = bytes_of(a.contains("rgba") ? a["rgba"] : Json());
    if (!rgba) return error_answer(bad(req, "rgba", rgba.error()));
    auto side = [&](const char* key) -> std::optional<std::uint32_t> {
        if (!a.contains(key) || !a[key].is_number_unsigned()) return std::nullopt;
        const auto v = a[key].get<std::uint64_t>();
        if (v == 0 || v > kMaxImageSide) return std::nullopt;
        return static_cast<std::uint32_t>(v);
    };
    auto width = side("width");
    if (!width) return error_answer(bad(req, "width", "expected a width from 1 to 16384"));
    auto height = side("height");
    if (!height) return error_answer(bad(req, "height", "expected a height from 1 to 16384"));
    if (rgba->size() != std::size_t{*width} * *height * 4)
        return error_answer("The pixels do not fill the image: " + std::to_string(rgba->size()) + " bytes for " +
                            std::to_string(*width) + " x " + std::to_string(*height) + " RGBA pixels");
    return json_answer(add_image(Image{std::move(*rgba), *width, *height}));
}

CommandAnswer image_from(GtkShell&, CommandRequest& req, const char* key) {
    const Json& a = args_of(req);
    if (!a.contains(key)) return error_answer(bad(req, key, std::string("missing required key ") + key));
    const Json& v = a[key];
    if (std::string_view(key) == "path" ? !v.is_string() : !v.is_array())
        return error_answer(bad(req, key, std::string_view(key) == "path" ? "expected a string" : "expected an array of bytes"));
    auto image = image_arg(v);
    if (!image) return error_answer(std::move(image.error()));
    return json_answer(add_image(std::move(**image)));
}

CommandAnswer image_from_bytes(GtkShell& s, CommandRequest& req) { return image_from(s, req, "bytes"); }
CommandAnswer image_from_path(GtkShell& s, CommandRequest& req) { return image_from(s, req, "path"); }

std::expected<const Image*, CommandAnswer> image_of(CommandRequest& req) {
    auto rid = rid_arg(req);
    if (!rid) return std::unexpected(error_answer(rid.error()));
    auto it = resources().images.find(*rid);
    if (it == resources().images.end()) return std::unexpected(error_answer("The image resource is not open"));
    return &it->second;
}

CommandAnswer image_rgba(GtkShell&, CommandRequest& req) {
    auto image = image_of(req);
    if (!image) return image.error();
    return shell::RawAnswer{core::Bytes((*image)->rgba.begin(), (*image)->rgba.end())};
}

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
constexpr auto json_fields(std::type_identity<ImageSize>) {
    return std::tuple{core::json::field("width", &ImageSize::width), core::json::field("height", &ImageSize::height)};
}

CommandAnswer image_size(GtkShell&, CommandRequest& req) {
    auto image = image_of(req);
    if (!image) return image.error();
    return json_answer(ImageSize{(*image)->width, (*image)->height});
}

// ---- menus: the model ----

struct ItemRef {
    std::uint64_t rid = 0;
    std::string id;
    std::string kind;
};
constexpr auto json_fields(std::type_identity<ItemRef>) {
    return std::tuple{core::json::field("rid", &ItemRef::rid), core::json::field("id", &ItemRef::id),
                      core::json::field("kind", &ItemRef::kind)};
}

ItemRef ref_to(std::uint64_t rid) {
    const Node& n = resources().nodes.at(rid);
    return {rid, n.id, kind_name(n.kind)};
}

Node* node(std::uint64_t rid) {
    auto it = resources().nodes.find(rid);
    return it == resources().nodes.end() ? nullptr : &it->second;
}

bool has_children(NodeKind k) { return k == NodeKind::menu || k == NodeKind::submenu; }

// True when `inner` is `outer` or lies anywhere below it: adding `outer` under `inner` would
// make a loop.
bool contains(std::uint64_t outer, std::uint64_t inner, int depth = 0) {
    if (outer == inner) return true;
    const Node* n = node(outer);
    if (n == nullptr || depth > kMaxMenuDepth) return false;
    return std::ranges::any_of(n->children, [&](std::uint64_t c) { return contains(c, inner, depth + 1); });
}

std::expected<std::uint64_t, std::string> make_node(const Json& options, std::optional<NodeKind> kind, int depth);

// The children listed in `items`: references to existing items or descriptions of new ones.
std::expected<std::vector<std::uint64_t>, std::string> make_children(const Json& items, int depth) {
    std::vector<std::uint64_t> out;
    if (items.is_null()) return out;
    if (!items.is_array()) return std::unexpected(std::string("`items` must be an array"));
    for (const auto& item : items) {
        if (auto r = ref_of(item); r && !item.is_object()) {
            if (node(*r) == nullptr) return std::unexpected(std::string("The menu item resource is not open"));
            out.push_back(*r);
            continue;
        }
        if (!item.is_object()) return std::unexpected(std::string("a menu item is a resource or an object"));
        auto made = make_node(item, std::nullopt, depth + 1);
        if (!made) return std::unexpected(made.error());
        out.push_back(*made);
    }
    return out;
}

std::expected<std::uint64_t, std::string> make_node(const Json& options, std::optional<NodeKind> kind, int depth) {
    if (depth > kMaxMenuDepth) return std::unexpected(std::string("the menu nests too deeply"));
    const Json o = options.is_object() ? options : Json::object();
    if (!kind) {
        kind = o.contains("item")     ? NodeKind::predefined
               : o.contains("items")  ? NodeKind::submenu
               : o.contains("checked") ? NodeKind::check
               : o.contains("icon")   ? NodeKind::icon
                                      : NodeKind::item;
    }
    Node n;
    n.kind = *kind;
    if (auto t = o.find("text"); t != o.end() && t->is_string()) n.text = t->get<std::string>();
    if (auto e = o.find("enabled"); e != o.end() && e->is_boolean()) n.enabled = e->get<bool>();
    if (auto c = o.find("checked"); c != o.end() && c->is_boolean()) n.checked = c->get<bool>();
    if (auto a = o.find("accelerator"); a != o.end() && a->is_string()) n.accelerator = a->get<std::string>();
    if (n.kind == NodeKind::predefined) {
        const Json& item = o.contains("item") ? o["item"] : Json();
        std::string name;
        if (item.is_string()) name = item.get<std::string>();
        if (item.is_object() && item.size() == 1) name = item.begin().key();
        auto standard = standard_from(name);
        if (!standard) return std::unexpected("unknown predefined menu item `" + name + "`");
        n.standard = *standard;
        if (n.text.empty() && *standard == shell::MenuItemKind::about) n.text = "About Lumra";
    }
    if (n.kind == NodeKind::icon && o.contains("icon")) {
        auto image = image_arg(o["icon"]);
        if (!image) return std::unexpected(image.error());
        if (*image) n.icon = add_image(std::move(**image));
    }
    if (has_children(n.kind)) {
        auto children = make_children(o.contains("items") ? o["items"] : Json(), depth);
        if (!children) return std::unexpected(children.error());
        n.children = std::move(*children);
    }
    const auto rid = services::next_resource_id();
    if (auto id = o.find("id"); id != o.end() && id->is_string()) {
        n.id = id->get<std::string>();
    } else {
        n.id = std::to_string(rid);
    }
    resources().nodes.emplace(rid, std::move(n));
    return rid;
}

// ---- menus: GTK widgets built from the model ----

void item_chosen(GtkShell& shell, std::uint64_t rid, GtkWidget* widget) {
    Node* n = node(rid);
    if (n == nullptr) return;
    if (n->kind == NodeKind::check && GTK_IS_CHECK_MENU_ITEM(widget))
        n->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget));
    const std::string id = n->id;
    // The page hears its own items by id; an id of the program's menu acts as that item does.
    shell.deliver_event(std::nullopt, "menu://chosen", core::json::to_json(id));
    shell::on_menu_event(shell, shell, id);
}

struct Chosen {
    GtkShell* shell;
    std::uint64_t rid;
};

GtkWidget* build_widget(GtkShell& shell, GtkWindow* window, GtkAccelGroup* group, std::uint64_t rid, int depth);

GtkWidget* build_menu(GtkShell& shell, GtkWindow* window, GtkAccelGroup* group, const Node& n, int depth) {
    GtkWidget* menu = gtk_menu_new();
    if (group != nullptr) gtk_menu_set_accel_group(GTK_MENU(menu), group);
    for (auto child : n.children)
        if (GtkWidget* w = build_widget(shell, window, group, child, depth + 1))
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    return menu;
}

GtkWidget* build_widget(GtkShell& shell, GtkWindow* window, GtkAccelGroup* group, std::uint64_t rid, int depth) {
    const Node* n = node(rid);
    if (n == nullptr || depth > kMaxMenuDepth) return nullptr;
    GtkWidget* w = nullptr;
    switch (n->kind) {
    case NodeKind::predefined:
        if (!n->standard) return nullptr;
        w = standard_menu_item(shell, window, group, *n->standard, n->text);
        break;
    case NodeKind::menu:
    case NodeKind::submenu:
        w = gtk_menu_item_new_with_label(n->text.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), build_menu(shell, window, group, *n, depth));
        break;
    case NodeKind::check:
        w = gtk_check_menu_item_new_with_label(n->text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), n->checked);
        break;
    case NodeKind::icon: {
        w = gtk_menu_item_new();
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        if (n->icon) {
            if (auto it = resources().images.find(*n->icon); it != resources().images.end()) {
                GdkPixbuf* p = pixbuf_of(it->second);
                GdkPixbuf* small = gdk_pixbuf_scale_simple(p, 16, 16, GDK_INTERP_BILINEAR);
                gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(small), FALSE, FALSE, 0);
                g_object_unref(small);
                g_object_unref(p);
            }
        }
        gtk_box_pack_start(GTK_BOX(box), gtk_label_new(n->text.c_str()), FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(w), box);
        break;
    }
    case NodeKind::item: w = gtk_menu_item_new_with_label(n->text.c_str()); break;
    }
    if (w == nullptr) return nullptr;
    gtk_widget_set_sensitive(w, n->enabled);
    const bool chooses = n->kind == NodeKind::item || n->kind == NodeKind::check || n->kind == NodeKind::icon;
    if (chooses) {
        if (group != nullptr && n->accelerator) {
            guint key = 0;
            GdkModifierType mods{};
            gtk_accelerator_parse(shell::gtk_accelerator(*n->accelerator).c_str(), &key, &mods);
            if (key != 0) gtk_widget_add_accelerator(w, "activate", group, key, mods, GTK_ACCEL_VISIBLE);
        }
        g_signal_connect_data(
            w, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer p) {
                auto* c = static_cast<Chosen*>(p);
                item_chosen(*c->shell, c->rid, GTK_WIDGET(item));
            }),
            new Chosen{&shell, rid}, [](gpointer p, GClosure*) { delete static_cast<Chosen*>(p); }, GConnectFlags{});
    }
    gtk_widget_show_all(w);
    return w;
}

}  // namespace

bool attach_page_menu_bar(GtkShell& shell, GtkShell::Window& window) {
    auto& r = resources();
    auto* w = &window;
    auto it = r.window_menus.find(w->label);
    std::optional<std::uint64_t> rid = it != r.window_menus.end() ? std::optional(it->second) : r.app_menu;
    if (!rid) return false;
    const Node* n = node(*rid);
    if (n == nullptr) return false;
    if (w->menu_bar != nullptr) gtk_widget_destroy(w->menu_bar);
    constexpr const char* kGroup = "lumra-page-menu-accels";
    if (auto* old = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(w->window), kGroup)))
        gtk_window_remove_accel_group(w->window, old);
    GtkAccelGroup* group = gtk_accel_group_new();
    gtk_window_add_accel_group(w->window, group);
    g_object_set_data(G_OBJECT(w->window), kGroup, group);
    GtkWidget* bar = gtk_menu_bar_new();
    for (auto child : n->children)
        if (GtkWidget* item = build_widget(shell, w->window, group, child, 1))
            gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
    g_object_unref(group);
    gtk_box_pack_start(GTK_BOX(w->box), bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);
    w->menu_bar = bar;
    return true;
}

namespace {

// The menu bars and tray menus follow their model: rebuilt after every change.
void refresh(GtkShell& shell) {
    auto& r = resources();
    for (auto& w : shell.windows()) (void)attach_page_menu_bar(shell, *w);
    for (auto& [rid, tray] : r.trays) {
        GtkWidget* menu = nullptr;
        if (const Node* n = tray->menu_rid ? node(*tray->menu_rid) : nullptr) {
            auto* main = shell.find_window(shell::kMainWindow);
            menu = build_menu(shell, main != nullptr ? main->window : nullptr, nullptr, *n, 1);
        } else {
            menu = gtk_menu_new();
        }
        g_object_ref_sink(menu);
        gtk_widget_show_all(menu);
        app_indicator_set_menu(tray->indicator, GTK_MENU(menu));
        if (tray->menu != nullptr) g_object_unref(tray->menu);
        tray->menu = menu;
    }
}

// ---- menus: the commands ----

std::expected<Node*, CommandAnswer> node_arg(CommandRequest& req) {
    auto rid = rid_arg(req);
    if (!rid) return std::unexpected(error_answer(rid.error()));
    Node* n = node(*rid);
    if (n == nullptr) return std::unexpected(error_answer("The menu resource is not open"));
    return n;
}

std::string made(std::uint64_t rid, std::string_view id) {
    return "[" + std::to_string(rid) + "," + core::json::to_json(std::string(id)) + "]";
}

CommandAnswer menu_new(GtkShell&, CommandRequest& req) {
    const Json& a = args_of(req);
    auto kind = a.contains("kind") && a["kind"].is_string() ? kind_from(a["kind"].get<std::string>()) : std::nullopt;
    if (!kind) return error_answer(bad(req, "kind", "expected one of Menu, Submenu, MenuItem, Check, Icon, Predefined"));
    auto rid = make_node(a.contains("options") ? a["options"] : Json(), kind, 0);
    if (!rid) return error_answer(std::move(rid.error()));
    return shell::JsonAnswer{made(*rid, node(*rid)->id)};
}

// The program's own application menu as a menu resource: its items carry the program's ids, so
// choosing one acts as the menu bar's item does.
CommandAnswer menu_create_default(GtkShell&, CommandRequest&) {
    Json items = Json::array();
    for (const auto& sub : shell::app_menu()) {
        Json children = Json::array();
        for (const auto& m : sub.items) {
            using K = shell::MenuItemKind;
            static const std::map<K, const char*> names{
                {K::about, "About"},   {K::separator, "Separator"}, {K::quit, "Quit"},
                {K::close_window, "CloseWindow"}, {K::undo, "Undo"}, {K::redo, "Redo"},
                {K::cut, "Cut"},       {K::copy, "Copy"},           {K::paste, "Paste"},
                {K::select_all, "SelectAll"}, {K::fullscreen, "Fullscreen"}, {K::minimize, "Minimize"},
                {K::maximize, "Maximize"}};
            if (m.kind == K::custom) {
                Json item = {{"id", std::string(m.id)}, {"text", std::string(m.label)}};
                if (m.accelerator) item["accelerator"] = std::string(*m.accelerator);
                children.push_back(std::move(item));
            } else {
                children.push_back({{"item", names.at(m.kind)}});
            }
        }
        items.push_back({{"text", std::string(sub.title)}, {"items", std::move(children)}});
    }
    auto rid = make_node(Json{{"items", std::move(items)}}, NodeKind::menu, 0);
    if (!rid) return error_answer(std::move(rid.error()));
    return shell::JsonAnswer{made(*rid, node(*rid)->id)};
}

CommandAnswer menu_add(GtkShell& shell, CommandRequest& req, std::string_view where) {
    auto n = node_arg(req);
    if (!n) return n.error();
    const auto rid = *rid_arg(req);
    if (!has_children((*n)->kind)) return error_answer("Only a menu or a submenu holds items");
    const Json& a = args_of(req);
    Json items = a.contains("items") ? a["items"] : (a.contains("item") ? Json::array({a["item"]}) : Json());
    if (!items.is_array()) return error_answer(bad(req, "items", "expected an array of menu items"));
    std::vector<std::uint64_t> refs;
    for (const auto& i : items) {
        auto r = ref_of(i);
        if (!r || node(*r) == nullptr) return error_answer("The menu item resource is not open");
        if (contains(*r, rid)) return error_answer("A menu cannot hold itself");
        refs.push_back(*r);
    }
    auto& children = node(rid)->children;
    std::size_t at = where == "append" ? children.size() : 0;
    if (where == "insert") {
        if (!a.contains("position") || !a["position"].is_number_unsigned())
            return error_answer(bad(req, "position", "expected a position"));
        at = std::min<std::size_t>(a["position"].get<std::size_t>(), children.size());
    }
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(at), refs.begin(), refs.end());
    refresh(shell);
    return null_answer();
}

CommandAnswer menu_append(GtkShell& s, CommandRequest& r) { return menu_add(s, r, "append"); }
CommandAnswer menu_prepend(GtkShell& s, CommandRequest& r) { return menu_add(s, r, "prepend"); }
CommandAnswer menu_insert(GtkShell& s, CommandRequest& r) { return menu_add(s, r, "insert"); }

CommandAnswer menu_remove(GtkShell& shell, CommandRequest& req) {
    auto n = node_arg(req);
    if (!n) return n.error();
    const Json& a = args_of(req);
    auto item = a.contains("item") ? ref_of(a["item"]) : std::nullopt;
    if (!item) return error_answer(bad(req, "item", "expected a menu item"));
    auto& children = (*n)->children;
    auto it = std::ranges::find(children, *item);
    if (it == children.end()) return error_answer("The item is not in this menu");
    children.erase(it);
    refresh(shell);
    return null_answer();
}

CommandAnswer menu_remove_at(GtkShell& shell, CommandRequest& req) {
    auto n = node_arg(req);
    if (!n) return n.error();
    const Json& a = args_of(req);
    if (!a.contains("position") || !a["position"].is_number_unsigned())
        return error_answer(bad(req, "position", "expected a position"));
    auto& children = (*n)->children;
    const auto at = a["position"].get<std::size_t>();
    if (at >= children.size()) return null_answer();
    const auto removed = children[at];
    children.erase(children.begin() + static_cast<std::ptrdiff_t>(at));
    refresh(shell);
    return json_answer(ref_to(removed));
}

CommandAnswer menu_items(GtkShell&, CommandRequest& req) {
    auto n = node_arg(req);
    if (!n) return n.error();
    std::vector<ItemRef> out;
    for (auto c : (*n)->children)
        if (node(c) != nullptr) out.push_back(ref_to(c));
    return json_answer(out);
}

std::optional<std::uint64_t> find_by_id(const Node& n, std::string_view id, int depth) {
    if (depth > kMaxMenuDepth) return std::nullopt;
    for (auto c : n.children) {
        const Node* child = node(c);
        if (child == nullptr) continue;
        if (child->id == id) return c;
        if (auto below = find_by_id(*child, id, depth + 1)) return below;
    }
    return std::nullopt;
}

CommandAnswer menu_get(GtkShell&, CommandRequest& req) {
    auto n = node_arg(req);
    if (!n) return n.error();
    auto id = shell::arg<std::string>(req, "id");
    if (!id) return id.error();
    auto found = find_by_id(**n, *id, 0);
    return found ? json_answer(ref_to(*found)) : null_answer();
}

CommandAnswer menu_popup(GtkShell& shell, CommandRequest& req) {
    auto n = node_arg(req);
    if (!n) return n.error();
    auto label = shell::arg<std::optional<std::string>>(req, "window");
    if (!label) return label.error();
    auto* w = shell.find_window(label->value_or(req.window_label));
    if (w == nullptr) return error_answer("window not found");
    GtkWidget* menu = build_menu(shell, w->window, nullptr, **n, 0);
    gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(w->view), nullptr);
    // The item's "activate" comes after the menu closes; the menu goes once the loop is idle.
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer) {
                         g_idle_add([](gpointer p) -> gboolean {
                             gtk_widget_destroy(GTK_WIDGET(p));
                             return G_SOURCE_REMOVE;
                         }, m);
                     }),
                     nullptr);
    gtk_widget_show_all(menu);
    const Json& a = args_of(req);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->view));
    if (a.contains("at") && a["at"].is_object() && a["at"].contains("x") && a["at"].contains("y") &&
        a["at"]["x"].is_number() && a["at"]["y"].is_number() && gdk != nullptr) {
        const GdkRectangle at{core::saturate_cast<int>(a["at"]["x"].get<double>()),
                              core::saturate_cast<int>(a["at"]["y"].get<double>()), 1, 1};
        gtk_menu_popup_at_rect(GTK_MENU(menu), gdk, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    } else {
        gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
    }
    return null_answer();
}

CommandAnswer set_bar(GtkShell& shell, CommandRequest& req, bool app_wide) {
    auto n = node_arg(req);
    if (!n) return n.error();
    const auto rid = *rid_arg(req);
    if ((*n)->kind != NodeKind::menu) return error_answer("Only a menu can be a menu bar");
    auto& r = resources();
    std::optional<std::uint64_t> previous;
    if (app_wide) {
        previous = std::exchange(r.app_menu, rid);
    } else {
        auto label = shell::arg<std::optional<std::string>>(req, "window");
        if (!label) return label.error();
        const std::string name = label->value_or(req.window_label);
        if (shell.find_window(name) == nullptr) return error_answer("window not found");
        if (auto it = r.window_menus.find(name); it != r.window_menus.end()) previous = it->second;
        r.window_menus[name] = rid;
    }
    refresh(shell);
    if (!previous || node(*previous) == nullptr) return null_answer();
    return shell::JsonAnswer{made(*previous, node(*previous)->id)};
}

CommandAnswer menu_set_as_app_menu(GtkShell& s, CommandRequest& r) { return set_bar(s, r, true); }
CommandAnswer menu_set_as_window_menu(GtkShell& s, CommandRequest& r) { return set_bar(s, r, false); }

CommandAnswer mac_only(GtkShell&, CommandRequest& req) {
    return error_answer("Command " + req.command + " has no counterpart here: the help and window menus of "
                        "the macOS application exist on macOS only");
}

template <class Read>
CommandAnswer menu_read(CommandRequest& req, Read read) {
    auto n = node_arg(req);
    if (!n) return n.error();
    return read(**n);
}

template <class T, class Write>
CommandAnswer menu_write(GtkShell& shell, CommandRequest& req, const char* key, Write write) {
    auto n = node_arg(req);
    if (!n) return n.error();
    auto v = shell::arg<T>(req, key);
    if (!v) return v.error();
    write(**n, std::move(*v));
    refresh(shell);
    return null_answer();
}

CommandAnswer menu_text(GtkShell&, CommandRequest& req) {
    return menu_read(req, [](const Node& n) { return json_answer(n.text); });
}
CommandAnswer menu_set_text(GtkShell& s, CommandRequest& req) {
    return menu_write<std::string>(s, req, "text", [](Node& n, std::string t) { n.text = std::move(t); });
}
CommandAnswer menu_is_enabled(GtkShell&, CommandRequest& req) {
    return menu_read(req, [](const Node& n) { return json_answer(n.enabled); });
}
CommandAnswer menu_set_enabled(GtkShell& s, CommandRequest& req) {
    return menu_write<bool>(s, req, "enabled", [](Node& n, bool e) { n.enabled = e; });
}
CommandAnswer menu_is_checked(GtkShell&, CommandRequest& req) {
    return menu_read(req, [](const Node& n) { return json_answer(n.checked); });
}
CommandAnswer menu_set_checked(GtkShell& s, CommandRequest& req) {
    return menu_write<bool>(s, req, "checked", [](Node& n, bool c) { n.checked = c; });
}
CommandAnswer menu_set_accelerator(GtkShell& s, CommandRequest& req) {
    return menu_write<std::optional<std::string>>(s, req, "accelerator",
                                                  [](Node& n, std::optional<std::string> a) { n.accelerator = std::move(a); });
}

CommandAnswer menu_set_icon(GtkShell& shell, CommandRequest& req) {
    auto n = node_arg(req);
    if (!n) return n.error();
    const Json& a = args_of(req);
    auto image = image_arg(a.contains("icon") ? a["icon"] : Json());
    if (!image) return error_answer(std::move(image.error()));
    (*n)->icon = *image ? std::optional(add_image(std::move(**image))) : std::nullopt;
    refresh(shell);
    return null_answer();
}

// ---- trays ----

std::vector<std::filesystem::path> icon_dirs(GtkShell& shell, const TrayIcon& tray) {
    std::vector<std::filesystem::path> dirs;
    if (tray.icon_dir) dirs.push_back(*tray.icon_dir);
    if (auto d = shell.cache_dir()) dirs.push_back(*d / "tray");
    if (auto d = core::private_temp_dir("tray")) dirs.push_back(*d);
    return dirs;
}

// The indicator shows icons from files: each new icon gets a new name, so that the tray host
// does not keep showing the picture it loaded before.
std::expected<void, std::string> show_icon(GtkShell& shell, TrayIcon& tray, const std::optional<Image>& image) {
    std::string passed_over;
    if (!image) {
        auto file = write_tray_icon(icon_dirs(shell, tray), passed_over);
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
    g_object_unref(p);
    if (!encoded) {
        std::string text = error != nullptr ? error->message : "can't encode the icon";
        g_clear_error(&error);
        return std::unexpected(std::move(text));
    }
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(png), size);
    const std::string name = "page-tray-" + std::to_string(reinterpret_cast<std::uintptr_t>(&tray)) + "-" +
                             std::to_string(++tray.icon_serial) + ".png";
    std::optional<std::filesystem::path> written;
    for (const auto& dir : icon_dirs(shell, tray)) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (!ec && core::write_cache_file(dir / name, bytes)) {
            written = dir / name;
            break;
        }
    }
    g_free(png);
    if (!written) return std::unexpected(std::string("no folder takes the tray icon"));
    app_indicator_set_icon_full(tray.indicator, written->c_str(), "Lumra");
    return {};
}

std::expected<TrayIcon*, CommandAnswer> tray_arg(CommandRequest& req) {
    auto rid = rid_arg(req);
    if (!rid) return std::unexpected(error_answer(rid.error()));
    auto it = resources().trays.find(*rid);
    if (it == resources().trays.end()) return std::unexpected(error_answer("The tray resource is not open"));
    return it->second.get();
}

// Tray ids go into the indicator's bus path, which takes letters, digits and "_" only.
std::string bus_safe(std::string_view text) {
    std::string out;
    for (char c : text) out.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    return out;
}

CommandAnswer tray_new(GtkShell& shell, CommandRequest& req) {
    const Json& a = args_of(req);
    const Json o = a.contains("options") && a["options"].is_object() ? a["options"] : Json::object();
    const auto rid = services::next_resource_id();
    auto tray = std::make_unique<TrayIcon>();
    tray->id = o.contains("id") && o["id"].is_string() ? o["id"].get<std::string>() : std::to_string(rid);
    for (const auto& [other_rid, other] : resources().trays)
        if (other->id == tray->id) return error_answer("A tray icon with id `" + tray->id + "` already exists");
    if (o.contains("tempDirPath") && o["tempDirPath"].is_string()) {
        std::filesystem::path dir(o["tempDirPath"].get<std::string>());
        if (!dir.is_absolute()) return error_answer(bad(req, "tempDirPath", "expected an absolute path"));
        tray->icon_dir = dir;
    }
    std::optional<Image> icon;
    if (o.contains("icon")) {
        auto image = image_arg(o["icon"]);
        if (!image) return error_answer(std::move(image.error()));
        icon = std::move(*image);
    }
    if (o.contains("menu") && !o["menu"].is_null()) {
        auto m = ref_of(o["menu"]);
        if (!m || node(*m) == nullptr) return error_answer("The menu resource is not open");
        tray->menu_rid = *m;
    }
    const std::string bus_id = bus_safe(shell.context().config.identifier + "_tray_" + tray->id);
    tray->indicator = app_indicator_new(bus_id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (tray->indicator == nullptr) return error_answer("can't create the tray icon");
    if (auto r = show_icon(shell, *tray, icon); !r) return error_answer(std::move(r.error()));
    if (o.contains("tooltip") && o["tooltip"].is_string())
        app_indicator_set_title(tray->indicator, o["tooltip"].get<std::string>().c_str());
    if (o.contains("title") && o["title"].is_string())
        app_indicator_set_label(tray->indicator, o["title"].get<std::string>().c_str(), nullptr);
    app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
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
    std::erase_if(resources().trays, [&](const auto& entry) { return entry.second->id == *id; });
    return null_answer();
}

CommandAnswer tray_set_icon(GtkShell& shell, CommandRequest& req) {
    auto tray = tray_arg(req);
    if (!tray) return tray.error();
    const Json& a = args_of(req);
    auto image = image_arg(a.contains("icon") ? a["icon"] : Json());
    if (!image) return error_answer(std::move(image.error()));
    if (auto r = show_icon(shell, **tray, *image); !r) return error_answer(std::move(r.error()));
    return null_answer();
}

CommandAnswer tray_set_menu(GtkShell& shell, CommandRequest& req) {
    auto tray = tray_arg(req);
    if (!tray) return tray.error();
    const Json& a = args_of(req);
    const Json m = a.contains("menu") ? a["menu"] : Json();
    if (m.is_null()) {
        (*tray)->menu_rid.reset();
    } else {
        auto ref = ref_of(m);
        if (!ref || node(*ref) == nullptr) return error_answer("The menu resource is not open");
        (*tray)->menu_rid = *ref;
    }
    refresh(shell);
    return null_answer();
}

// The indicator has no tooltip of its own: tray hosts show its title when the pointer rests
// on it, so the tooltip goes there, and the title beside the icon is the indicator's label.
CommandAnswer tray_set_tooltip(GtkShell&, CommandRequest& req) {
    auto tray = tray_arg(req);
    if (!tray) return tray.error();
    auto text = shell::arg<std::optional<std::string>>(req, "tooltip");
    if (!text) return text.error();
    app_indicator_set_title((*tray)->indicator, text->value_or("").c_str());
    return null_answer();
}

CommandAnswer tray_set_title(GtkShell&, CommandRequest& req) {
    auto tray = tray_arg(req);
    if (!tray) return tray.error();
    auto text = shell::arg<std::optional<std::string>>(req, "title");
    if (!text) return text.error();
    app_indicator_set_label((*tray)->indicator, text->value_or("").c_str(), nullptr);
    return null_answer();
}

CommandAnswer tray_set_visible(GtkShell&, CommandRequest& req) {
    auto tray = tray_arg(req);
    if (!tray) return tray.error();
    auto visible = shell::arg<bool>(req, "visible");
    if (!visible) return visible.error();
    app_indicator_set_status((*tray)->indicator, *visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    return null_answer();
}

CommandAnswer tray_set_temp_dir_path(GtkShell&, CommandRequest& req) {
    auto tray = tray_arg(req);
    if (!tray) return tray.error();
    auto path = shell::arg<std::optional<std::string>>(req, "path");
    if (!path) return path.error();
    if (*path && (!std::filesystem::path(**path).is_absolute() || (*path)->find('\0') != std::string::npos))
        return error_answer(bad(req, "path", "expected an absolute path"));
    (*tray)->icon_dir = *path ? std::optional<std::filesystem::path>(**path) : std::nullopt;
    return null_answer();
}

// Template icons (drawn in the menu bar's own colour) exist on macOS only; here the icon is
// shown as it is drawn.
CommandAnswer tray_set_icon_as_template(GtkShell&, CommandRequest& req) {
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
    if (!*on_left) return error_answer("The desktop's tray host always opens the menu on a click");
    return null_answer();
}

// ---- resources and windows ----

CommandAnswer window_no_activity(GtkShell&, CommandRequest&) {
    // Activities and scenes are iOS ideas: a desktop window belongs to neither.
    return null_answer();
}

using Handler = CommandAnswer (*)(GtkShell&, CommandRequest&);

const std::map<std::string_view, Handler>& commands() {
    static const std::map<std::string_view, Handler> table{
        {"plugin:image|from_bytes", image_from_bytes},
        {"plugin:image|from_path", image_from_path},
        {"plugin:image|new", image_new},
        {"plugin:image|rgba", image_rgba},
        {"plugin:image|size", image_size},
        {"plugin:menu|append", menu_append},
        {"plugin:menu|create_default", menu_create_default},
        {"plugin:menu|get", menu_get},
        {"plugin:menu|insert", menu_insert},
        {"plugin:menu|is_checked", menu_is_checked},
        {"plugin:menu|is_enabled", menu_is_enabled},
        {"plugin:menu|items", menu_items},
        {"plugin:menu|new", menu_new},
        {"plugin:menu|popup", menu_popup},
        {"plugin:menu|prepend", menu_prepend},
        {"plugin:menu|remove", menu_remove},
        {"plugin:menu|remove_at", menu_remove_at},
        {"plugin:menu|set_accelerator", menu_set_accelerator},
        {"plugin:menu|set_as_app_menu", menu_set_as_app_menu},
        {"plugin:menu|set_as_help_menu_for_nsapp", mac_only},
        {"plugin:menu|set_as_window_menu", menu_set_as_window_menu},
        {"plugin:menu|set_as_windows_menu_for_nsapp", mac_only},
        {"plugin:menu|set_checked", menu_set_checked},
        {"plugin:menu|set_enabled", menu_set_enabled},
        {"plugin:menu|set_icon", menu_set_icon},
        {"plugin:menu|set_text", menu_set_text},
        {"plugin:menu|text", menu_text},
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
        {"plugin:window|activity_name", window_no_activity},
        {"plugin:window|scene_identifier", window_no_activity},
    };
    return table;
}

// "plugin:resources|close" for a resource of ours; false leaves other rids to the services.
bool close_resource(CommandRequest& req) {
    auto rid = rid_arg(req);
    if (!rid) return false;
    auto& r = resources();
    const bool closed = r.nodes.erase(*rid) + r.images.erase(*rid) + r.trays.erase(*rid) > 0;
    if (closed) std::move(req.responder).respond(null_answer());
    return closed;
}

}  // namespace

bool run_resource_command(GtkShell& shell, shell::CommandRequest& request) {
    if (request.command == "plugin:resources|close") return close_resource(request);
    const auto& table = commands();
    auto it = table.find(request.command);
    if (it == table.end()) return false;
    CommandAnswer answer;
    try {
        answer = it->second(shell, request);
    } catch (const std::exception& e) {
        answer = error_answer(e.what());
    }
    std::move(request.responder).respond(std::move(answer));
    return true;
}

}  // namespace lumra::platform
