// Pieces shared by the image codec's source files; not part of its interface.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/image.h"
#include "core/image/vips_api.h"

namespace lumra::core::image::detail {

// Starts libvips once per process (single-threaded pipelines, no operation cache, untrusted
// loaders blocked); later calls give the first call's outcome.
std::expected<void, std::string> ensure_vips();

// Takes and clears libvips's pending error text, as one line, joined with the warnings that
// the innermost WarningCapture of this thread caught, each part once:
// "vipspng: libpng read error: IDAT: invalid literal/lengths set".
std::string take_vips_error();
std::string take_vips_error(const std::string& caught);

// While one lives, the warnings that libvips and GLib log on this thread (the libraries' own
// words for what is wrong with a file: "IDAT: invalid literal/lengths set") are also kept
// here, so a failure can pass them on. They go to our diagnostics either way.
class WarningCapture {
public:
    WarningCapture();
    ~WarningCapture();
    WarningCapture(const WarningCapture&) = delete;
    WarningCapture& operator=(const WarningCapture&) = delete;

    const std::string& text() const { return text_; }
    // False for a warning already kept (or once the text is long enough): not worth telling.
    bool add(std::string_view warning);

private:
    std::string text_;
    WarningCapture* outer_;
};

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
