// Menus the interface builds: items, checks, icons, standard items and submenus, popped up as
// context menus, set as menu bars, or given to a tray icon. Choosing an item sends its id to
// the pages as "menu://chosen"; an id of the program's own menu acts as that item does.
#include "platform/desktop/resource_helpers.h"

#include <algorithm>

#include "core/numeric.h"
#include "platform/services/resource_ids.h"

namespace lumra::platform {

namespace page_resources {

// Looks the rid up afresh in the shared table and gives null when nothing is open under it. Menus,
// trays and signal handlers store rids rather than pointers, so a node that has gone shows up here
// as null and not as a dangling pointer.
Node* node(std::uint64_t rid) {
    auto it = resources().nodes.find(rid);
    return it == resources().nodes.end() ? nullptr : &it->second;
}

namespace {

// These names go out to the pages in ItemRef and are matched again by kind_from, so a changed
// spelling changes both directions at once.
const char* kind_name(NodeKind k) {
    switch (k) {
    case NodeKind::menu:
        return "Menu";
    case NodeKind::submenu:
        return "Submenu";
    case NodeKind::item:
        return "MenuItem";
    case NodeKind::check:
        return "Check";
    case NodeKind::icon:
        return "Icon";
    case NodeKind::predefined:
        return "Predefined";
    }
    // Reached only by a value outside the enumerators; the cases above cover the named kinds.
    return "MenuItem";
}

// Inverts kind_name by trying the listed kinds, so the spellings live in one place. A new kind
// must be added to this list as well, or its name will not be recognised. The comparison is
// case-sensitive.
std::optional<NodeKind> kind_from(std::string_view s) {
    for (auto k : {NodeKind::menu, NodeKind::submenu, NodeKind::item, NodeKind::check,
                   NodeKind::icon, NodeKind::predefined})
        if (s == kind_name(k)) return k;
    return std::nullopt;
}

// Predefined kinds by name; those that only mean something on macOS map to nothing.
std::optional<std::optional<shell::MenuItemKind>> standard_from(std::string_view s) {
    using K = shell::MenuItemKind;
    // The two layers of optional keep two answers apart: an empty outer one means the name is
    // unknown and make_node fails, while an empty inner one means the name is known but
    // build_widget makes nothing for it. "Hide" is accepted and leaves no widget; "hide" is an
    // error.
    static const std::map<std::string_view, std::optional<K>> kinds{
        {"Separator", K::separator},
        {"Copy", K::copy},
        {"Cut", K::cut},
        {"Paste", K::paste},
        {"SelectAll", K::select_all},
        {"Undo", K::undo},
        {"Redo", K::redo},
        {"Minimize", K::minimize},
        {"Maximize", K::maximize},
        {"Fullscreen", K::fullscreen},
        {"CloseWindow", K::close_window},
        {"Quit", K::quit},
        {"About", K::about},
        {"Hide", std::nullopt},
        {"HideOthers", std::nullopt},
        {"ShowAll", std::nullopt},
        {"Services", std::nullopt},
        {"BringAllToFront", std::nullopt}};
    auto it = kinds.find(s);
    if (it == kinds.end()) return std::nullopt;
    return it->second;
}

// ---- menus: the model ----

struct ItemRef {
    // What a page is told about an item: the number it uses in later commands, the id that a
    // choice reports, and the kind name.
    std::uint64_t rid = 0;
    std::string id;
    std::string kind;
};
constexpr auto json_fields(std::type_identity<ItemRef>) {
    return std::tuple{core::json::field("rid", &ItemRef::rid),
                      core::json::field("id", &ItemRef::id),
                      core::json::field("kind", &ItemRef::kind)};
}

// The rid must still be in the table, since at() throws on a missing one. Lookups that may meet a
// closed child test node() first.
ItemRef ref_to(std::uint64_t rid) {
    const Node& n = resources().nodes.at(rid);
    return {rid, n.id, kind_name(n.kind)};
}

// Only these two kinds get their children filled by make_node or changed by menu_add; for the
// others the list stays empty.
bool has_children(NodeKind k) {
    return k == NodeKind::menu || k == NodeKind::submenu;
}

// True when `inner` is `outer` or lies anywhere below it: adding `outer` under `inner` would
// make a loop.
bool contains(std::uint64_t outer, std::uint64_t inner, int depth = 0) {
    if (outer == inner) return true;
    const Node* n = node(outer);
    // A closed rid has nothing below it, and the depth limit ends the recursion.
    if (n == nullptr || depth > kMaxMenuDepth) return false;
    return std::ranges::any_of(n->children,
                               [&](std::uint64_t c) { return contains(c, inner, depth + 1); });
}

// Declared ahead because make_children and make_node call each other, one level deeper for each
// nested list.
std::expected<std::uint64_t, std::string> make_node(const Json& options,
                                                    std::optional<NodeKind> kind, int depth);

// The children listed in `items`: references to existing items or descriptions of new ones.
std::expected<std::vector<std::uint64_t>, std::string> make_children(const Json& items, int depth) {
    std::vector<std::uint64_t> out;
    // A missing `items` is an empty menu, not an error; any other value that is not an array is
    // refused.
    if (items.is_null()) return out;
    if (!items.is_array()) return std::unexpected(std::string("`items` must be an array"));
    for (const auto& item : items) {
        // A bare reference puts an existing node into the list without copying it, so the same
        // item can stand in several menus and a change to it shows in all of them. An object is
        // taken as a description of a new item, even if ref_of could read it.
        if (auto r = ref_of(item); r && !item.is_object()) {
            if (node(*r) == nullptr)
                return std::unexpected(std::string("The menu item resource is not open"));
            out.push_back(*r);
            continue;
        }
        if (!item.is_object())
            return std::unexpected(std::string("a menu item is a resource or an object"));
        // No kind is passed for nested descriptions, so make_node works it out from the keys
        // present.
        auto made = make_node(item, std::nullopt, depth + 1);
        if (!made) return std::unexpected(made.error());
        out.push_back(*made);
    }
    return out;
}

std::expected<std::uint64_t, std::string> make_node(const Json& options,
                                                    std::optional<NodeKind> kind, int depth) {
    // The description comes from a page, so its nesting is bounded here before the recursion goes
    // further. The top node has depth 0 and its direct children depth 1.
    if (depth > kMaxMenuDepth) return std::unexpected(std::string("the menu nests too deeply"));
    // Options that are not an object, null included, count as an empty one and give a node with
    // default values.
    const Json o = options.is_object() ? options : Json::object();
    if (!kind) {
        // The first key found decides, so the order matters: {"items": [], "checked": true}
        // becomes a submenu and not a check item. Only the presence of the key counts here; its
        // value is read further down.
        kind = o.contains("item")      ? NodeKind::predefined
               : o.contains("items")   ? NodeKind::submenu
               : o.contains("checked") ? NodeKind::check
               : o.contains("icon")    ? NodeKind::icon
                                       : NodeKind::item;
    }
    Node n;
    n.kind = *kind;
    // For these four fields a value of the wrong type is passed over and the Node default stays.
    if (auto t = o.find("text"); t != o.end() && t->is_string()) n.text = t->get<std::string>();
    if (auto e = o.find("enabled"); e != o.end() && e->is_boolean()) n.enabled = e->get<bool>();
    if (auto c = o.find("checked"); c != o.end() && c->is_boolean()) n.checked = c->get<bool>();
    if (auto a = o.find("accelerator"); a != o.end() && a->is_string())
        n.accelerator = a->get<std::string>();
    if (n.kind == NodeKind::predefined) {
        const Json item = arg_or_null(o, "item");
        std::string name;
        // The item is either a plain name, "Copy", or an object with a single key, {"About": ...},
        // whose key is the name. The value under that key is not read. Any other shape leaves the
        // name empty, which standard_from does not know, so the node is refused.
        if (item.is_string()) name = item.get<std::string>();
        if (item.is_object() && item.size() == 1) name = item.begin().key();
        auto standard = standard_from(name);
        if (!standard) return std::unexpected("unknown predefined menu item `" + name + "`");
        n.standard = *standard;
        // An empty inner optional compares unequal to about, so the macOS-only names pass through
        // here without a text.
        if (n.text.empty() && *standard == shell::MenuItemKind::about) n.text = "About Lumra";
    }
    if (n.kind == NodeKind::icon && o.contains("icon")) {
        auto image = image_arg(o["icon"]);
        if (!image) return std::unexpected(image.error());
        // The node keeps the number of the stored image, not the image; build_widget looks it up
        // each time it draws the item. With no image given, the item is made with its text alone.
        if (*image) n.icon = add_image(std::move(**image));
    }
    // The children are made before this node is entered in the table, so an error among them
    // returns before the parent has a number.
    if (has_children(n.kind)) {
        auto children = make_children(arg_or_null(o, "items"), depth);
        if (!children) return std::unexpected(children.error());
        n.children = std::move(*children);
    }
    const auto rid = services::next_resource_id();
    if (auto id = o.find("id"); id != o.end() && id->is_string()) {
        n.id = id->get<std::string>();
    } else {
        // Without an id from the page the resource number serves, so a choice can still be told
        // apart: resource 12 reports "12". Ids given by pages are not checked for duplicates.
        n.id = std::to_string(rid);
    }
    resources().nodes.emplace(rid, std::move(n));
    return rid;
}

// ---- menus: GTK widgets built from the model ----

void item_chosen(GtkShell& shell, std::uint64_t rid, GtkWidget* widget) {
    // A widget can outlive its node, for instance when the resource is closed while a menu built
    // from it is showing. The choice is then dropped.
    Node* n = node(rid);
    if (n == nullptr) return;
    // GTK flips a check item before the handlers connected to "activate" run, so the widget
    // already holds the new state. Copying it back keeps menu_is_checked right and lets the next
    // rebuild draw the same mark.
    if (n->kind == NodeKind::check && GTK_IS_CHECK_MENU_ITEM(widget))
        n->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget));
    // Copied, so that neither call below depends on the node still being in the table when it
    // runs.
    const std::string id = n->id;
    // The page hears its own items by id; an id of the program's menu acts as that item does.
    shell.deliver_event(std::nullopt, "menu://chosen", core::json::to_json(id));
    shell::on_menu_event(shell, shell, id);
}

// The data behind one widget's "activate" handler. It holds the rid and not a Node pointer, so
// item_chosen can notice that the node has gone.
struct Chosen {
    GtkShell* shell;
    std::uint64_t rid;
};

GtkWidget* build_widget(GtkShell& shell, GtkWindow* window, GtkAccelGroup* group, std::uint64_t rid,
                        int depth);

// Turns one node into a GTK item and, through build_menu, everything below it. Null means there is
// nothing to show: a closed rid, nesting past the limit, or a predefined item with no counterpart
// here. Callers skip a null and carry on with the next child.
GtkWidget* build_widget(GtkShell& shell, GtkWindow* window, GtkAccelGroup* group, std::uint64_t rid,
                        int depth) {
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
        // A Menu placed inside another menu is drawn just as a Submenu is. build_menu raises the
        // depth for the children, so the limit above also bounds this recursion.
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), build_menu(shell, window, group, *n, depth));
        break;
    case NodeKind::check:
        w = gtk_check_menu_item_new_with_label(n->text.c_str());
        // Must come before the signal is connected below. Setting a check item active emits
        // "activate", and with the handler in place every rebuild of a checked item would be
        // reported as a choice by the user.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), n->checked);
        break;
    case NodeKind::icon: {
        w = gtk_menu_item_new();
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        if (n->icon) {
            if (auto it = resources().images.find(*n->icon); it != resources().images.end()) {
                GdkPixbuf* p = pixbuf_of(it->second);
                // Scaled to exactly 16 by 16 without keeping the proportions, so a 64 by 32
                // picture is squeezed into a square.
                GdkPixbuf* small = gdk_pixbuf_scale_simple(p, 16, 16, GDK_INTERP_BILINEAR);
                gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(small), FALSE, FALSE, 0);
                // The image widget holds its own reference to the scaled picture, so both local
                // references are given back here.
                g_object_unref(small);
                g_object_unref(p);
            }
        }
        gtk_box_pack_start(GTK_BOX(box), gtk_label_new(n->text.c_str()), FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(w), box);
        break;
    }
    case NodeKind::item:
        w = gtk_menu_item_new_with_label(n->text.c_str());
        break;
    }
    if (w == nullptr) return nullptr;
    gtk_widget_set_sensitive(w, n->enabled);
    const bool chooses =
        n->kind == NodeKind::item || n->kind == NodeKind::check || n->kind == NodeKind::icon;
    if (chooses) {
        // The group is null for context menus and tray menus, whose items therefore get no
        // shortcut.
        if (group != nullptr && n->accelerator) {
            guint key = 0;
            GdkModifierType mods{};
            gtk_accelerator_parse(shell::gtk_accelerator(*n->accelerator).c_str(), &key, &mods);
            // A key of 0 is how GTK reports an accelerator it could not parse. The item is still
            // built, just without a shortcut.
            if (key != 0)
                gtk_widget_add_accelerator(w, "activate", group, key, mods, GTK_ACCEL_VISIBLE);
        }
        // The Chosen belongs to the signal connection: the notify function below deletes it when
        // the handler is disconnected, which happens at the latest when the widget is destroyed.
        g_signal_connect_data(
            w, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer p) {
                auto* c = static_cast<Chosen*>(p);
                item_chosen(*c->shell, c->rid, GTK_WIDGET(item));
            }),
            new Chosen{&shell, rid}, [](gpointer p, GClosure*) { delete static_cast<Chosen*>(p); },
            GConnectFlags{});
    }
    gtk_widget_show_all(w);
    return w;
}

} // namespace

