// Pieces shared by the image codec's source files; not part of its interface.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "core/image.h"
#include "core/image/vips_api.h"

namespace lumra::core::image::detail {

// Starts libvips once per process (single-threaded pipelines, no operation cache, untrusted
// loaders blocked); later calls give the first call's outcome.
std::expected<void, std::string> ensure_vips();

// Takes and clears libvips's pending error text, as one line.
std::string take_vips_error();

struct VipsUnref {
    void operator()(VipsImage* p) const {
        if (p != nullptr) g_object_unref(p);
    }
};
using VipsPtr = std::unique_ptr<VipsImage, VipsUnref>;

// Refuses sizes past kMaxPixels / kMaxSide, with the size in the message.
std::expected<void, std::string> check_size(std::uint64_t width, std::uint64_t height);

// Copies an 8-bit image of 1, 3 or 4 bands out of libvips, running its pipeline.
std::expected<Image, std::string> vips_to_image(VipsImage* in);

// libtiff's RGBA conversion, for TIFF layouts libvips refuses. The file's own orientation
// tag is not applied.
std::expected<Image, std::string> decode_tiff_rgba(std::span<const std::uint8_t> data,
                                                   bool keep_alpha);

}  // namespace lumra::core::image::detail
