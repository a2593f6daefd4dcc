// Lossless little pictures for the frames tests: images built pixel by pixel, written as PNG
// so that what the renderer reads back is exactly what the test made.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/image.h"
#include "core/image/internal.h"
#include "media/frame_spec.h"
#include "media/frames.h"
#include "fixtures.h"

namespace lumra::media::testing {

using core::image::Image;

// An image whose pixels are given row by row as RGB (or RGBA) triples (quads).
inline Image image_of(std::uint32_t w, std::uint32_t h, std::uint32_t channels,
                      std::vector<std::uint8_t> pixels) {
    EXPECT_EQ(pixels.size(), std::size_t{w} * h * channels);
    return Image{w, h, channels, std::move(pixels)};
}

// Every pixel different: red counts columns, green counts rows, blue is fixed.
inline Image numbered(std::uint32_t w, std::uint32_t h) {
    Image img{w, h, 3, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = img.pixels.data() + (std::size_t{y} * w + x) * 3;
            p[0] = static_cast<std::uint8_t>(10 + x * 20);
            p[1] = static_cast<std::uint8_t>(10 + y * 20);
            p[2] = 200;
        }
    return img;
}

inline Image solid(std::uint32_t w, std::uint32_t h, Rgb c) {
    Image img{w, h, 3, {}};
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) img.pixels.insert(img.pixels.end(), c.begin(), c.end());
    return img;
}

inline Bytes encode_png(const Image& img) {
    EXPECT_TRUE(core::image::detail::ensure_vips().has_value());
    core::image::detail::VipsPtr in(vips_image_new_from_memory(
        img.pixels.data(), img.pixels.size(), static_cast<int>(img.width), static_cast<int>(img.height),
        static_cast<int>(img.channels), VIPS_FORMAT_UCHAR));
    void* buf = nullptr;
    std::size_t len = 0;
    EXPECT_EQ(vips_pngsave_buffer(in.get(), &buf, &len, nullptr), 0);
    Bytes out(static_cast<std::uint8_t*>(buf), static_cast<std::uint8_t*>(buf) + len);
    g_free(buf);
    return out;
}

inline std::string write_png(const std::filesystem::path& path, const Image& img) {
    write_bytes(path, encode_png(img));
    return path.string();
}

inline Rgb pixel(const Image& img, std::uint32_t x, std::uint32_t y) {
    const auto* p = img.pixels.data() + (std::size_t{y} * img.width + x) * img.channels;
    return {p[0], p[1], p[2]};
}

inline LookSpec identity_look() {
    LookSpec look;
    look.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    look.contrast = 1;
    look.grain = 0;
    return look;
}

inline RenderSpec canvas_spec(std::uint32_t w, std::uint32_t h, Rgb background = {0, 0, 0}) {
    RenderSpec spec;
    spec.width = w;
    spec.height = h;
    spec.background = background;
    spec.look = identity_look();
    return spec;
}

inline PaneSpec pane_of(std::string source, Quad rect, Quad crop = {0, 0, 1, 1}) {
    PaneSpec p;
    p.source = std::move(source);
    p.crop = crop;
    p.rect = rect;
    return p;
}

// A grain source that fails the test when a render without grain asks for it.
inline GrainTileSource no_grain() {
    return []() -> const Image& {
        ADD_FAILURE() << "grain tile asked for";
        static const Image none{1, 1, 1, {128}};
        return none;
    };
}

}  // namespace lumra::media::testing
