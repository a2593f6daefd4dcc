// The grain tile read without libvips: it is an 8-bit grey PNG of our own, and opening libvips
// for it alone (a hundred libraries, some 20 MB) would double what a one-off render with
// grain holds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/image.h"

namespace lumra::media {

// A one-channel image when the bytes are a PNG of plain 8-bit grey that nothing in the file
// asks to be shown otherwise (no gamma, colour profile, transparency or interlacing); nothing
// for anything else, which the image layer reads instead.
std::optional<core::image::Image> read_plain_grey_png(std::span<const std::uint8_t> bytes);

}  // namespace lumra::media