// Fills a menu with the children of `n`, in order; the text of `n` itself is for the caller to
// show. Children that give no widget are left out, so the menu can have fewer entries than the
// node has children, or none.
GtkWidget* build_menu(GtkShell& shell, GtkWindow* window, GtkAccelGroup* group, const Node& n,
                      int depth) {
    GtkWidget* menu = gtk_menu_new();
    if (group != nullptr) gtk_menu_set_accel_group(GTK_MENU(menu), group);
    for (auto child : n.children)
        if (GtkWidget* w = build_widget(shell, window, group, child, depth + 1))
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    return menu;
}

// Commands that change a menu call this afterwards. Widgets are rebuilt from the nodes rather than
// patched, so one change reaches each bar and tray that shows the item. A context menu already on
// screen is not touched; the next popup builds a new one.
void refresh(GtkShell& shell) {
    auto& r = resources();
    // The answer is ignored because a window without a page menu simply keeps the bar it has.
    for (auto& w : shell.windows())
        (void)attach_page_menu_bar(shell, *w);
    for (auto& [rid, tray] : r.trays) {
        GtkWidget* menu = nullptr;
        // A tray with no menu, or with one whose resource has closed, gets an empty menu in place
        // of the old entries.
        if (const Node* n = tray->menu_rid ? node(*tray->menu_rid) : nullptr) {
            auto* main = shell.find_window(shell::kMainWindow);
            // Standard items act on a window and a tray has none of its own, so they are tied to
            // the main window if it exists.
            menu = build_menu(shell, main != nullptr ? main->window : nullptr, nullptr, *n, 1);
        } else {
            menu = gtk_menu_new();
        }
        // A new widget carries a floating reference; sinking it makes the tray entry an owner of
        // the menu, to be matched by the unref at the next refresh.
        g_object_ref_sink(menu);
        gtk_widget_show_all(menu);
        // The indicator is given the new menu before the old one is released, so it does not point
        // at a freed widget in between.
        app_indicator_set_menu(tray->indicator, GTK_MENU(menu));
        if (tray->menu != nullptr) g_object_unref(tray->menu);
        tray->menu = menu;
    }
}

} // namespace page_resources

