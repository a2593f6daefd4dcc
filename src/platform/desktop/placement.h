// Bringing back a window that lies mostly outside every monitor: the geometry, and the GTK
// side that reads it where the display server reports window positions (X11).
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <span>

namespace lumra::platform {

struct ScreenRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The area of the window that monitors show, summed over the monitors: two monitors showing
// the same desktop area count it twice. Saturates instead of wrapping.
std::uint64_t visible_area(const ScreenRect& window, std::span<const ScreenRect> monitors);

// True when less than a third of a non-empty window is visible.
bool needs_moving(const ScreenRect& window, std::span<const ScreenRect> monitors);

// The size the window takes on `monitor`: its own, but at most nine tenths of the monitor's
// in each direction.
struct WindowSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const WindowSize&, const WindowSize&) = default;
};
WindowSize size_on(const ScreenRect& window, const ScreenRect& monitor);

// Unmaximizes, shrinks and centers `window` on the primary monitor (else its current one)
// when it needs moving. Nothing where positions are not known (Wayland).
void keep_on_screen(GtkWindow* window);

}  // namespace lumra::platform
