// The default window icon: 32 by 32 RGBA, fully opaque, a light mark on a dark green square.
#pragma once

#include <cstdint>
#include <span>

namespace lumra::context {

// Pixels are 8-bit R, G, B, A, rows from the top, no padding.
struct Image {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

Image default_window_icon();

}  // namespace lumra::context
