// The preview watermark stamped on upload JPEGs: a staggered pattern of "PREVIEW" (and the
// studio's name) in translucent white over the whole photo, with an optional logo top right.
// The font and the logo are loaded once per process and then shared read-only.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/image.h"

namespace lumra::cards {

// Where the watermark font is looked for first; on Linux fontconfig's "Arial:bold" follows.
inline constexpr std::string_view kWatermarkFontPath =
    "/System/Library/Fonts/Supplemental/Arial Bold.ttf";

// "PREVIEW", or "PREVIEW · " and the trimmed studio name upper-cased.
std::string watermark_text(std::string_view studio_name);
// 1 % of the photo width, held to 12..24 pixels.
float watermark_text_size(std::uint32_t photo_width);

struct TextExtent {
    std::uint32_t width = 0;   // total advance with kerning
    std::uint32_t height = 0;  // the tallest glyph's pixel height
};

// A parsed TrueType/OpenType face (index 0). Drawing is serialised per font inside.
class WatermarkFont {
public:
    // "System font not found at '<path>': <reason>" or "Failed to parse system font: <reason>".
    static std::expected<std::shared_ptr<WatermarkFont>, std::string> load(
        const std::filesystem::path& path);
    ~WatermarkFont();

    TextExtent measure(std::string_view text, float size) const;
    // Mixes the colour into `canvas` (RGBA) by each glyph's coverage, the text's top-left at
    // (x, y); what falls outside is clipped.
    void draw(core::image::Image& canvas, std::string_view text, float size, std::int64_t x,
              std::int64_t y, const std::uint8_t (&rgba)[4]) const;

    struct Impl;

private:
    friend std::expected<void, std::string>
    draw_watermark_with(core::image::Image&, std::string_view, bool, const WatermarkFont&);
    explicit WatermarkFont(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Draws the watermark into the RGB image with the given font; the image keeps its size. The
// logo is left out when it cannot be decoded. An error, with the image left as it was, when
// the text cannot be drawn (the font gives no pixels at the size, no memory for the layer).
std::expected<void, std::string> draw_watermark_with(core::image::Image& image,
                                                     std::string_view studio_name, bool show_logo,
                                                     const WatermarkFont& font);

// The process-wide font (its path, then fontconfig) and logo. An error when no font can be
// loaded or the watermark cannot be drawn: a proof that asked for a watermark must not go out
// unmarked.
std::expected<void, std::string> draw_watermark(core::image::Image& image,
                                                std::string_view studio_name, bool show_logo);

// The embedded logo, decoded (RGBA); an error when it cannot be.
std::expected<core::image::Image, std::string> decode_watermark_logo();

}  // namespace lumra::cards
