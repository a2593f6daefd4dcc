// The tray icon as data and its two handlers: the three menu items and what they do, and the
// click on the icon that hides or reveals window "main".
#pragma once

#include <span>
#include <string_view>

#include "shell/app.h"
#include "shell/menu_model.h"

namespace lumra::shell {

struct TrayItem {
    std::string_view id;
    std::string_view label;
};

// "Open", "Sign Out", "Quit", in menu order, without separators or accelerators.
std::span<const TrayItem> tray_items();

inline constexpr std::string_view kTrayTooltip = "Lumra";
// The item whose mnemonic the tray host activates on a middle click.
inline constexpr std::string_view kTrayOpenItem = "open";
inline constexpr int kQuitStatus = 0;

enum class TrayIconEventKind { click, double_click, enter, move, leave };
enum class ButtonState { pressed, released };

struct TrayIconEvent {
    TrayIconEventKind kind = TrayIconEventKind::click;
    ButtonState state = ButtonState::released;
};

void on_tray_menu_event(App& app, WindowControl& windows, std::string_view id);

// One physical click is one toggle: a tray host that reports the press and the release of
// the same click as two click events would otherwise hide the window and show it again at
// once, so only the release counts.
void on_tray_icon_event(App& app, WindowControl& windows, const TrayIconEvent& event);

}  // namespace lumra::shell
