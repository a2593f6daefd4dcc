/*
 * Checks the menu-bar table and what a chosen item does, without a real menu or window. The table
 * from app_menu() is flattened to text and compared whole, while custom_menu_items() is matched
 * row by row against expected labels and shortcuts. on_menu_event() then runs against a
 * testing::Recorder, which stands on the window side and gathers both the emitted events and the
 * window operations.
 */
#include "shell/menu_model.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/headless_app.h"
#include "window_recorder.h"

namespace lumra::shell {
namespace {

// Flattens each submenu to one line, so a moved, added or dropped item shows as a readable text
// difference. A custom item is written as its id and a separator as a bar, which makes the File
// submenu read "File: card_import | close".
TEST(MenuModel, SubmenusAndItemsInOrder) {
    auto menu = app_menu();
    std::vector<std::string> got;
    for (const auto& sub : menu) {
        std::string line = std::string(sub.title) + ":";
        for (const auto& item : sub.items) {
            switch (item.kind) {
            case MenuItemKind::custom: line += " " + std::string(item.id); break;
            case MenuItemKind::about: line += " about(" + std::string(item.label) + ")"; break;
            case MenuItemKind::separator: line += " |"; break;
            case MenuItemKind::quit: line += " quit"; break;
            case MenuItemKind::close_window: line += " close"; break;
            case MenuItemKind::undo: line += " undo"; break;
            case MenuItemKind::redo: line += " redo"; break;
            case MenuItemKind::cut: line += " cut"; break;
            case MenuItemKind::copy: line += " copy"; break;
            case MenuItemKind::paste: line += " paste"; break;
            case MenuItemKind::select_all: line += " select_all"; break;
            case MenuItemKind::fullscreen: line += " fullscreen"; break;
            case MenuItemKind::minimize: line += " minimize"; break;
            case MenuItemKind::maximize: line += " maximize"; break;
            }
        }
        got.push_back(line);
    }
    const std::vector<std::string> want{
        "Lumra: about(About Lumra) | preferences | menu_sign_out | quit",
        "File: card_import | close",
        "Edit: undo redo | cut copy paste select_all",
        "View: command_palette | nav_selections nav_collaboration nav_clients nav_money nav_album | reload fullscreen",
        "Window: minimize maximize | close",
    };
    EXPECT_EQ(got, want);
}

TEST(MenuModel, LabelsAndAccelerators) {
    struct Case {
        std::string_view id, label;
        std::optional<std::string_view> accel;
        // Expected result of gtk_accelerator() for accel; it is not compared when accel is
        // nullopt.
        std::string gtk;
    };
    const Case cases[] = {
        {"preferences", "Settings\u2026", "CmdOrCtrl+,", "<Control>comma"},
        {"menu_sign_out", "Sign Out", std::nullopt, ""},
        {"reload", "Reload", "CmdOrCtrl+R", "<Control>r"},
        {"command_palette", "Command Palette\u2026", "CmdOrCtrl+K", "<Control>k"},
        {"nav_selections", "Collections", "CmdOrCtrl+1", "<Control>1"},
        {"nav_collaboration", "Bookings", "CmdOrCtrl+2", "<Control>2"},
        {"nav_clients", "People", "CmdOrCtrl+3", "<Control>3"},
        {"nav_money", "Money", "CmdOrCtrl+4", "<Control>4"},
        {"nav_album", "Photo Album", "CmdOrCtrl+5", "<Control>5"},
        {"card_import", "Import from Card or Drive\u2026", "CmdOrCtrl+Shift+I", "<Control><Shift>i"},
    };
    auto items = custom_menu_items();
    // Rows are matched by position, so the sizes must agree before the loop indexes into cases.
    ASSERT_EQ(items.size(), std::size(cases));
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(cases[i].id);
        EXPECT_EQ(items[i].id, cases[i].id);
        EXPECT_EQ(items[i].label, cases[i].label);
        EXPECT_EQ(items[i].accelerator, cases[i].accel);
        if (cases[i].accel) {
            EXPECT_EQ(gtk_accelerator(*cases[i].accel), cases[i].gtk);
        }
    }
    // An unknown modifier, or no key after the last plus, gives an empty string and not a partly
    // translated shortcut.
    EXPECT_EQ(gtk_accelerator("CmdOrCtrl+Hyper+X"), "");
    EXPECT_EQ(gtk_accelerator("CmdOrCtrl+"), "");
}

TEST(MenuModel, EventsPerItem) {
    struct Case {
        std::string_view id;
        std::vector<std::string> events;
    };
    // The last three rows must do nothing even though a main window is open: "Reload" shows that
    // ids are case-sensitive, and "open" and "quit" emit no menu event. Only menu_sign_out emits
    // two events, and their order counts.
    const Case cases[] = {
        {"reload", {"menu-reload null"}},
        {"command_palette", {"menu-command-palette null"}},
        {"preferences", {"menu-preferences null"}},
        {"card_import", {"menu-card-import null"}},
        {"menu_sign_out", {"menu-sign-out null", "tray-sign-out null"}},
        {"nav_selections", {"menu-navigate \"selections\""}},
        {"nav_collaboration", {"menu-navigate \"collaboration\""}},
        {"nav_clients", {"menu-navigate \"clients\""}},
        {"nav_money", {"menu-navigate \"money\""}},
        {"nav_album", {"menu-navigate \"album\""}},
        {"open", {}},
        {"Reload", {}},
        {"quit", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        testing::Recorder rec;
        auto app = rec.app({"main", "album-editor"});
        on_menu_event(*app, rec, c.id);
        EXPECT_EQ(rec.events(), c.events);
        // The main window is revealed once per event, not once per click. The two events of
        // menu_sign_out therefore expect show, focus, show, focus, and an id without events
        // expects no operation.
        const std::vector<std::string> reveal_each{"show main", "focus main"};
        std::vector<std::string> want_ops;
        for (std::size_t i = 0; i < c.events.size(); ++i)
            want_ops.insert(want_ops.end(), reveal_each.begin(), reveal_each.end());
        EXPECT_EQ(rec.ops, want_ops);
    }
}

// A different open window does not stand in for main: every custom item then emits nothing and
// touches no window. One recorder serves the whole loop, so a single stray event would fail the
// test.
TEST(MenuModel, NothingWithoutMainWindow) {
    testing::Recorder rec;
    auto app = rec.app({"album-editor"});
    for (const auto& item : custom_menu_items()) on_menu_event(*app, rec, item.id);
    EXPECT_TRUE(rec.events().empty());
    EXPECT_TRUE(rec.ops.empty());
}

}  // namespace
}  // namespace lumra::shell