// Puts the page-made menu on one window, replacing the bar there. False means no page menu applies
// and nothing was changed; GtkShell::attach_menu_bar then goes on to build the program's own menu.
bool attach_page_menu_bar(GtkShell& shell, GtkShell::Window& window) {
    using namespace page_resources;
    auto& r = resources();
    auto* w = &window;
    // A menu set for this window's label goes before the one set for the whole application.
    auto it = r.window_menus.find(w->label);
    std::optional<std::uint64_t> rid =
        it != r.window_menus.end() ? std::optional(it->second) : r.app_menu;
    if (!rid) return false;
    const Node* n = node(*rid);
    if (n == nullptr) return false;
    // Both checks come before this point, so the old bar is destroyed only once there is an open
    // menu to take its place.
    if (w->menu_bar != nullptr) gtk_widget_destroy(w->menu_bar);
    constexpr const char* kGroup = "lumra-page-menu-accels";
    // The shortcuts live in the group and not in the bar, so the group of the previous page menu
    // has to go too. Otherwise each refresh would leave another set of the same keys on the
    // window.
    if (auto* old = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(w->window), kGroup)))
        gtk_window_remove_accel_group(w->window, old);
    GtkAccelGroup* group = gtk_accel_group_new();
    gtk_window_add_accel_group(w->window, group);
    // Stored as a plain pointer that adds no reference. The window keeps the group alive until the
    // removal above, and the unref below only gives up the reference from creating it.
    g_object_set_data(G_OBJECT(w->window), kGroup, group);
    GtkWidget* bar = gtk_menu_bar_new();
    // The children of the root menu become the entries of the bar itself, so the root's own text
    // is not shown.
    for (auto child : n->children)
        if (GtkWidget* item = build_widget(shell, w->window, group, child, 1))
            gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
    g_object_unref(group);
    gtk_box_pack_start(GTK_BOX(w->box), bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);
    w->menu_bar = bar;
    return true;
}

