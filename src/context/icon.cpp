#include "context/icon.h"

#include <array>

namespace lumra::context {

namespace {

constexpr std::uint32_t kSide = 32;

// A light aperture ring with a dot in its centre on a dark green square, computed when the
// program is compiled so the image is static data.
constexpr std::array<std::uint8_t, kSide * kSide * 4> make_icon() {
    std::array<std::uint8_t, kSide * kSide * 4> px{};
    for (std::uint32_t y = 0; y < kSide; ++y) {
        for (std::uint32_t x = 0; x < kSide; ++x) {
            // Squared distance from the centre, in quarter pixels, at the pixel's centre.
            const int dx = static_cast<int>(x * 2 + 1) - static_cast<int>(kSide);
            const int dy = static_cast<int>(y * 2 + 1) - static_cast<int>(kSide);
            const int d2 = dx * dx + dy * dy;
            const bool ring = d2 >= 18 * 18 && d2 <= 24 * 24;
            const bool dot = d2 <= 6 * 6;
            const bool light = ring || dot;
            const std::size_t i = (static_cast<std::size_t>(y) * kSide + x) * 4;
            px[i + 0] = light ? 0xE6 : 0x1B;
            px[i + 1] = light ? 0xF2 : 0x4D;
            px[i + 2] = light ? 0xE8 : 0x2E;
            px[i + 3] = 0xFF;
        }
    }
    return px;
}

constexpr auto kIconPixels = make_icon();

}  // namespace

Image default_window_icon() { return Image{kIconPixels, kSide, kSide}; }

}  // namespace lumra::context
