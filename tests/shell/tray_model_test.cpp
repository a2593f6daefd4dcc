/*
 * Checks the tray menu and the tray icon's click behaviour against a testing::Recorder in place of
 * real windows. Menu ids go through on_tray_menu_event() and icon events through
 * on_tray_icon_event(); the recorder's ops and events then show what each one did, in order.
 */
#include "shell/tray_model.h"

#include <gtest/gtest.h>

#include "window_recorder.h"

namespace lumra::shell {
namespace {

TEST(TrayModel, ItemsInOrder) {
    auto items = tray_items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].id, "open");
    EXPECT_EQ(items[0].label, "Open");
    EXPECT_EQ(items[1].id, "sign_out");
    EXPECT_EQ(items[1].label, "Sign Out");
    EXPECT_EQ(items[2].id, "quit");
    EXPECT_EQ(items[2].label, "Quit");
    EXPECT_EQ(kTrayTooltip, "Lumra");
}

TEST(TrayModel, MenuHandlers) {
    struct Case {
        std::vector<std::string> windows;
        std::string_view id;
        std::vector<std::string> events, ops;
    };
    // Quitting exits with code 0 whether or not main is open, while "open" and "sign_out" do
    // nothing without it. Menu-bar ids such as "menu_sign_out" are not tray ids and are ignored.
    const Case cases[] = {
        {{"main"}, "open", {}, {"show main", "focus main"}},
        {{"main"}, "sign_out", {"tray-sign-out null"}, {"show main", "focus main"}},
        {{"main", "album-editor"}, "quit", {}, {"exit 0"}},
        {{"album-editor"}, "quit", {}, {"exit 0"}},
        {{"album-editor"}, "open", {}, {}},
        {{"album-editor"}, "sign_out", {}, {}},
        {{"main"}, "reload", {}, {}},
        {{"main"}, "menu_sign_out", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " with " + std::to_string(c.windows.size()) + " windows");
        testing::Recorder rec;
        auto app = rec.app(c.windows);
        on_tray_menu_event(*app, rec, c.id);
        EXPECT_EQ(rec.events(), c.events);
        EXPECT_EQ(rec.ops, c.ops);
    }
}

TEST(TrayModel, OneClickIsOneToggle) {
    testing::Recorder rec;
    auto app = rec.app({"main"});
    rec.visible["main"] = true;
    // A press and a release of one physical click.
    on_tray_icon_event(*app, rec, {TrayIconEventKind::click, ButtonState::pressed});
    // Only the release acts. If the press acted too, one physical click would hide the window and
    // show it again.
    on_tray_icon_event(*app, rec, {TrayIconEventKind::click, ButtonState::released});
    EXPECT_EQ(rec.ops, (std::vector<std::string>{"hide main"}));
    // The window is hidden by now, so the same event takes the other branch and reveals it.
    on_tray_icon_event(*app, rec, {TrayIconEventKind::click, ButtonState::released});
    EXPECT_EQ(rec.ops, (std::vector<std::string>{"hide main", "show main", "focus main"}));
    for (auto kind : {TrayIconEventKind::double_click, TrayIconEventKind::enter, TrayIconEventKind::move,
                      TrayIconEventKind::leave})
        on_tray_icon_event(*app, rec, {kind, ButtonState::released});
    // Still the three operations from before: the other event kinds add none, even with a released
    // button.
    EXPECT_EQ(rec.ops.size(), 3u);
}

TEST(TrayModel, ClickRevealsWhenVisibilityUnknownAndIgnoresMissingMain) {
    testing::Recorder rec;
    // When visibility cannot be read, the click reveals the window and does not hide it.
    rec.visibility_fails = true;
    auto app = rec.app({"main"});
    on_tray_icon_event(*app, rec, {});
    EXPECT_EQ(rec.ops, (std::vector<std::string>{"show main", "focus main"}));

    testing::Recorder none;
    // With only another window open, the click has nothing to toggle and leaves that window alone.
    auto other = none.app({"cover-editor"});
    on_tray_icon_event(*other, none, {});
    EXPECT_TRUE(none.ops.empty());
}

}  // namespace
}  // namespace lumra::shell