namespace page_resources {

namespace {

// ---- menus: the commands ----

std::expected<Node*, CommandAnswer> node_arg(CommandRequest& req) {
    return resource_arg(req, resources().nodes, "The menu resource is not open");
}

// Looks the node up without a null test, so the rid must be open: callers have either just made it
// or checked it.
CommandAnswer made_node(std::uint64_t rid) {
    return shell::JsonAnswer{made(rid, node(rid)->id)};
}

CommandAnswer menu_new(GtkShell&, CommandRequest& req) {
    const Json& a = args_of(req);
    // Here the caller names the kind and make_node does not guess from the keys, unlike for nested
    // items. A missing, non-string or unknown kind is refused.
    auto kind = a.contains("kind") && a["kind"].is_string()
                    ? kind_from(a["kind"].get<std::string>())
                    : std::nullopt;
    if (!kind)
        return error_answer(
            bad(req, "kind", "expected one of Menu, Submenu, MenuItem, Check, Icon, Predefined"));
    auto rid = make_node(arg_or_null(a, "options"), kind, 0);
    if (!rid) return error_answer(std::move(rid.error()));
    return made_node(*rid);
}

// The program's own application menu as a menu resource: its items carry the program's ids, so
// choosing one acts as the menu bar's item does.
CommandAnswer menu_create_default(GtkShell&, CommandRequest&) {
    // The model is written out as the same JSON a page would send and handed to make_node, so
    // defaults and checks are the same for both.
    Json items = Json::array();
    for (const auto& sub : shell::app_menu()) {
        Json children = Json::array();
        for (const auto& m : sub.items) {
            using K = shell::MenuItemKind;
            // The spellings must be ones standard_from knows. A standard kind absent from this map
            // makes at() below throw, so one newly used in the application menu needs an entry
            // here.
            static const std::map<K, const char*> names{{K::about, "About"},
                                                        {K::separator, "Separator"},
                                                        {K::quit, "Quit"},
                                                        {K::close_window, "CloseWindow"},
                                                        {K::undo, "Undo"},
                                                        {K::redo, "Redo"},
                                                        {K::cut, "Cut"},
                                                        {K::copy, "Copy"},
                                                        {K::paste, "Paste"},
                                                        {K::select_all, "SelectAll"},
                                                        {K::fullscreen, "Fullscreen"},
                                                        {K::minimize, "Minimize"},
                                                        {K::maximize, "Maximize"}};
            if (m.kind == K::custom) {
                Json item = {{"id", std::string(m.id)}, {"text", std::string(m.label)}};
                if (m.accelerator) item["accelerator"] = std::string(*m.accelerator);
                children.push_back(std::move(item));
            } else {
                // Only the kind is passed on, not the model's label; About gets its text from the
                // default in make_node, and the others reach standard_menu_item with an empty
                // label.
                children.push_back({{"item", names.at(m.kind)}});
            }
        }
        // No kind is given: the "items" key makes each of these a submenu.
        items.push_back({{"text", std::string(sub.title)}, {"items", std::move(children)}});
    }
    auto rid = make_node(Json{{"items", std::move(items)}}, NodeKind::menu, 0);
    if (!rid) return error_answer(std::move(rid.error()));
    return made_node(*rid);
}

// Shared by append, prepend and insert, which differ only in where the items go. It takes items
// that are already open and creates none, and checks the whole request before changing the list,
// so one bad entry leaves the menu as it was.
CommandAnswer menu_add(GtkShell& shell, CommandRequest& req, std::string_view where) {
    auto n = node_arg(req);
    if (!n) return n.error();
    const auto rid = *rid_arg(req);
    if (!has_children((*n)->kind)) return error_answer("Only a menu or a submenu holds items");
    const Json& a = args_of(req);
    // A single "item" is treated as a list of one. With neither key the value stays null and is
    // refused below.
    Json items =
        a.contains("items") ? a["items"] : (a.contains("item") ? Json::array({a["item"]}) : Json());
    if (!items.is_array())
        return error_answer(bad(req, "items", "expected an array of menu items"));
    std::vector<std::uint64_t> refs;
    for (const auto& i : items) {
        auto r = ref_of(i);
        if (!r || node(*r) == nullptr) return error_answer("The menu item resource is not open");
        // If submenu 7 holds submenu 9, adding 7 to 9 asks contains(7, 9), which is true, and the
        // request is refused. Adding a menu to itself is caught by the same test.
        if (contains(*r, rid)) return error_answer("A menu cannot hold itself");
        refs.push_back(*r);
    }
    auto& children = node(rid)->children;
    std::size_t at = where == "append" ? children.size() : 0;
    if (where == "insert") {
        // A negative or fractional number is not unsigned, so -1 and 1.5 are turned down here.
        if (!a.contains("position") || !a["position"].is_number_unsigned())
            return error_answer(bad(req, "position", "expected a position"));
        // A position past the end means the end: 10 in a menu of three items becomes 3.
        at = std::min<std::size_t>(a["position"].get<std::size_t>(), children.size());
    }
    // The new items go in as one block in the order given: 8 and 9 inserted at position 1 of [1,
    // 2] give [1, 8, 9, 2].
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(at), refs.begin(), refs.end());
    refresh(shell);
    return null_answer();
}

CommandAnswer menu_append(GtkShell& s, CommandRequest& r) {
    return menu_add(s, r, "append");
}
CommandAnswer menu_prepend(GtkShell& s, CommandRequest& r) {
    return menu_add(s, r, "prepend");
}
CommandAnswer menu_insert(GtkShell& s, CommandRequest& r) {
    return menu_add(s, r, "insert");
}

CommandAnswer menu_remove(GtkShell& shell, CommandRequest& req) {
    auto n = node_arg(req);
    if (!n) return n.error();
    const Json& a = args_of(req);
    auto item = a.contains("item") ? ref_of(a["item"]) : std::nullopt;
    if (!item) return error_answer(bad(req, "item", "expected a menu item"));
    auto& children = (*n)->children;
    // Takes out the first occurrence only, so an item added twice stays once. The item's resource
    // remains open and can be added again elsewhere.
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
    // A position past the end answers null and is not an error, unlike an item that menu_remove
    // cannot find.
    if (at >= children.size()) return null_answer();
    // Read before the erase, after which this index belongs to the next item.
    const auto removed = children[at];
    children.erase(children.begin() + static_cast<std::ptrdiff_t>(at));
    refresh(shell);
    return json_answer(ref_to(removed));
}

CommandAnswer menu_items(GtkShell&, CommandRequest& req) {
    auto n = node_arg(req);
    if (!n) return n.error();
    std::vector<ItemRef> out;
    // Children whose resource is no longer open are skipped; ref_to would throw on them.
    for (auto c : (*n)->children)
        if (node(c) != nullptr) out.push_back(ref_to(c));
    return json_answer(out);
}

// Searches depth first and returns the first match: a child is tested before what lies below it,
// and its whole subtree before the next sibling. With duplicate ids the earliest in that order
// wins. The id of the starting menu itself is not tested.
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
    // Without a "window" argument the menu opens in the window that sent the request.
    auto* w = shell.find_window(label->value_or(req.window_label));
    if (w == nullptr) return error_answer("window not found");
    // Built anew for each popup, so it shows the nodes as they are now. The null group means that
    // no shortcuts are bound or shown.
    GtkWidget* menu = build_menu(shell, w->window, nullptr, **n, 0);
    gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(w->view), nullptr);
    // The item's "activate" comes after the menu closes; the menu goes once the loop is idle.
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer) {
                         g_idle_add(
                             [](gpointer p) -> gboolean {
                                 gtk_widget_destroy(GTK_WIDGET(p));
                                 return G_SOURCE_REMOVE;
                             },
                             m);
                     }),
                     nullptr);
    gtk_widget_show_all(menu);
    const Json& a = args_of(req);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->view));
    // The place is used only if both coordinates are numbers and the view already has its
    // GdkWindow; otherwise the menu opens at the pointer.
    if (a.contains("at") && a["at"].is_object() && a["at"].contains("x") && a["at"].contains("y") &&
        a["at"]["x"].is_number() && a["at"]["y"].is_number() && gdk != nullptr) {
        // A rectangle of one pixel stands for the point, and the menu's top left corner is put on
        // its top left corner. {"x": 120, "y": 40} opens the menu at 120, 40 within the view. The
        // saturating cast keeps very large numbers within the range of int.
        const GdkRectangle at{core::saturate_cast<int>(a["at"]["x"].get<double>()),
                              core::saturate_cast<int>(a["at"]["y"].get<double>()), 1, 1};
        gtk_menu_popup_at_rect(GTK_MENU(menu), gdk, &at, GDK_GRAVITY_NORTH_WEST,
                               GDK_GRAVITY_NORTH_WEST, nullptr);
    } else {
        gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
    }
    // The popup calls do not wait, so this answer goes out while the menu is still open; a choice
    // arrives later through item_chosen.
    return null_answer();
}

