/*
 * Checks the frame renderer from single pixels up to finished files and preview data URLs. Most
 * tests write small pictures into a scratch folder, describe a composition as a RenderSpec, draw
 * it through render_frame and compare the canvas with values worked out by hand or by a simpler
 * second method. Sources are mostly PNG, and often have the size of the region that shows them, so
 * that neither compression nor resampling alters the bytes. Later tests run frames_render and
 * frames_preview to their end and look at names, errors and sizes. The preview source cache
 * outlives a single render, so tests that count its entries empty it first.
 */
#include "media/frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <set>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "core/base64.h"
#include "frame_fixtures.h"

namespace lumra::media {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// GoogleTest builds a fresh fixture for each test, so every test has its own scratch folder object
// and helpers.
class FramesTest : public ::testing::Test {
protected:
    ScratchDir dir{"frames"};

    // Returns the path as text, ready to be a pane's source. PNG is lossless, so tests can expect
    // the exact bytes back.
    std::string png(const std::string& name, const Image& img) { return write_png(dir.path() / name, img); }

    // A failed render is recorded as a test failure and gives an empty image, so the caller still
    // gets a value to return. Tests that need grain call render_frame themselves, because this
    // helper passes no_grain.
    Image draw(const RenderSpec& spec, double scale = 1.0, bool preview = false) {
        auto canvas = render_frame(spec, scale, preview, no_grain());
        EXPECT_TRUE(canvas.has_value()) << canvas.error();
        return canvas.value_or(Image{});
    }
    // If the render succeeds against expectation the answer is an empty string, so a caller's
    // check on the start of the message fails as well.
    std::string draw_error(const RenderSpec& spec, bool preview = false) {
        auto canvas = render_frame(spec, 1.0, preview, no_grain());
        EXPECT_FALSE(canvas.has_value());
        return canvas ? std::string() : canvas.error();
    }
};

TEST_F(FramesTest, CanvasTakesItsScaledSizeAndBackground) {
    // The last case works out as 100 * 0.001 = 0.1 and 10 * 0.001 = 0.01; both round to 0 and are
    // then raised to 1.
    struct Case {
        std::uint32_t w, h;
        double scale;
        std::uint32_t want_w, want_h;
    } cases[] = {
        {6, 4, 1.0, 6, 4},
        {0, 0, 1.0, 1, 1},      // a zero side still gives one pixel
        {5, 3, 0.5, 3, 2},      // 2.5 and 1.5 round away from zero
        {100, 10, 0.001, 1, 1}, // a reduction below one pixel keeps one
    };
    for (const auto& c : cases) {
        const Image canvas = draw(canvas_spec(c.w, c.h, {9, 99, 199}), c.scale);
        EXPECT_EQ(canvas.width, c.want_w);
        EXPECT_EQ(canvas.height, c.want_h);
        for (std::uint32_t y = 0; y < canvas.height; ++y)
            for (std::uint32_t x = 0; x < canvas.width; ++x) EXPECT_EQ(pixel(canvas, x, y), (Rgb{9, 99, 199}));
    }
}

TEST_F(FramesTest, CropsAreClampedIntoThePhoto) {
    const Image src = numbered(4, 2);
    const std::string path = png("src.png", src);
    // On a 4 x 2 photo a crop starting at 0.25 begins at column 1. A start of 1.5 would be column
    // 6 and is pulled back to 3, the last one, which leaves a width of 1. A height of NaN counts
    // as 0 and, like a width of 0, still takes one row.
    struct Case {
        const char* what;
        Quad crop;
        std::uint32_t x, y, w, h;  // the region of src that must appear
    } cases[] = {
        {"whole photo", {0, 0, 1, 1}, 0, 0, 4, 2},
        {"right half", {0.5, 0, 0.5, 1}, 2, 0, 2, 2},
        {"width 0 takes one column", {0.25, 0, 0, 1}, 1, 0, 1, 2},
        {"x past the end starts at the last column", {1.5, 0, 1, 1}, 3, 0, 1, 2},
        {"negative start is the first pixel", {-1, -1, 0.5, 0.5}, 0, 0, 2, 1},
        {"too wide is cut at the edge", {0.5, 0.5, 9, 9}, 2, 1, 2, 1},
        {"NaN is 0", {std::nan(""), 0, 1, std::nan("")}, 0, 0, 4, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The canvas has the region's size, so the resampling copies it unchanged.
        RenderSpec spec = canvas_spec(c.w, c.h);
        // The pane fills the canvas; the last argument is the crop.
        spec.panes.push_back(pane_of(path, {0, 0, 1, 1}, c.crop));
        const Image canvas = draw(spec);
        // Checked before the pixel comparison, which relies on the canvas having the region's
        // size.
        ASSERT_EQ(canvas.width, c.w);
        for (std::uint32_t y = 0; y < c.h; ++y)
            for (std::uint32_t x = 0; x < c.w; ++x) EXPECT_EQ(pixel(canvas, x, y), pixel(src, c.x + x, c.y + y));
    }
}

TEST_F(FramesTest, QuarterTurnsTurnTheCroppedRegion) {
    const Image src = numbered(3, 2);
    const std::string path = png("src.png", src);
    // Only 90 and 270 turn the picture. The renderer draws 180 and 45 just as it draws 0, and
    // these cases hold it to that.
    struct Case {
        std::uint16_t rotate;
        bool turned;
        bool clockwise;
    } cases[] = {{0, false, false}, {90, true, true}, {180, false, false}, {270, true, false}, {45, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rotate);
        // A quarter turn exchanges the sides, so the canvas does too; otherwise the photo would be
        // resampled and its bytes would not match.
        RenderSpec spec = c.turned ? canvas_spec(2, 3) : canvas_spec(3, 2);
        spec.panes.push_back(pane_of(path, {0, 0, 1, 1}));
        spec.panes.back().rotate = c.rotate;
        const Image canvas = draw(spec);
        for (std::uint32_t y = 0; y < canvas.height; ++y)
            for (std::uint32_t x = 0; x < canvas.width; ++x) {
                // Where the canvas pixel came from in the 3 x 2 source.
                std::uint32_t sx = x, sy = y;
                // The 1 is the source height less one. Canvas pixel 0,0 comes from source 0,1, so
                // the bottom-left corner moves to the top left.
                if (c.turned && c.clockwise) sx = y, sy = 1 - x;
                // The 2 is the source width less one. Canvas pixel 0,0 comes from source 2,0, so
                // the top-right corner moves to the top left.
                if (c.turned && !c.clockwise) sx = 2 - y, sy = x;
                EXPECT_EQ(pixel(canvas, x, y), pixel(src, sx, sy)) << x << "," << y;
            }
    }
}

TEST_F(FramesTest, LargeJpegSourcesDecodedSmallerLookLikeTheFullDecode) {
    // A smooth picture in both directions, much larger than the panes that show it.
    Image big{800, 400, 3, {}};
    // Two channels are straight ramps from 0 to 255 and the third waves between 28 and 228.
    // Without sharp edges, a reduced decode and a full one can come out nearly alike.
    for (std::uint32_t y = 0; y < 400; ++y)
        for (std::uint32_t x = 0; x < 800; ++x)
            big.pixels.insert(big.pixels.end(),
                              {static_cast<std::uint8_t>(x * 255 / 799), static_cast<std::uint8_t>(y * 255 / 399),
                               static_cast<std::uint8_t>(128 + 100 * std::sin(x / 30.0) * std::cos(y / 20.0))});
    const fs::path path = dir.path() / "big.jpg";
    write_bytes(path, core::image::encode_jpeg(big, 95).value());
    auto full = core::image::decode_file(path);
    ASSERT_TRUE(full.has_value());
    // The whole photo shrinks 8 times on each side. The 90 case crops 240 x 320, which is turned
    // to 320 x 240 and then squeezed into 100 x 50, so the order of crop, turn and resize matters.
    struct Case {
        Quad crop;
        std::uint16_t rotate;
    } cases[] = {{{0, 0, 1, 1}, 0}, {{0.25, 0.5, 0.5, 0.5}, 0}, {{0.1, 0.1, 0.3, 0.8}, 90}, {{0.6, 0, 0.4, 1}, 270}};
    for (const auto& c : cases) {
        RenderSpec spec = canvas_spec(100, 50);
        spec.panes.push_back(pane_of(path.string(), {0, 0, 1, 1}, c.crop));
        spec.panes.back().rotate = c.rotate;
        const Image canvas = draw(spec);
        // The reference: every stored pixel, cropped by the rule, turned, then Lanczos-3.
        const auto cx = static_cast<std::uint32_t>(std::lround(c.crop[0] * 800));
        const auto cy = static_cast<std::uint32_t>(std::lround(c.crop[1] * 400));
        Image region = core::image::crop(*full, cx, cy, static_cast<std::uint32_t>(std::lround(c.crop[2] * 800)),
                                         static_cast<std::uint32_t>(std::lround(c.crop[3] * 400)))
                           .value();
        // Orientation 6 is the 90 turn and 8 the 270 one, the same codes EXIF uses.
        if (c.rotate == 90) region = core::image::orient(region, 6);
        if (c.rotate == 270) region = core::image::orient(region, 8);
        const Image want = core::image::resize(region, 100, 50, core::image::Filter::lanczos3).value();
        // The mean difference per byte must stay under 2 of 255. Equality can't be asked for,
        // since the two routes round at different steps.
        double diff = 0;
        // The bytes are promoted to int before the subtraction, so a negative difference doesn't
        // wrap.
        for (std::size_t i = 0; i < want.pixels.size(); ++i) diff += std::abs(want.pixels[i] - canvas.pixels[i]);
        EXPECT_LT(diff / static_cast<double>(want.pixels.size()), 2.0) << c.crop[0] << " " << c.rotate;
    }
}

// The photo and the pane are both 4 x 4 pixels, so a visible part must show the photo's own bytes,
// merely shifted.
TEST_F(FramesTest, PanesPartlyOffTheCanvasAreClipped) {
    const Image src = numbered(4, 4);
    const std::string path = png("src.png", src);
    // A rect position of -0.5 on a canvas 4 wide is column -2. A position of 2 is column 8, so
    // nothing of that pane shows. The offsets of the 1e300 case are placeholders that the check
    // doesn't use.
    struct Case {
        Quad rect;
        int dx, dy;  // the pane's top-left corner in canvas pixels
    } cases[] = {{{-0.5, 0, 1, 1}, -2, 0}, {{0.5, 0.75, 1, 1}, 2, 3}, {{-0.25, -0.25, 1, 1}, -1, -1},
                 {{2, 0, 1, 1}, 8, 0}, {{-1e300, 1e300, 1, 1}, 0, 0}};
    for (const auto& c : cases) {
        RenderSpec spec = canvas_spec(4, 4, {1, 2, 3});
        spec.panes.push_back(pane_of(path, c.rect));
        const Image canvas = draw(spec);
        // A position of 1e300 fits no integer pixel type, so this case has no offset to compare
        // with. All it must do is leave the background untouched.
        const bool far = std::abs(c.rect[0]) > 1e9;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                // Goes back from the canvas pixel to the photo pixel that should be there; outside
                // 0 to 3 the pane doesn't reach it.
                const int sx = x - c.dx, sy = y - c.dy;
                const bool inside = !far && sx >= 0 && sx < 4 && sy >= 0 && sy < 4;
                const Rgb want = inside ? pixel(src, static_cast<std::uint32_t>(sx), static_cast<std::uint32_t>(sy))
                                        : Rgb{1, 2, 3};
                EXPECT_EQ(pixel(canvas, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)), want)
                    << c.rect[0] << "," << c.rect[1] << " at " << x << "," << y;
            }
    }
}

