/*
 * Carries out tray events on the main window. A menu choice either requests exit or, if the window
 * exists, reveals it, with the sign-out event emitted first; a released click switches the window
 * between hidden and revealed.
 */
#include "shell/tray_model.h"

#include <array>

namespace lumra::shell {

namespace {

constexpr std::array<TrayItem, 3> kItems{{
    {"open", "Open"},
    {"sign_out", "Sign Out"},
    {"quit", "Quit"},
}};

}  // namespace

std::span<const TrayItem> tray_items() { return kItems; }

void on_tray_menu_event(App& app, WindowControl& windows, std::string_view id) {
    if (id == "quit") {
        windows.request_exit(kQuitStatus);
        return;
    }
    if (id != "open" && id != "sign_out") return;
    if (!app.has_window(kMainWindow)) return;
    if (id == "sign_out") (void)emit_json(app, "tray-sign-out", "null");
    reveal_main(windows);
}

void on_tray_icon_event(App& app, WindowControl& windows, const TrayIconEvent& event) {
    if (event.kind != TrayIconEventKind::click || event.state != ButtonState::released) return;
    if (!app.has_window(kMainWindow)) return;
    // No answer from is_visible counts as hidden, so the click then reveals the window.
    if (windows.is_visible(kMainWindow).value_or(false)) {
        windows.hide(kMainWindow);
    } else {
        reveal_main(windows);
    }
}

}  // namespace lumra::shell