CommandAnswer set_bar(GtkShell& shell, CommandRequest& req, bool app_wide) {
    auto n = node_arg(req);
    if (!n) return n.error();
    const auto rid = *rid_arg(req);
    // A submenu holds children too but is refused here.
    if ((*n)->kind != NodeKind::menu) return error_answer("Only a menu can be a menu bar");
    auto& r = resources();
    std::optional<std::uint64_t> previous;
    if (app_wide) {
        previous = std::exchange(r.app_menu, rid);
    } else {
        auto label = shell::arg<std::optional<std::string>>(req, "window");
        if (!label) return label.error();
        const std::string name = label->value_or(req.window_label);
        // Checked before the map is written, so a wrong label leaves no entry behind.
        if (shell.find_window(name) == nullptr) return error_answer("window not found");
        if (auto it = r.window_menus.find(name); it != r.window_menus.end()) previous = it->second;
        r.window_menus[name] = rid;
    }
    refresh(shell);
    // The page gets the replaced menu back, or null if there was none or its resource has since
    // been closed.
    if (!previous || node(*previous) == nullptr) return null_answer();
    return made_node(*previous);
}

CommandAnswer menu_set_as_app_menu(GtkShell& s, CommandRequest& r) {
    return set_bar(s, r, true);
}
CommandAnswer menu_set_as_window_menu(GtkShell& s, CommandRequest& r) {
    return set_bar(s, r, false);
}

