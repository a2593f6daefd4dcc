// The application menu as data: the submenus, their items and accelerators, and what choosing
// one of the program's own items sends to the interface. The desktop shell builds the native
// menu bar from this; nothing here touches a toolkit.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"

namespace lumra::shell {

// What the menu and tray handlers need of the windows beyond shell::App. The desktop shell
// implements it; every operation ignores a missing window.
class WindowControl {
public:
    virtual ~WindowControl() = default;
    virtual void show(std::string_view label) = 0;
    virtual void focus(std::string_view label) = 0;
    virtual void hide(std::string_view label) = 0;
    // nullopt when the question cannot be answered.
    virtual std::optional<bool> is_visible(std::string_view label) = 0;
    // Ends the application with `status`, whatever windows are open.
    virtual void request_exit(int status) = 0;
};

// Standard items take the desktop's own label and action; only `about` carries our label.
// Items that only mean something on macOS (services, hide, hide others, show all) have no
// kind here and are left out of the Linux menu.
enum class MenuItemKind {
    custom,
    about,
    separator,
    quit,
    close_window,
    undo,
    redo,
    cut,
    copy,
    paste,
    select_all,
    fullscreen,
    minimize,
    maximize,
};

struct MenuItem {
    MenuItemKind kind = MenuItemKind::custom;
    std::string_view id;     // custom items: the key their events carry
    std::string_view label;  // custom and about items
    std::optional<std::string_view> accelerator;  // "CmdOrCtrl+Shift+I" style
};

struct Submenu {
    std::string_view title;
    std::vector<MenuItem> items;
};

// The ten items of the program's own, in the order they are made.
std::span<const MenuItem> custom_menu_items();

// The menu bar, submenus from left to right.
std::vector<Submenu> app_menu();

// An accelerator in GTK's syntax ("<Control><Shift>i", "<Control>comma"); "CmdOrCtrl" is the
// Control key here. Empty for a text it cannot read.
std::string gtk_accelerator(std::string_view accelerator);

// The event the interface gets for a custom item; called on the main thread for every menu
// event. Ids that are not ours (the tray's, for one) do nothing.
void on_menu_event(App& app, WindowControl& windows, std::string_view id);

// A payload-less event (null), then window "main" shown and focused; nothing at all when
// there is no window "main".
void emit_menu_event(App& app, WindowControl& windows, std::string_view event);
// "menu-navigate" with the section as a JSON string, then window "main" revealed.
void emit_menu_navigate(App& app, WindowControl& windows, std::string_view section);

// Shows window "main", then gives it the keyboard focus.
void reveal_main(WindowControl& windows);

inline constexpr std::string_view kMainWindow = "main";

}  // namespace lumra::shell
