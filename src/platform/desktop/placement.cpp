/*
 * Measures how much of a window the monitors show and, when that is less than a third, shrinks and
 * centres it. The geometry works on plain rectangles and keeps no state, so it needs no display.
 * keep_on_screen is the part that talks to GTK: it turns GDK's rectangles into ScreenRect, asks
 * needs_moving, which compares visible_area with the full area, and only then takes a size from
 * size_on and applies it.
 */
#include "platform/desktop/placement.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <vector>

namespace lumra::platform {

// A product of two 32-bit sizes fits 64 unsigned bits, three times a sum of them may not.
__extension__ using Wide = unsigned __int128;

std::uint64_t visible_area(const ScreenRect& w, std::span<const ScreenRect> monitors) {
    std::uint64_t sum = 0;
    // Edges are computed in 64 bits because a 32-bit position plus a 32-bit width can leave the
    // 32-bit range.
    const std::int64_t x0 = w.x;
    const std::int64_t y0 = w.y;
    const std::int64_t x1 = x0 + w.width;
    const std::int64_t y1 = y0 + w.height;
    for (const auto& m : monitors) {
        const std::int64_t mx1 = std::int64_t{m.x} + m.width;
        const std::int64_t my1 = std::int64_t{m.y} + m.height;
        // A monitor beside the window gives a negative span. Clamping each side to 0 keeps two
        // negative spans from multiplying into a positive area.
        const std::int64_t ow = std::max<std::int64_t>(0, std::min(x1, mx1) - std::max<std::int64_t>(x0, m.x));
        const std::int64_t oh = std::max<std::int64_t>(0, std::min(y1, my1) - std::max<std::int64_t>(y0, m.y));
        const std::uint64_t overlap = static_cast<std::uint64_t>(ow) * static_cast<std::uint64_t>(oh);
        sum = overlap > UINT64_MAX - sum ? UINT64_MAX : sum + overlap;
    }
    return sum;
}

bool needs_moving(const ScreenRect& window, std::span<const ScreenRect> monitors) {
    // A 900x600 window has 540000 pixels: with 180000 visible it stays, since exactly a third is
    // enough, and with 179999 it moves.
    const std::uint64_t area = std::uint64_t{window.width} * window.height;
    if (area == 0) return false;
    return Wide{3} * visible_area(window, monitors) < Wide{area};
}

WindowSize size_on(const ScreenRect& window, const ScreenRect& monitor) {
    // Multiplying before dividing keeps the precision and needs 64 bits; a side of 1920 gives
    // 1728.
    const auto tenths = [](std::uint32_t v) { return static_cast<std::uint32_t>(std::uint64_t{v} * 9 / 10); };
    return {std::min(window.width, tenths(monitor.width)), std::min(window.height, tenths(monitor.height))};
}

namespace {

ScreenRect rect_of(const GdkRectangle& r) {
    return {r.x, r.y, static_cast<std::uint32_t>(std::max(0, r.width)), static_cast<std::uint32_t>(std::max(0, r.height))};
}

}  // namespace

void keep_on_screen(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    // Wayland hides where windows are, so there is nothing to measure there.
    if (gdk == nullptr || display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
    // GDK reports logical pixels throughout; the ratios and the centring come out the same as
    // in physical ones.
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    const ScreenRect w = rect_of(frame);
    std::vector<ScreenRect> monitors;
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
        GdkRectangle g{};
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
        monitors.push_back(rect_of(g));
    }
    if (monitors.empty() || !needs_moving(w, monitors)) return;
    GdkMonitor* target = gdk_display_get_primary_monitor(display);
    if (target == nullptr) target = gdk_display_get_monitor_at_window(display, gdk);
    if (target == nullptr) return;
    GdkRectangle g{};
    gdk_monitor_get_geometry(target, &g);
    const ScreenRect m = rect_of(g);
    // This comes before the resize because a maximized window keeps the size the window manager
    // gave it.
    gtk_window_unmaximize(window);
    const WindowSize size = size_on(w, m);
    // The frame's decorations stay outside the size GTK sets.
    int inner_w = 0;
    int inner_h = 0;
    gtk_window_get_size(window, &inner_w, &inner_h);
    // With a frame 1000 wide around an inner width of 990, 10 go to decorations, so a target of
    // 864 asks GTK for 854.
    const int extra_w = std::max(0, static_cast<int>(w.width) - inner_w);
    const int extra_h = std::max(0, static_cast<int>(w.height) - inner_h);
    const int new_w = std::max(1, static_cast<int>(size.width) - extra_w);
    const int new_h = std::max(1, static_cast<int>(size.height) - extra_h);
    gtk_window_resize(window, new_w, new_h);
    // Centring uses the frame's size, not the inner one: a frame 1000 wide on a 1920-wide monitor
    // starting at x 1920 lands at 1920 + 460 = 2380.
    gtk_window_move(window, m.x + (static_cast<int>(m.width) - static_cast<int>(size.width)) / 2,
                    m.y + (static_cast<int>(m.height) - static_cast<int>(size.height)) / 2);
}

}  // namespace lumra::platform
