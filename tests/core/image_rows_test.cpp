/*
 * Checks that a JPEG written row by row matches, byte for byte, the one encode_jpeg makes from the
 * whole image. A seeded test picture goes through both routes: by_rows drives start, write and
 * finish in that order, and the two byte vectors are compared. A second test sends calls out of
 * bounds to one encoder and then completes the same picture with it.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/image.h"

namespace lumra::core::image {
namespace {

// The standard fixes the output of mt19937, so a given seed yields the same picture on every run
// and a mismatch can be reproduced.
Image content(std::uint32_t w, std::uint32_t h, std::uint32_t channels, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Image img{w, h, channels, std::vector<std::uint8_t>(std::size_t{w} * h * channels)};
    // Gradients with noise and hard edges: every block type the encoder meets in a frame.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (std::uint32_t c = 0; c < channels; ++c)
                img.pixels[(std::size_t{y} * w + x) * channels + c] = static_cast<std::uint8_t>(
                    (x / 9 + y / 5) % 3 == 0 ? rng() : (x * 7 + y * 3 + c * 50 + (rng() & 7)));
    return img;
}

std::expected<std::vector<std::uint8_t>, std::string> by_rows(const Image& img, int quality, Subsampling s,
                                                             std::uint32_t band) {
    auto enc = JpegRowEncoder::start(img.width, img.height, img.channels, quality, s);
    if (!enc) return std::unexpected(enc.error());
    // The last band is cut to the rows that remain: 37 rows in bands of 16 go in as 16, 16 and 5,
    // and a band of 64 sends all 37 at once. The band must be at least 1, or y would not advance.
    for (std::uint32_t y = 0; y < img.height; y += band) {
        const std::uint32_t n = std::min(band, img.height - y);
        if (auto ok = enc->write(img.pixels.data() + y * img.row_bytes(), n); !ok) return std::unexpected(ok.error());
    }
    return enc->finish();
}

TEST(JpegRowEncoder, WritesTheBytesOfTheWholeImageEncoder) {
    struct Case {
        std::uint32_t w, h, channels;
        int quality;
        Subsampling s;
        std::uint32_t band;
    } cases[] = {
        {1, 1, 3, 92, Subsampling::s420, 1},     {17, 9, 3, 92, Subsampling::s420, 4},
        {300, 37, 3, 92, Subsampling::s420, 16}, {300, 37, 3, 92, Subsampling::s420, 64},
        {33, 35, 3, 86, Subsampling::s420, 7},   {64, 48, 3, 96, Subsampling::s420, 5},   // the accurate DCT
        {64, 48, 3, 100, Subsampling::s444, 48}, {45, 31, 3, 75, Subsampling::s422, 3},
        {45, 31, 1, 92, Subsampling::s420, 10},  {45, 31, 4, 92, Subsampling::s420, 11},  // grey; RGBX
        {20, 20, 3, 0, Subsampling::s420, 20},   {20, 20, 3, 250, Subsampling::s420, 20}, // held to 1..100
    };
    for (const auto& c : cases) {
        const Image img = content(c.w, c.h, c.channels, c.w * 131 + c.h);
        auto whole = encode_jpeg(img, c.quality, c.s);
        auto rows = by_rows(img, c.quality, c.s, c.band);
        ASSERT_TRUE(whole.has_value()) << whole.error();
        ASSERT_TRUE(rows.has_value()) << rows.error();
        EXPECT_EQ(*rows, *whole) << c.w << "x" << c.h << " ch " << c.channels << " q " << c.quality << " band " << c.band;
    }
}

TEST(JpegRowEncoder, RefusesWhatItCannotWrite) {
    EXPECT_FALSE(JpegRowEncoder::start(0, 10, 3, 92).has_value());
    EXPECT_FALSE(JpegRowEncoder::start(10, 10, 2, 92).has_value());
    auto big = JpegRowEncoder::start(65536, 2, 3, 92);
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error(), "image size 65536x2 is too large for JPEG");

    const Image img = content(8, 4, 3, 1);
    auto enc = JpegRowEncoder::start(8, 4, 3, 92);
    ASSERT_TRUE(enc.has_value());
    ASSERT_TRUE(enc->write(img.pixels.data(), 3).has_value());
    // A refused call must leave the row count alone. Three of four rows are in, so finish fails
    // and two more rows are refused, yet the fourth row is still accepted and the result equals
    // the whole-image encoding.
    EXPECT_FALSE(enc->finish().has_value());                       // a row short
    EXPECT_FALSE(enc->write(img.pixels.data(), 2).has_value());    // one row too many
    ASSERT_TRUE(enc->write(img.pixels.data() + 3 * img.row_bytes(), 1).has_value());
    auto done = enc->finish();
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(*done, encode_jpeg(img, 92).value());
    EXPECT_FALSE(enc->write(img.pixels.data(), 1).has_value());    // finished
}

}  // namespace
}  // namespace lumra::core::image