TEST_F(FramesTest, KeylinesFrameThePaneAndAreClippedAtTheEdges) {
    // One white pixel stays white at any size, so panes of different shapes can share it and only
    // the geometry is tested.
    const std::string white = png("white.png", solid(1, 1, {255, 255, 255}));
    const Rgb red{255, 0, 0};
    // The keyline width is a fraction of the canvas width: 0.2 * 10 = 2 pixels. Around a pane
    // covering columns 4 and 5 that gives a block from 2 up to 8. At the far edge the pane would
    // run from 9 to 12; it is cut at 10, while its line still starts at 7.
    struct Case {
        const char* what;
        Quad rect;
        double width;
        // The keyline block (inclusive-exclusive) in canvas pixels, and the pane inside it.
        int x0, y0, x1, y1, px0, py0, px1, py1;
    } cases[] = {
        {"thin line becomes one pixel", {0.4, 0.4, 0.2, 0.2}, 0.1, 3, 3, 7, 7, 4, 4, 6, 6},
        {"zero width still draws one pixel", {0.4, 0.4, 0.2, 0.2}, 0, 3, 3, 7, 7, 4, 4, 6, 6},
        {"negative width draws one pixel", {0.4, 0.4, 0.2, 0.2}, -5, 3, 3, 7, 7, 4, 4, 6, 6},
        {"two pixels", {0.4, 0.4, 0.2, 0.2}, 0.2, 2, 2, 8, 8, 4, 4, 6, 6},
        {"clipped at the corner", {0, 0, 0.2, 0.2}, 0.2, 0, 0, 4, 4, 0, 0, 2, 2},
        {"clipped at the far edges", {0.9, 0.9, 0.3, 0.3}, 0.2, 7, 7, 10, 10, 9, 9, 10, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RenderSpec spec = canvas_spec(10, 10);
        spec.panes.push_back(pane_of(white, c.rect));
        spec.panes.back().keyline = KeylineSpec{c.width, red};
        const Image canvas = draw(spec);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) {
                const bool in_pane = x >= c.px0 && x < c.px1 && y >= c.py0 && y < c.py1;
                const bool in_line = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
                // The pane is tested first because it lies on top of its own keyline block.
                const Rgb want = in_pane ? Rgb{255, 255, 255} : in_line ? red : Rgb{0, 0, 0};
                EXPECT_EQ(pixel(canvas, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)), want)
                    << x << "," << y;
            }
    }
}