// Registered under the two macOS commands in the table, so that a page calling one gets this
// explanation.
CommandAnswer mac_only(GtkShell&, CommandRequest& req) {
    return error_answer("Command " + req.command +
                        " has no counterpart here: the help and window menus of "
                        "the macOS application exist on macOS only");
}

template <class Read> CommandAnswer menu_read(CommandRequest& req, Read read) {
    auto n = node_arg(req);
    if (!n) return n.error();
    return read(**n);
}

// Wraps a setter so that the refresh follows the write; in the other order the rebuilt widgets
// would still show the old value.
template <class T, class Write>
CommandAnswer menu_write(GtkShell& shell, CommandRequest& req, const char* key, Write write) {
    return write_arg<T>(req, node_arg, key, [&](Node& n, T v) {
        write(n, std::move(v));
        refresh(shell);
    });
}

CommandAnswer menu_text(GtkShell&, CommandRequest& req) {
    return menu_read(req, [](const Node& n) { return json_answer(n.text); });
}
CommandAnswer menu_set_text(GtkShell& s, CommandRequest& req) {
    return menu_write<std::string>(s, req, "text",
                                   [](Node& n, std::string t) { n.text = std::move(t); });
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
// An absent value removes the shortcut. The text is stored unchecked and translated to GTK's
// syntax when the item is built, so one that GTK cannot parse gives no error here and no shortcut
// there.
CommandAnswer menu_set_accelerator(GtkShell& s, CommandRequest& req) {
    return menu_write<std::optional<std::string>>(
        s, req, "accelerator",
        [](Node& n, std::optional<std::string> a) { n.accelerator = std::move(a); });
}

CommandAnswer menu_set_icon(GtkShell& shell, CommandRequest& req) {
    auto n = node_arg(req);
    if (!n) return n.error();
    auto image = icon_arg(req);
    // Passing no image clears the icon. Any node accepts one, but build_widget draws it only for
    // the icon kind.
    if (!image) return image.error();
    (*n)->icon = *image ? std::optional(add_image(std::move(**image))) : std::nullopt;
    refresh(shell);
    return null_answer();
}

} // namespace

// Gives back the number and not a pointer, which suits a holder such as a tray's menu_rid that
// looks the node up again at every refresh. Only openness is tested here, not the kind.
std::expected<std::uint64_t, CommandAnswer> open_menu_ref(const Json& v) {
    auto ref = ref_of(v);
    if (!ref || node(*ref) == nullptr) return std::unexpected(error_answer("The menu resource is not open"));
    return *ref;
}

const CommandTable& menu_commands() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. A new command needs its full name, prefix included, listed here to be found
    // through this table.
    static const CommandTable table{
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
    };
    return table;
}

} // namespace page_resources

} // namespace lumra::platform
