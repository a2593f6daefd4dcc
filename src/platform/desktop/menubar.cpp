// The application menu as a GtkMenuBar at the top of every window, built from the menu model.
// Accelerators live in each window's accel group, which GTK consults before the web view sees
// the key; the edit items therefore act on the view themselves.
#include <cstdio>

#include "platform/desktop/gtk_shell.h"
#include "shell/menu_model.h"

namespace lumra::platform {

namespace {

using shell::MenuItemKind;

struct StandardItem {
    const char* label;
    const char* accelerator;  // GTK syntax; null for none
};

StandardItem standard_item(MenuItemKind kind) {
    switch (kind) {
    case MenuItemKind::quit: return {"_Quit", "<Control>q"};
    case MenuItemKind::close_window: return {"_Close Window", "<Control>w"};
    case MenuItemKind::undo: return {"_Undo", "<Control>z"};
    case MenuItemKind::redo: return {"_Redo", "<Control><Shift>z"};
    case MenuItemKind::cut: return {"Cu_t", "<Control>x"};
    case MenuItemKind::copy: return {"_Copy", "<Control>c"};
    case MenuItemKind::paste: return {"_Paste", "<Control>v"};
    case MenuItemKind::select_all: return {"Select _All", "<Control>a"};
    case MenuItemKind::fullscreen: return {"_Fullscreen", "F11"};
    case MenuItemKind::minimize: return {"Mi_nimize", "<Control>m"};
    case MenuItemKind::maximize: return {"_Maximize", nullptr};
    default: return {"", nullptr};
    }
}

// What a menu item needs when it is chosen: the shell, its window, and which item it is.
struct ItemAction {
    GtkShell* shell;
    GtkWindow* window;
    MenuItemKind kind;
    std::string id;
};

void perform(const ItemAction& a) {
    GtkShell& shell = *a.shell;
    GtkShell::Window* w = nullptr;
    for (const auto& entry : shell.windows())
        if (entry->window == a.window) w = entry.get();
    // A tray's menu outlives the window it was made for; a window command then has nothing
    // to act on.
    const bool needs_window = a.kind == MenuItemKind::close_window || a.kind == MenuItemKind::fullscreen ||
                              a.kind == MenuItemKind::minimize || a.kind == MenuItemKind::maximize;
    if (needs_window && w == nullptr) return;
    auto editing = [&](const char* command) {
        if (w != nullptr) webkit_web_view_execute_editing_command(w->view, command);
    };
    switch (a.kind) {
    case MenuItemKind::custom:
        shell::on_menu_event(shell, shell, a.id);
        return;
    case MenuItemKind::about:
        gtk_show_about_dialog(w != nullptr ? a.window : nullptr, "program-name", "Lumra", "version",
                              shell.context().package.version.to_string().c_str(), nullptr);
        return;
    case MenuItemKind::quit: shell.quit(0); return;
    case MenuItemKind::close_window: gtk_window_close(a.window); return;
    case MenuItemKind::undo: editing(WEBKIT_EDITING_COMMAND_UNDO); return;
    case MenuItemKind::redo: editing(WEBKIT_EDITING_COMMAND_REDO); return;
    case MenuItemKind::cut: editing(WEBKIT_EDITING_COMMAND_CUT); return;
    case MenuItemKind::copy: editing(WEBKIT_EDITING_COMMAND_COPY); return;
    case MenuItemKind::paste: editing(WEBKIT_EDITING_COMMAND_PASTE); return;
    case MenuItemKind::select_all: editing(WEBKIT_EDITING_COMMAND_SELECT_ALL); return;
    case MenuItemKind::fullscreen: {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(a.window));
        const bool full = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        if (full) gtk_window_unfullscreen(a.window);
        else gtk_window_fullscreen(a.window);
        return;
    }
    case MenuItemKind::minimize: gtk_window_iconify(a.window); return;
    case MenuItemKind::maximize:
        if (gtk_window_is_maximized(a.window)) gtk_window_unmaximize(a.window);
        else gtk_window_maximize(a.window);
        return;
    case MenuItemKind::separator: return;
    }
}

void add_accelerator(GtkWidget* item, GtkAccelGroup* group, const std::string& accelerator) {
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(accelerator.c_str(), &key, &mods);
    if (key == 0) {
        std::fprintf(stderr, "lumra: unusable menu accelerator %s\n", accelerator.c_str());
        return;
    }
    gtk_widget_add_accelerator(item, "activate", group, key, mods, GTK_ACCEL_VISIBLE);
}

GtkWidget* make_item(GtkShell& shell, GtkWindow* window, GtkAccelGroup* group, const shell::MenuItem& m,
                     bool first_close) {
    if (m.kind == MenuItemKind::separator) return gtk_separator_menu_item_new();
    GtkWidget* item = nullptr;
    std::string accelerator;
    if (m.kind == MenuItemKind::custom || m.kind == MenuItemKind::about) {
        // Our labels are shown as written: no underscore turns into a mnemonic.
        item = gtk_menu_item_new_with_label(std::string(m.label).c_str());
        if (m.accelerator) accelerator = shell::gtk_accelerator(*m.accelerator);
    } else {
        const StandardItem s = standard_item(m.kind);
        item = gtk_menu_item_new_with_mnemonic(s.label);
        // "Close Window" stands in two submenus; one key binding is enough.
        if (s.accelerator != nullptr && (m.kind != MenuItemKind::close_window || first_close))
            accelerator = s.accelerator;
    }
    if (!accelerator.empty()) add_accelerator(item, group, accelerator);
    auto* action = new ItemAction{&shell, window, m.kind, std::string(m.id)};
    g_signal_connect_data(
        item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) { perform(*static_cast<ItemAction*>(p)); }),
        action, [](gpointer p, GClosure*) { delete static_cast<ItemAction*>(p); }, GConnectFlags{});
    return item;
}

}  // namespace

GtkWidget* standard_menu_item(GtkShell& shell, GtkWindow* window, GtkAccelGroup* group, MenuItemKind kind,
                              std::string_view label) {
    shell::MenuItem m;
    m.kind = kind;
    m.label = label;
    if (group != nullptr) return make_item(shell, window, group, m, true);
    // Without an accelerator group (a context menu, a tray menu) the item shows no key.
    GtkAccelGroup* none = gtk_accel_group_new();
    GtkWidget* item = make_item(shell, window, none, m, false);
    g_object_unref(none);
    return item;
}

void GtkShell::attach_menu_bar(Window& w) {
    if (w.menu_bar != nullptr) return;
    if (attach_page_menu_bar(*this, w)) return;
    GtkAccelGroup* group = gtk_accel_group_new();
    gtk_window_add_accel_group(w.window, group);
    GtkWidget* bar = gtk_menu_bar_new();
    bool close_bound = false;
    for (const auto& sub : shell::app_menu()) {
        GtkWidget* top = gtk_menu_item_new_with_label(std::string(sub.title).c_str());
        GtkWidget* menu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(menu), group);
        for (const auto& m : sub.items) {
            const bool first_close = m.kind == shell::MenuItemKind::close_window && !close_bound;
            if (first_close) close_bound = true;
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), make_item(*this, w.window, group, m, first_close));
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    }
    g_object_unref(group);  // the window holds it
    gtk_box_pack_start(GTK_BOX(w.box), bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);
    w.menu_bar = bar;
}

std::expected<void, std::string> GtkShell::build_app_menu() {
    // The menu stands in every window, those opened later included.
    menu_built_ = true;
    for (auto& w : windows_) attach_menu_bar(*w);
    return {};
}

}  // namespace lumra::platform