TEST_F(FramesTest, LaterKeylinePaintsOverAnEarlierPane) {
    const std::string white = png("white.png", solid(1, 1, {255, 255, 255}));
    RenderSpec spec = canvas_spec(10, 1);
    spec.panes.push_back(pane_of(white, {0, 0, 0.5, 1}));
    spec.panes.push_back(pane_of(white, {0.6, 0, 0.4, 1}));
    // The line is 0.2 * 10 = 2 pixels and the pane starts at column 6, so it covers columns 4 and
    // 5. Column 4 belonged to the earlier pane, which spans 0 to 4, and column 5 was bare canvas.
    // If lines were drawn before all panes, column 4 would stay white.
    spec.panes.back().keyline = KeylineSpec{0.2, {0, 0, 255}};
    const Image canvas = draw(spec);
    EXPECT_EQ(pixel(canvas, 3, 0), (Rgb{255, 255, 255}));
    EXPECT_EQ(pixel(canvas, 4, 0), (Rgb{0, 0, 255}));  // the earlier pane's last two columns
    EXPECT_EQ(pixel(canvas, 5, 0), (Rgb{0, 0, 255}));
    EXPECT_EQ(pixel(canvas, 6, 0), (Rgb{255, 255, 255}));
}

// Where the panes of a composition overlap, each one drawn later covers the earlier ones and
// their keylines, whether the panes wait for the canvas or go straight onto it.
TEST_F(FramesTest, PanesLandInTheirOrderWhateverTheirSizes) {
    // Neither photo has the size of a pane below, so these panes go through resampling as well as
    // ordering.
    const std::string a = png("a.png", numbered(12, 9));
    const std::string b = png("b.png", numbered(7, 11));
    const Rgb red{255, 0, 0}, blue{0, 0, 255};
    // Takes the pane by value, so a variant can be made without changing the one passed in.
    auto with_keyline = [](PaneSpec p, double width, Rgb color) {
        p.keyline = KeylineSpec{width, color};
        return p;
    };
    auto turned = [](PaneSpec p, int rotate) {
        p.rotate = rotate;
        return p;
    };
    // On the 64 x 48 canvas this pane starts at 8,6 and measures 24 x 18, with a line of 4 pixels.
    const PaneSpec small_a = with_keyline(pane_of(a, {0.125, 0.125, 0.375, 0.375}), 0.0625, red);
    // Starts at 16,12 and measures 24 x 24, so it overlaps the pane above and shows which of the
    // two is drawn later.
    const PaneSpec small_b = with_keyline(turned(pane_of(b, {0.25, 0.25, 0.375, 0.5}, {0.1, 0, 0.8, 1}), 90),
                                          0.03125, blue);
    const PaneSpec corner_a = turned(pane_of(a, {0.5, 0.5, 0.25, 0.25}, {0.25, 0.25, 0.5, 0.5}), 270);
    // Runs from column -8 to 72 over the full height, so it hides whatever was drawn before it.
    const PaneSpec whole_b = pane_of(b, {-0.125, 0, 1.25, 1});
    const std::vector<std::vector<PaneSpec>> cases = {
        {small_a, small_b, corner_a},           // all wait for the canvas
        {whole_b, small_a, small_b},            // the first one needs the canvas at once
        {small_a, small_b, whole_b, corner_a},  // the third one calls it up
    };
    const std::uint32_t W = 64, H = 48;
    const Rgb background{9, 99, 199};
    // A 64-bit FNV-1a hash carried on through all the cases, so one number stands for all their
    // pixels and also depends on the order of the cases.
    std::uint64_t digest = 14695981039346656037ull;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        RenderSpec spec = canvas_spec(W, H, background);
        spec.panes = cases[i];
        const Image canvas = draw(spec);
        ASSERT_EQ(canvas.pixels.size(), std::size_t{W} * H * 3);
        // The same panes drawn one per render and copied over one another in order.
        Image want = draw(canvas_spec(W, H, background));
        // Builds the expected picture without relying on overlap handling: each pane is drawn
        // alone, then its rectangle, keyline included, is copied over what is there.
        for (const auto& pane : cases[i]) {
            RenderSpec one = canvas_spec(W, H, background);
            one.panes = {pane};
            const Image alone = draw(one);
            // The same rule as in the renderer: a keyline is at least one pixel wide, and a pane
            // without one adds no margin.
            const double k = pane.keyline ? std::max(1.0, W * pane.keyline->width) : 0.0;
            // The casts drop fractions, which is harmless because these rects and lines come to
            // whole pixels. If you change a rect, keep it on whole pixels of 64 x 48, or this copy
            // may cut a different region.
            const auto x0 = static_cast<std::int64_t>(pane.rect[0] * W - k), y0 = static_cast<std::int64_t>(pane.rect[1] * H - k);
            const auto x1 = static_cast<std::int64_t>((pane.rect[0] + pane.rect[2]) * W + k);
            const auto y1 = static_cast<std::int64_t>((pane.rect[1] + pane.rect[3]) * H + k);
            // Limits the copy to the canvas, as whole_b begins at column -8 and ends at 72.
            for (std::int64_t y = std::max<std::int64_t>(y0, 0); y < std::min<std::int64_t>(y1, H); ++y)
                for (std::int64_t x = std::max<std::int64_t>(x0, 0); x < std::min<std::int64_t>(x1, W); ++x)
                    std::copy_n(alone.pixels.begin() + (y * W + x) * 3, 3, want.pixels.begin() + (y * W + x) * 3);
        }
        EXPECT_EQ(canvas.pixels, want.pixels) << "case " << i;
        // The comparison above can't notice a change that alters single renders and joint ones
        // alike; the hash can.
        for (std::uint8_t byte : canvas.pixels) digest = (digest ^ byte) * 1099511628211ull;
    }
    // What the renderer drew before panes could wait for the canvas, byte for byte.
    EXPECT_EQ(digest, 10717412841087166233ull);
}

