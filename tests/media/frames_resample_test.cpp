#include "media/frames_resample.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace lumra::media {
namespace {

using core::image::Filter;
using core::image::Image;

Image noise(std::uint32_t w, std::uint32_t h, std::uint32_t channels, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Image img{w, h, channels, std::vector<std::uint8_t>(std::size_t{w} * h * channels)};
    // Runs of extremes between noisy stretches: the sharp edges make Lanczos overshoot and clip.
    for (std::size_t i = 0; i < img.pixels.size(); ++i) {
        const auto r = rng();
        img.pixels[i] = (r & 0x300) == 0 ? 0 : (r & 0x300) == 0x100 ? 255 : static_cast<std::uint8_t>(r);
    }
    return img;
}

// Every reduction the renderer makes here must give the image layer's bytes exactly: previews
// and renders made before and after must not differ by a single value.
TEST(FrameResize, GivesTheImageLayersBytes) {
    struct Case {
        std::uint32_t sw, sh, dw, dh, channels;
    } cases[] = {
        {3000, 20, 1410, 9, 3},  {640, 480, 301, 223, 3}, {97, 61, 13, 8, 3},   {100, 100, 99, 98, 3},
        {64, 64, 8, 8, 3},       {65, 65, 9, 9, 3},       {50, 40, 50, 17, 3},  {50, 40, 21, 40, 3},
        {37, 23, 11, 7, 4},      {37, 23, 11, 7, 1},      {2, 2, 1, 1, 3},      {9, 3, 2, 1, 3},
        {1001, 7, 129, 7, 3},    {7, 1001, 7, 127, 3},    {333, 222, 200, 100, 4},
        // Tall enough for the row positions to be restarted band by band, which moves a
        // tap here and there.
        {4, 1645, 1, 832, 3},
    };
    std::uint32_t seed = 1;
    for (const Filter f : {Filter::lanczos3, Filter::triangle}) {
        for (const auto& c : cases) {
            const Image src = noise(c.sw, c.sh, c.channels, seed++);
            auto want = core::image::resize(src, c.dw, c.dh, f);
            auto got = frame_resize(src, c.dw, c.dh, f);
            ASSERT_TRUE(want && got);
            ASSERT_EQ(got->width, want->width);
            ASSERT_EQ(got->height, want->height);
            std::size_t differ = 0;
            for (std::size_t i = 0; i < got->pixels.size(); ++i) differ += got->pixels[i] != want->pixels[i];
            EXPECT_EQ(differ, 0u) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " ch " << c.channels
                                  << (f == Filter::triangle ? " triangle" : " lanczos3");
        }
    }
}

// Random sizes, shrinks from none to 8x on each axis, and every channel count.
TEST(FrameResize, GivesTheImageLayersBytesAtRandomSizes) {
    std::mt19937 rng(42);
    for (int k = 0; k < 250; ++k) {
        const std::uint32_t sw = 1 + rng() % 240, sh = 1 + rng() % 90;
        const std::uint32_t channels = std::array{1u, 3u, 3u, 4u}[rng() % 4];
        auto shrunk = [&](std::uint32_t side) {
            return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(side / (1 + (rng() % 800) / 100.0)));
        };
        std::uint32_t dw = shrunk(sw), dh = shrunk(sh);
        if (rng() % 5 == 0) dw = sw;
        if (rng() % 5 == 0) dh = sh;
        const Filter f = rng() % 2 == 0 ? Filter::lanczos3 : Filter::triangle;
        const Image src = noise(sw, sh, channels, rng());
        auto want = core::image::resize(src, dw, dh, f);
        auto got = frame_resize(src, dw, dh, f);
        ASSERT_TRUE(want && got);
        EXPECT_EQ(got->pixels, want->pixels) << sw << "x" << sh << " -> " << dw << "x" << dh << " ch " << channels
                                             << (f == Filter::triangle ? " triangle" : " lanczos3");
    }
}

// What the library cannot do exactly is left to the image layer itself: enlargements,
// shrinks past 8x and the box filter.
TEST(FrameResize, LeavesOtherCasesToTheImageLayer) {
    struct Case {
        std::uint32_t sw, sh, dw, dh;
        Filter f;
    } cases[] = {
        {10, 10, 25, 25, Filter::lanczos3}, {100, 100, 10, 11, Filter::lanczos3}, {90, 9, 10, 1, Filter::triangle},
        {40, 30, 20, 15, Filter::box},      {12, 12, 12, 12, Filter::lanczos3},   {20, 10, 30, 5, Filter::triangle},
    };
    for (const auto& c : cases) {
        const Image src = noise(c.sw, c.sh, 3, c.sw * 31 + c.dh);
        auto want = core::image::resize(src, c.dw, c.dh, c.f);
        auto got = frame_resize(src, c.dw, c.dh, c.f);
        ASSERT_TRUE(want && got);
        EXPECT_EQ(got->pixels, want->pixels) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
    }
    EXPECT_FALSE(frame_resize(Image{}, 4, 4, Filter::lanczos3).has_value());
}

}  // namespace
}  // namespace lumra::media
