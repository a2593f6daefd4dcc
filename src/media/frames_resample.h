// The frames renderer's resampling: the same bytes as core::image::resize, with the
// reductions that the image layer hands to libvips (Lanczos-3 and triangle, up to 8x on both
// axes) worked out here instead, so that a composition of JPEG photos is drawn without
// opening libvips and its hundred libraries.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "core/image.h"

namespace lumra::media {

std::expected<core::image::Image, std::string> frame_resize(const core::image::Image& src, std::uint32_t width,
                                                            std::uint32_t height, core::image::Filter filter);

}  // namespace lumra::media