// The look's formula worked out independently in single precision, for comparison.
std::uint8_t look_byte(const LookSpec& l, int row, Rgb in) {
    const float r = in[0] / 255.0f, g = in[1] / 255.0f, b = in[2] / 255.0f;
    // Each output channel has a row of four: weights for red, green and blue, then an offset in
    // units where 1 is full brightness.
    const float* m = l.matrix.data() + row * 4;
    float v = m[0] * r + m[1] * g + m[2] * b + m[3];
    // Contrast stretches around 0.5, so mid-grey stays put. At contrast 0 every input becomes 0.5,
    // which is 127.5 and rounds to 128.
    v = (v - 0.5f) * l.contrast + 0.5f;
    // Limited only after the contrast. Clamping sooner would change results where the matrix
    // leaves the range and a low contrast brings them back.
    v = std::clamp(v, 0.0f, 1.0f);
    return static_cast<std::uint8_t>(std::round(v * 255.0f));
}

TEST_F(FramesTest, LooksFollowTheColourMatrixAndContrast) {
    // Every byte value on each channel, in a mix of orders.
    Image src{256, 1, 3, {}};
    // Since 7 has no factor in common with 256, the third channel also takes every byte value
    // exactly once.
    for (int i = 0; i < 256; ++i)
        src.pixels.insert(src.pixels.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                             static_cast<std::uint8_t>(i * 7 % 256)});
    const std::string path = png("ramp.png", src);
    auto with = [](std::array<float, 12> m, float contrast) {
        LookSpec l;
        l.matrix = m;
        l.contrast = contrast;
        return l;
    };
    // The last case pushes every channel to its limits. Red is 4r - 2, which runs from -2 to 2;
    // green is -g, which can't rise above 0; blue is b + 9, which always ends at 255.
    struct Case {
        const char* what;
        LookSpec look;
    } cases[] = {
        {"identity", identity_look()},
        {"channels swapped", with({0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0}, 1)},
        {"grey with an offset", with({0.3f, 0.59f, 0.11f, 0.1f, 0.3f, 0.59f, 0.11f, 0, 0.3f, 0.59f, 0.11f, -0.1f}, 1)},
        {"contrast", with({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, 1.7f)},
        {"no contrast is mid-grey", with({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, 0)},
        {"out of range clamps", with({4, 0, 0, -2, 0, -1, 0, 0, 0, 0, 1, 9}, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RenderSpec spec = canvas_spec(256, 1);
        spec.look = c.look;
        // The pane is as wide as the ramp, so each column keeps its own input colour.
        spec.panes.push_back(pane_of(path, {0, 0, 1, 1}));
        const Image canvas = draw(spec);
        for (std::uint32_t x = 0; x < 256; ++x) {
            const Rgb in = pixel(src, x, 0);
            const Rgb want{look_byte(c.look, 0, in), look_byte(c.look, 1, in), look_byte(c.look, 2, in)};
            // Stops at the first wrong column instead of reporting up to 256 of them.
            ASSERT_EQ(pixel(canvas, x, 0), want) << x;
            // Identity must give the input back. This tests look_byte as well, so a mistake in the
            // formula here can't hide behind the same mistake in the renderer.
            if (std::string_view(c.what) == "identity") {
                ASSERT_EQ(want, in);
            }
        }
    }
}

// The blur works on rows of interleaved RGB bytes and must keep the three channels apart.
TEST(FrameBlur, BoxBlurRowsIsTheRoundedMeanWithEdgesRepeated) {
    const std::vector<std::uint8_t> row = {0, 0, 0, 255, 10, 0, 0, 20, 0, 7, 30, 0, 255, 40, 9};  // 5 pixels
    // Radius 9 gives a window of 19 pixels on a row of 5, so most of what it adds up is repeated
    // edge pixels.
    for (std::uint32_t r : {1u, 2u, 4u, 9u}) {
        const auto out = box_blur_rows(row, 5, 1, r);
        for (int x = 0; x < 5; ++x)
            for (int c = 0; c < 3; ++c) {
                std::uint64_t sum = 0;
                // Positions beyond the row are clamped to the first or last pixel, which therefore
                // counts several times.
                for (int j = x - static_cast<int>(r); j <= x + static_cast<int>(r); ++j)
                    sum += row[static_cast<std::size_t>(std::clamp(j, 0, 4) * 3 + c)];
                // Adding r, half the window rounded down, makes the integer division round to
                // nearest. For r = 1 the second channel at the last pixel is 30 + 40 + 40 = 110,
                // and 111 / 3 gives 37 rather than 36.
                EXPECT_EQ(out[static_cast<std::size_t>(x * 3 + c)], (sum + r) / (2 * r + 1)) << r << " " << x;
            }
    }
    // Rows are blurred each on their own.
    const std::vector<std::uint8_t> two = {255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0};
    // A white row above a black one comes back unchanged although the radius exceeds the width, so
    // nothing is taken from the neighbouring row.
    EXPECT_EQ(box_blur_rows(two, 2, 2, 3), two);
}

TEST(FrameBlur, TransposeExchangesRowsAndColumns) {
    const std::vector<std::uint8_t> in = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6};  // 3 x 2
    const std::vector<std::uint8_t> want = {1, 1, 1, 4, 4, 4, 2, 2, 2, 5, 5, 5, 3, 3, 3, 6, 6, 6};
    // The two numbers are the width and height of the input, which is why they change places on
    // the way back. Pixels move as whole groups of three bytes.
    EXPECT_EQ(transpose_rgb(in, 3, 2), want);
    EXPECT_EQ(transpose_rgb(want, 2, 3), in);
}

TEST_F(FramesTest, EffectsBlurOnlyWhenNamedExactlyAndThePaneIsBigEnough) {
    // A bright column on black: motion smears it sideways, ghost darkens towards the blur.
    Image src = solid(9, 5, {0, 0, 0});
    // Fills column 4 of 9, the middle, in every row. Because the line runs the full height,
    // blurring up and down leaves it as it is.
    for (std::uint32_t y = 0; y < 5; ++y) std::fill_n(src.pixels.begin() + (y * 9 + 4) * 3, 3, 240);
    const std::string path = png("line.png", src);
    // Within this test run means this lambda, which draws the line with or without an effect, and
    // not the helper that other tests use to wait for a coroutine.
    auto run = [&](std::optional<std::string> kind, std::uint32_t w, std::uint32_t h) {
        RenderSpec spec = canvas_spec(w, h);
        if (kind) spec.effect = EffectSpec{*kind};
        spec.panes.push_back(pane_of(path, {0, 0, 1, 1}, {0, 0, 1, 1}));
        return draw(spec);
    };
    const Image plain = run(std::nullopt, 9, 5);
    // Names are matched exactly, with case. An unknown name is no error; it draws the same bytes
    // as no effect.
    for (const char* inert : {"Ghost", "MOTION", "blur", ""}) EXPECT_EQ(run(inert, 9, 5).pixels, plain.pixels) << inert;

    // r = 1 for a pane 9 wide. Three passes spread the line to 27, 53, 80 / 27, 53, 62 at
    // its centre; the sharp quarter stays on it: (240 * 64 + 62 * 192 + 128) >> 8.
    const Image motion = run("motion", 9, 5);
    EXPECT_EQ(pixel(motion, 4, 2)[0], 107);
    // Column 1 is three pixels from the line, as far as three passes of radius 1 can reach. The
    // last pass leaves 27 / 3 = 9 there, and since the sharp picture is black the result is 1856
    // >> 8 = 7.
    EXPECT_EQ(pixel(motion, 1, 2)[0], (9 * 192 + 128) >> 8);
    // Four pixels from the line, one more than the passes can reach.
    EXPECT_EQ(pixel(motion, 0, 2)[0], 0);

    // Ghost: two passes each way give 80 on the line, which is darker than the line itself.
    const Image ghost = run("ghost", 9, 5);
    // Ghost may only darken: no byte can be brighter than in the plain picture.
    for (std::size_t i = 0; i < ghost.pixels.size(); ++i) EXPECT_LE(ghost.pixels[i], plain.pixels[i]);
    EXPECT_EQ(pixel(ghost, 4, 2), (Rgb{80, 80, 80}));
    // The blur alone would put 53 beside the line, but the sharp picture is black there and the
    // darker value stays.
    EXPECT_EQ(pixel(ghost, 3, 2), (Rgb{0, 0, 0}));

    // Too narrow or too low for an effect: drawn as without it.
    for (auto [w, h] : {std::pair{2u, 5u}, std::pair{9u, 2u}}) {
        // A side of 2 pixels is too small in either direction. Even motion, which smears sideways,
        // is dropped for a pane 9 wide but only 2 high.
        EXPECT_EQ(run("motion", w, h).pixels, run(std::nullopt, w, h).pixels);
        EXPECT_EQ(run("ghost", w, h).pixels, run(std::nullopt, w, h).pixels);
    }
}

TEST_F(FramesTest, GrainBlendsTheTileOverTheWholeCanvas) {
    // A 2 x 1 tile, black then white; at 2160 pixels wide each tile pixel covers two columns.
    static const Image tile{2, 1, 1, {0, 255}};
    // Counts the calls to the source. The tile must be fetched once per render with grain and not
    // at all without it.
    int asked = 0;
    // The return type is spelled out because the lambda would otherwise return a copy of the tile
    // instead of a reference to it.
    GrainTileSource source = [&]() -> const Image& {
        ++asked;
        return tile;
    };
    // As fractions, 51 is 0.2 and 153 is 0.6. Over white, 2 * 0.2 * 1 = 0.4 gives 102; over black,
    // 1 - 2 * 0.4 * 1 = 0.2 gives 51. At half strength the results lie midway: (51 + 102) / 2 =
    // 76.5, rounded to 77.
    struct Case {
        float grain;
        std::uint8_t background;
        std::uint8_t on_black, on_white;  // results over tile pixels 0 and 255
    } cases[] = {
        {1.0f, 51, 0, 102},      // dark tones: 2cn
        {1.0f, 153, 51, 255},    // light tones: 1 - 2(1-c)(1-n)
        {0.5f, 51, 26, 77},      // halfway between the canvas and the blend (25.5 and 76.5 round up)
        {0.0f, 51, 51, 51},      // no grain
        {-1.0f, 51, 51, 51},     // negative is none too
    };
    for (const auto& c : cases) {
        RenderSpec spec = canvas_spec(2160, 2, {c.background, c.background, c.background});
        spec.look.grain = c.grain;
        // Reset for each case, or the count would carry over from the one before.
        asked = 0;
        auto canvas = render_frame(spec, 1.0, false, source);
        ASSERT_TRUE(canvas.has_value());
        EXPECT_EQ(asked, c.grain > 0 ? 1 : 0);
        for (std::uint32_t y = 0; y < 2; ++y) {
            // Columns 0 and 1 lie on the black tile pixel, 2 and 3 on the white one, and column 4
            // is black again because the tile repeats. The channel read varies, since the grain
            // must act on all three alike.
            EXPECT_EQ(pixel(*canvas, 0, y)[0], c.on_black) << c.grain;
            EXPECT_EQ(pixel(*canvas, 1, y)[1], c.on_black) << c.grain;
            EXPECT_EQ(pixel(*canvas, 2, y)[2], c.on_white) << c.grain;
            EXPECT_EQ(pixel(*canvas, 3, y)[0], c.on_white) << c.grain;
            EXPECT_EQ(pixel(*canvas, 4, y)[0], c.on_black) << c.grain;
        }
    }
    // Below 270 pixels the grain stops shrinking: each column steps four tile pixels on.
    static const Image three{3, 1, 1, {0, 255, 255}};
    // The tile is three wide for a reason: steps of four on the two-pixel tile would land on black
    // every time. Here they move one pixel on after wrapping, so columns 0, 3 and 6 are black.
    RenderSpec small = canvas_spec(8, 1, {51, 51, 51});
    small.look.grain = 1;
    auto canvas = render_frame(small, 1.0, false, [&]() -> const Image& { return three; });
    ASSERT_TRUE(canvas.has_value());
    for (std::uint32_t x = 0; x < 8; ++x) EXPECT_EQ(pixel(*canvas, x, 0)[0], x * 4 % 3 == 0 ? 0 : 102) << x;
}

TEST(FrameGrainTile, TheCommittedTileIsMidGreyNoise) {
    // Reads the tile from the source tree, so replacing that resource by one with other statistics
    // fails here.
    const Image tile = load_grain_tile(fs::path(LUMRA_SOURCE_DIR) / "resources");
    ASSERT_EQ(tile.width, 256u);
    ASSERT_EQ(tile.height, 256u);
    double sum = 0, squares = 0, neighbours = 0;
    for (std::size_t i = 0; i < tile.pixels.size(); ++i) {
        sum += tile.pixels[i];
        squares += double(tile.pixels[i]) * tile.pixels[i];
    }
    const double n = static_cast<double>(tile.pixels.size());
    const double mean = sum / n;
    // The standard deviation is the root of the mean square less the squared mean.
    const double sd = std::sqrt(squares / n - mean * mean);
    EXPECT_NEAR(mean, 128, 2);
    EXPECT_NEAR(sd, 34, 2);
    // White noise: next-door pixels are uncorrelated.
    for (std::size_t i = 0; i + 1 < tile.pixels.size(); ++i)
        neighbours += (tile.pixels[i] - mean) * (tile.pixels[i + 1] - mean);
    // This is the correlation at a distance of one pixel. The pairs run on across row ends, but
    // that is 255 pairs out of 65535 and hardly moves the result.
    EXPECT_LT(std::abs(neighbours / n / (sd * sd)), 0.05);

    // A folder without the tile is no error. The fallback is a single grey pixel of 128, which is
    // so near the middle that blending with it changes almost nothing.
    ScratchDir empty("frames-no-tile");
    const Image fallback = load_grain_tile(empty.path());
    EXPECT_EQ(fallback.width, 1u);
    EXPECT_EQ(fallback.pixels, std::vector<std::uint8_t>{128});
    // An error in place of a folder takes the same fallback.
    EXPECT_EQ(load_grain_tile(std::unexpected(std::string("no resources"))).pixels, std::vector<std::uint8_t>{128});
}

TEST_F(FramesTest, OverlaysBlendByTheirAlpha) {
    // A clear red, a solid green and a half-transparent blue pixel. The red must leave no trace,
    // because alpha 0 hides its colour.
    const Image rgba = image_of(3, 1, 4, {255, 0, 0, 0,  0, 255, 0, 255,  0, 0, 255, 128});
    const std::string b64 = core::base64(encode_png(rgba));
    // The overlay text may be bare Base64 or a whole data URL, with the same result.
    for (const std::string& text : {b64, "data:image/png;base64," + b64}) {
        RenderSpec spec = canvas_spec(4, 1, {100, 100, 100});
        // The rect starts at column 1 and is three columns wide, so each overlay pixel covers one
        // canvas pixel without scaling.
        spec.overlays.push_back(OverlaySpec{text, {0.25, 0, 0.75, 1}});
        const Image canvas = draw(spec);
        EXPECT_EQ(pixel(canvas, 0, 0), (Rgb{100, 100, 100}));  // outside the overlay
        EXPECT_EQ(pixel(canvas, 1, 0), (Rgb{100, 100, 100}));  // alpha 0
        EXPECT_EQ(pixel(canvas, 2, 0), (Rgb{0, 255, 0}));      // opaque
        // half: 100 * (1 - a) + 255 * a with a = 128 / 255
        const float a = 128.0f / 255.0f;
        // In numbers, red and green give 100 * 0.498 = 49.8, so 50, and blue gives 49.8 + 128 =
        // 177.8, so 178.
        const auto half = static_cast<std::uint8_t>(std::round(100 * (1 - a) + 255 * a));
        EXPECT_EQ(pixel(canvas, 3, 0), (Rgb{static_cast<std::uint8_t>(std::round(100 * (1 - a))),
                                            static_cast<std::uint8_t>(std::round(100 * (1 - a))), half}));
    }
    // Scaled to its rectangle with the triangle filter, and placed partly off the canvas.
    RenderSpec spec = canvas_spec(4, 4, {0, 0, 0});
    // The single pixel is stretched to 4 x 4 and placed at -2,2, so only columns 0 and 1 of rows 2
    // and 3 show it. The picture has no alpha channel and counts as solid.
    spec.overlays.push_back(OverlaySpec{core::base64(encode_png(solid(1, 1, {9, 8, 7}))), {-0.5, 0.5, 1, 1}});
    const Image canvas = draw(spec);
    EXPECT_EQ(pixel(canvas, 1, 3), (Rgb{9, 8, 7}));
    EXPECT_EQ(pixel(canvas, 2, 3), (Rgb{0, 0, 0}));
    EXPECT_EQ(pixel(canvas, 1, 1), (Rgb{0, 0, 0}));
}

TEST_F(FramesTest, BadOverlaysAndPhotosEndTheRender) {
    const std::string good = core::base64(encode_png(solid(1, 1, {1, 2, 3})));
    // Real JPEG data under a PNG name is refused rather than recognised by its content.
    write_bytes(dir.path() / "jpeg-named.png", make_jpeg(4, 4));
    write_bytes(dir.path() / "text.jpg", text_bytes("not a photo at all"));
    write_bytes(dir.path() / "stub.CR2", text_bytes("II*\0 not really a raw file"));
    fs::create_directory(dir.path() / "folder.jpg");
    // Most overlay cases give the decoder's message in full: 37 is the code of the percent sign,
    // and the space inserted after eight characters is reported at offset 8. The path with a NUL
    // needs its explicit length, or the string would end before it starts.
    struct Case {
        const char* what;
        std::string source;
        std::string overlay;
        std::string error_start;
    } cases[] = {
        {"missing photo", (dir.path() / "gone.jpg").string(), "", "Couldn't open the photo: "},
        {"not a photo", (dir.path() / "text.jpg").string(), "", "Couldn't open the photo: "},
        {"a JPEG named .png", (dir.path() / "jpeg-named.png").string(), "", "Couldn't open the photo: "},
        {"RAW stub", (dir.path() / "stub.CR2").string(), "", "Couldn't open the photo: "},
        {"a folder", (dir.path() / "folder.jpg").string(), "", "Couldn't open the photo: "},
        {"NUL in the path", (dir.path() / "text.jpg").string() + std::string("\0x.jpg", 6), "", "Couldn't open the photo: "},
        {"overlay not Base64", "", "%%%%", "Bad overlay: Invalid symbol 37, offset 0."},
        {"overlay with white space", "", good.substr(0, 8) + " " + good.substr(8), "Bad overlay: Invalid symbol 32, offset 8."},
        {"overlay cut short", "", good.substr(0, good.size() - 1), "Bad overlay: Invalid padding"},
        {"overlay not an image", "", core::base64(text_bytes("<html>")), "Bad overlay: unrecognised image format"},
        {"overlay empty", "", "", "Bad overlay: empty image data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RenderSpec spec = canvas_spec(4, 4);
        // Only one fault is present per case. An empty source selects the overlay branch, which is
        // how the empty overlay gets tested.
        if (!c.source.empty()) spec.panes.push_back(pane_of(c.source, {0, 0, 1, 1}));
        else spec.overlays.push_back(OverlaySpec{c.overlay, {0, 0, 1, 1}});
        const std::string error = draw_error(spec);
        EXPECT_TRUE(error.starts_with(c.error_start)) << error;
        // For photos this makes sure that a reason follows the fixed opening words.
        EXPECT_GT(error.size(), std::string_view("Couldn't open the photo: ").size()) << error;
    }
}

TEST_F(FramesTest, ImpossibleCanvasSizesAreErrorsNotCrashes) {
    // The first size exceeds 64 bits once multiplied by three channels, so the check must not
    // depend on a wrapped product. The last needs just 900000 bytes and is still refused, so a
    // long side alone is enough.
    for (auto [w, h] : {std::pair{4294967295u, 4294967295u}, std::pair{70000u, 70000u}, std::pair{1u, 300000u}}) {
        const std::string error = draw_error(canvas_spec(w, h));
        EXPECT_TRUE(error.starts_with("Couldn't make the canvas: ")) << error;
    }
    // A pane blown up far past the canvas fails the same way instead of allocating it.
    const std::string path = png("one.png", solid(1, 1, {1, 1, 1}));
    RenderSpec spec = canvas_spec(100, 100);
    // A rect of 1e6 on a canvas of 100 asks for 100 million pixels a side, although only 100 x 100
    // could ever show.
    spec.panes.push_back(pane_of(path, {0, 0, 1e6, 1e6}));
    EXPECT_TRUE(draw_error(spec).starts_with("Couldn't draw the pane: "));
}

TEST_F(FramesTest, PreviewsKeepTwelveSourcesAndEmptyTheCacheForTheThirteenth) {
    // Entries left by earlier previews in this process would upset the counts below.
    clear_preview_source_cache();
    std::vector<std::string> sources;
    for (int i = 0; i < 13; ++i) sources.push_back(png("p" + std::to_string(i) + ".png", solid(2, 2, {50, 50, 50})));
    // The scale stays at 1; the preview flag alone makes draw go through the cache.
    auto preview = [&](const std::string& source) {
        RenderSpec spec = canvas_spec(2, 2);
        spec.panes.push_back(pane_of(source, {0, 0, 1, 1}));
        return draw(spec, 1.0, true);
    };
    for (int i = 0; i < 12; ++i) preview(sources[static_cast<std::size_t>(i)]);
    EXPECT_EQ(preview_source_cache_size(), 12u);
    preview(sources[0]);  // a hit adds nothing
    EXPECT_EQ(preview_source_cache_size(), 12u);
    preview(sources[12]);
    // The whole cache is dropped when a thirteenth source arrives, not just the oldest entry, and
    // the newcomer is then stored alone.
    EXPECT_EQ(preview_source_cache_size(), 1u);

    // Cached sources are not read again: a preview still shows the photo as first seen.
    write_png(sources[12], solid(2, 2, {200, 0, 0}));
    EXPECT_EQ(pixel(preview(sources[12]), 0, 0), (Rgb{50, 50, 50}));
    // A full render reads the file afresh and leaves the cache alone.
    RenderSpec spec = canvas_spec(2, 2);
    spec.panes.push_back(pane_of(sources[12], {0, 0, 1, 1}));
    EXPECT_EQ(pixel(draw(spec), 0, 0), (Rgb{200, 0, 0}));
    EXPECT_EQ(preview_source_cache_size(), 1u);
    // A photo that cannot be read leaves nothing in the cache.
    spec.panes[0].source = (dir.path() / "missing.jpg").string();
    // Calls render_frame directly, because draw would report the expected failure as a failed
    // test.
    EXPECT_FALSE(render_frame(spec, 1.0, true, no_grain()).has_value());
    EXPECT_EQ(preview_source_cache_size(), 1u);
    clear_preview_source_cache();
}

TEST(FramePreviewScale, FitsTheLongestSideAndNeverEnlarges) {
    // The scale is the limit over the longer side, at most 1: 1000 / 4000 = 0.25 either way round.
    // A canvas with no size gives 1 instead of a division by zero, while a limit of 0 on a real
    // canvas gives 0.
    struct Case {
        std::uint32_t w, h, max_px;
        double scale;
    } cases[] = {{4000, 2000, 1000, 0.25}, {2000, 4000, 1000, 0.25}, {100, 50, 1000, 1.0},
                 {100, 50, 100, 1.0},      {0, 0, 0, 1.0},           {0, 0, 500, 1.0}, {100, 100, 0, 0.0}};
    for (const auto& c : cases) EXPECT_EQ(preview_scale(canvas_spec(c.w, c.h), c.max_px), c.scale);
}

TEST(FrameNames, StemsAndNumberedNames) {
    // A lower-case .jpg ending is removed as often as it occurs, but .JPG stays. Slashes, colons
    // and tabs become hyphens, so the stem can't name another folder, while letters and numerals
    // of other scripts are kept. The emoji takes four bytes in UTF-8 and gives one hyphen, so
    // replacement goes by character and not by byte.
    struct Case {
        std::string_view wanted, stem;
    } cases[] = {
        {"holiday.jpg", "holiday"}, {"a.jpg.jpg", "a"},          {"x.JPG", "x.JPG"},
        {"a/b:c", "a-b-c"},         {"", ""},                    {".jpg", ""},
        {"Été 2024_v1-final", "Été 2024_v1-final"},              {"ドレス", "ドレス"},
        {"tab\there", "tab-here"},  {"../up", "..-up"},          {"Ⅻ ½ ٣", "Ⅻ ½ ٣"},
        {"😀.jpg", "-"},
    };
    for (const auto& c : cases) EXPECT_EQ(frame_file_stem(c.wanted), c.stem) << c.wanted;
    // The first name carries no number; counting shows from 2 on.
    EXPECT_EQ(frame_file_name("holiday", 1), "holiday.jpg");
    EXPECT_EQ(frame_file_name("holiday", 2), "holiday 2.jpg");
    EXPECT_EQ(frame_file_name("", 2), " 2.jpg");
}

// Adds to the drawing fixture a way to run the full render that encodes and writes a file.
class FramesRenderTest : public FramesTest {
protected:
    // Waits until the coroutine has finished and returns its result. Spec and folder are taken by
    // value, so a caller can use the same spec for several renders.
    std::expected<RenderedFrame, std::string> render_file(const std::string& name, RenderSpec spec,
                                                          fs::path out) {
        return run(frames_render(std::move(spec), name, std::move(out), no_grain()));
    }
};

TEST_F(FramesRenderTest, WritesNumberedFilesAndNeverReplacesOne) {
    // Neither level of this folder exists yet, so the first render has to create both.
    const fs::path out = dir.path() / "out" / "nested";
    const std::string src = png("src.png", numbered(4, 4));
    RenderSpec spec = canvas_spec(40, 30, {10, 20, 30});
    spec.panes.push_back(pane_of(src, {0.25, 0.25, 0.5, 0.5}));
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        auto r = render_file("holiday.jpg", spec, out);
        ASSERT_TRUE(r.has_value()) << r.error();
        names.push_back(fs::path(r->path).filename().string());
        // The reported size must match what is really on disk once the render returns.
        EXPECT_EQ(r->size, fs::file_size(r->path));
        auto decoded = core::image::decode_file(r->path);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->width, 40u);
        EXPECT_EQ(decoded->height, 30u);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"holiday.jpg", "holiday 2.jpg", "holiday 3.jpg"}));

    // Anything standing at a name is skipped, a folder or a dangling link included.
    write_bytes(out / "keep.jpg", text_bytes("the user's file"));
    fs::create_directory(out / "keep 2.jpg");
    // The link points at nothing. fs::exists follows links and would call this name free, and
    // writing through the link would create its target, so the renderer has to look at the name
    // itself.
    fs::create_symlink(out / "nowhere", out / "keep 3.jpg");
    auto r = render_file("keep", spec, out);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(fs::path(r->path).filename(), "keep 4.jpg");
    EXPECT_EQ(read_bytes(out / "keep.jpg"), text_bytes("the user's file"));
    // Had the render written through the link, this file would now exist.
    EXPECT_FALSE(fs::exists(out / "nowhere"));

    // An empty name gives ".jpg", then " 2.jpg".
    EXPECT_EQ(fs::path(render_file("", spec, out)->path).filename(), ".jpg");
    EXPECT_EQ(fs::path(render_file("", spec, out)->path).filename(), " 2.jpg");
}

