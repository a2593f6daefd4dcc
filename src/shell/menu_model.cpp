/*
 * Describes the menu bar as plain data and turns a chosen item into an event for the interface.
 * app_menu assembles the submenus from one table of the program's own items plus the desktop's
 * standard ones. When an item is chosen, on_menu_event looks up its id and sends the matching
 * event, then window "main" is shown and focused. Accelerators are stored in a toolkit-neutral
 * form, which gtk_accelerator translates.
 */
#include "shell/menu_model.h"

#include <array>
#include <cctype>

#include "core/json.h"

namespace lumra::shell {

namespace {

using K = MenuItemKind;

// Each id here also needs handling in on_menu_event: four are in kPlain, five in kNavigation, and
// menu_sign_out has a branch of its own. An id added only here would send nothing when chosen.
constexpr std::array<MenuItem, 10> kCustom{{
    {K::custom, "preferences", "Settings\u2026", "CmdOrCtrl+,"},
    {K::custom, "menu_sign_out", "Sign Out", std::nullopt},
    {K::custom, "reload", "Reload", "CmdOrCtrl+R"},
    {K::custom, "command_palette", "Command Palette\u2026", "CmdOrCtrl+K"},
    {K::custom, "nav_selections", "Collections", "CmdOrCtrl+1"},
    {K::custom, "nav_collaboration", "Bookings", "CmdOrCtrl+2"},
    {K::custom, "nav_clients", "People", "CmdOrCtrl+3"},
    {K::custom, "nav_money", "Money", "CmdOrCtrl+4"},
    {K::custom, "nav_album", "Photo Album", "CmdOrCtrl+5"},
    {K::custom, "card_import", "Import from Card or Drive\u2026", "CmdOrCtrl+Shift+I"},
}};

MenuItem custom(std::string_view id) {
    for (const auto& item : kCustom)
        if (item.id == id) return item;
    // An unknown id gives a custom item with an empty id and label, so a misspelt id in app_menu
    // raises no error.
    return {};
}

MenuItem standard(K kind) { return {kind, {}, {}, std::nullopt}; }

// Maps an item's id to the section sent as the payload of "menu-navigate", so nav_album sends
// "album".
struct Navigation {
    std::string_view id;
    std::string_view section;
};
constexpr std::array<Navigation, 5> kNavigation{{
    {"nav_selections", "selections"},
    {"nav_collaboration", "collaboration"},
    {"nav_clients", "clients"},
    {"nav_money", "money"},
    {"nav_album", "album"},
}};

struct Plain {
    std::string_view id;
    std::string_view event;
};
constexpr std::array<Plain, 4> kPlain{{
    {"reload", "menu-reload"},
    {"command_palette", "menu-command-palette"},
    {"preferences", "menu-preferences"},
    {"card_import", "menu-card-import"},
}};

// Key names GTK knows punctuation by.
std::string gtk_key_name(std::string_view key) {
    if (key.size() == 1) {
        const char c = key[0];
        // The casts are needed because isalnum and tolower are undefined for negative char values.
        // Letters become lower case, so "I" gives "i", and Shift has to be named as a modifier.
        if (std::isalnum(static_cast<unsigned char>(c)))
            return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        switch (c) {
        case ',': return "comma";
        case '.': return "period";
        case '/': return "slash";
        case ';': return "semicolon";
        case '=': return "equal";
        case '-': return "minus";
        case '[': return "bracketleft";
        case ']': return "bracketright";
        case '+': return "plus";
        default: return {};
        }
    }
    // Named keys (F1, Escape, Delete...) are already GTK's names.
    for (char c : key)
        if (!std::isalnum(static_cast<unsigned char>(c))) return {};
    // The case is kept, so "F1" stays "F1". An empty key also ends here and gives an empty name,
    // which gtk_accelerator refuses.
    return std::string(key);
}

}  // namespace

std::span<const MenuItem> custom_menu_items() { return kCustom; }

// The views in the items point at string literals, so the copies returned here stay valid for the
// whole run.
std::vector<Submenu> app_menu() {
    const MenuItem sep = standard(K::separator);
    return {
        {"Lumra",
         {{K::about, {}, "About Lumra", std::nullopt}, sep, custom("preferences"), sep,
          custom("menu_sign_out"), sep, standard(K::quit)}},
        {"File", {custom("card_import"), sep, standard(K::close_window)}},
        {"Edit",
         {standard(K::undo), standard(K::redo), sep, standard(K::cut), standard(K::copy),
          standard(K::paste), standard(K::select_all)}},
        {"View",
         {custom("command_palette"), sep, custom("nav_selections"), custom("nav_collaboration"),
          custom("nav_clients"), custom("nav_money"), custom("nav_album"), sep, custom("reload"),
          standard(K::fullscreen)}},
        {"Window",
         {standard(K::minimize), standard(K::maximize), sep, standard(K::close_window)}},
    };
}

std::string gtk_accelerator(std::string_view accelerator) {
    std::string modifiers;
    std::string key;
    // The key is what follows the last "+", so "CmdOrCtrl++" names "+" itself.
    for (;;) {
        // The search starts at 1 so that a leading "+" counts as the key. In "CmdOrCtrl++" the
        // first pass takes "CmdOrCtrl" and leaves "+", which has no further separator and becomes
        // "plus", giving "<Control>plus".
        const auto plus = accelerator.find('+', 1);
        if (plus == std::string_view::npos) {
            key = gtk_key_name(accelerator);
            break;
        }
        const std::string_view part = accelerator.substr(0, plus);
        accelerator = accelerator.substr(plus + 1);
        if (accelerator.empty()) return {};
        if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" || part == "Control") {
            modifiers += "<Control>";
        } else if (part == "Shift") {
            modifiers += "<Shift>";
        } else if (part == "Alt" || part == "Option") {
            modifiers += "<Alt>";
        } else if (part == "Super" || part == "Cmd" || part == "Command") {
            modifiers += "<Super>";
        } else {
            return {};
        }
    }
    if (key.empty()) return {};
    return modifiers + key;
}

void reveal_main(WindowControl& windows) {
    windows.show(kMainWindow);
    windows.focus(kMainWindow);
}

namespace {

void emit_and_reveal(App& app, WindowControl& windows, std::string_view event, std::string payload) {
    if (!app.has_window(kMainWindow)) return;
    (void)emit_json(app, event, std::move(payload));
    // Runs whether or not the event could be sent, since the result above is dropped.
    reveal_main(windows);
}

}  // namespace

void emit_menu_event(App& app, WindowControl& windows, std::string_view event) {
    emit_and_reveal(app, windows, event, "null");
}

void emit_menu_navigate(App& app, WindowControl& windows, std::string_view section) {
    std::string payload;
    core::json::append_quoted(payload, section);
    emit_and_reveal(app, windows, "menu-navigate", std::move(payload));
}

void on_menu_event(App& app, WindowControl& windows, std::string_view id) {
    for (const auto& p : kPlain) {
        if (p.id == id) {
            emit_menu_event(app, windows, p.event);
            return;
        }
    }
    for (const auto& n : kNavigation) {
        if (n.id == id) {
            emit_menu_navigate(app, windows, n.section);
            return;
        }
    }
    // One choice sends two events, in this order, and window "main" is revealed after each.
    if (id == "menu_sign_out") {
        emit_menu_event(app, windows, "menu-sign-out");
        emit_menu_event(app, windows, "tray-sign-out");
    }
}

}  // namespace lumra::shell