TEST_F(FramesRenderTest, SimultaneousRendersOfOneNameGetNamesOfTheirOwn) {
    const fs::path out = dir.path() / "out";
    // The futures are collected first, so all four renders are started before any of them is
    // waited for. Choosing a free name and claiming it must therefore be one step, or two renders
    // could pick the same one.
    std::vector<std::future<std::expected<RenderedFrame, std::string>>> running;
    for (int i = 0; i < 4; ++i)
        running.push_back(asio::co_spawn(core::rt::io(), frames_render(canvas_spec(300, 200), "same", out, no_grain()),
                                         asio::use_future));
    std::set<std::string> names;
    for (auto& r : running) {
        auto done = r.get();
        ASSERT_TRUE(done.has_value()) << done.error();
        names.insert(fs::path(done->path).filename().string());
    }
    // Two renders with one name would leave fewer than four entries in the set. Being sorted, it
    // also doesn't depend on which render finishes first.
    EXPECT_EQ(names, (std::set<std::string>{"same.jpg", "same 2.jpg", "same 3.jpg", "same 4.jpg"}));
}

TEST_F(FramesRenderTest, FailuresLeaveNoFileBehind) {
    const fs::path out = dir.path() / "out";
    // A width of 70000 is accepted for a canvas of 10 rows but exceeds the 65535 that JPEG can
    // store, so this case fails only at encoding.
    struct Case {
        const char* what;
        RenderSpec spec;
        std::string error_start;
    } cases[] = {
        {"too large for JPEG", canvas_spec(70000, 10), "Couldn't encode the frame: image size 70000x10"},
        {"missing photo", [&] {
             RenderSpec s = canvas_spec(10, 10);
             s.panes.push_back(pane_of((dir.path() / "gone.jpg").string(), {0, 0, 1, 1}));
             return s;
         }(), "Couldn't open the photo: "},
        // Rows above the failing pane or overlay are already encoded when it fails.
        {"missing photo below finished rows", [&] {
             // On 300 rows the good pane ends at row 60 and the missing one starts at 240, which
             // leaves a long finished stretch between them.
             RenderSpec s = canvas_spec(10, 300);
             s.panes.push_back(pane_of(png("top.png", numbered(4, 4)), {0, 0, 1, 0.2}));
             s.panes.push_back(pane_of((dir.path() / "gone.jpg").string(), {0, 0.8, 1, 0.2}));
             return s;
         }(), "Couldn't open the photo: "},
        {"bad overlay below finished rows", [&] {
             RenderSpec s = canvas_spec(10, 300);
             s.panes.push_back(pane_of(png("top.png", numbered(4, 4)), {0, 0, 1, 0.2}));
             // This overlay starts at row 270, far below the finished pane.
             s.overlays.push_back(OverlaySpec{"%%%%", {0, 0.9, 1, 0.1}});
             return s;
         }(), "Bad overlay: "},
    };
    for (const auto& c : cases) {
        // Each case asks for the same name, which stays free only if the failure before it cleaned
        // up.
        auto r = render_file("x", c.spec, out);
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
        // fs::is_empty throws when the folder is missing, so this also requires that it was
        // created.
        EXPECT_TRUE(fs::is_empty(out)) << c.what;  // the folder stays, nothing in it
    }
    // A file where the folder should be.
    write_bytes(dir.path() / "file", text_bytes("x"));
    // A folder can't be made below a plain file, so the render ends before it draws anything into
    // place.
    auto r = render_file("x", canvas_spec(2, 2), dir.path() / "file" / "sub");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("Failed to create the folder: ")) << r.error();
}

TEST_F(FramesTest, PreviewsAnswerAJpegDataUrlAtTheFittedSize) {
    clear_preview_source_cache();
    const std::string src = png("src.png", numbered(4, 4));
    RenderSpec spec = canvas_spec(400, 200, {10, 20, 30});
    spec.panes.push_back(pane_of(src, {0, 0, 1, 1}));
    // The canvas is 400 x 200: a limit of 100 gives 100 x 50, and a limit of 9999 keeps the full
    // size because previews are never enlarged.
    for (auto [max_px, w, h] : {std::tuple{100u, 100u, 50u}, std::tuple{400u, 400u, 200u}, std::tuple{9999u, 400u, 200u}}) {
        auto url = run(frames_preview(spec, max_px, no_grain()));
        ASSERT_TRUE(url.has_value()) << url.error();
        const std::string_view prefix = "data:image/jpeg;base64,";
        ASSERT_TRUE(url->starts_with(prefix));
        // The prefix has to be cut off first, as it is not part of the Base64 text.
        auto bytes = core::decode_base64_strict(std::string_view(*url).substr(prefix.size()));
        ASSERT_TRUE(bytes.has_value());
        auto img = core::image::decode(*bytes);
        ASSERT_TRUE(img.has_value());
        // Only the size is compared, since JPEG doesn't keep pixels exactly.
        EXPECT_EQ(img->width, w);
        EXPECT_EQ(img->height, h);
    }
    // Leaves no entries behind that would point into this test's scratch folder.
    clear_preview_source_cache();
}

}  // namespace
}  // namespace lumra::media
