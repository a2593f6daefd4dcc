/*
 * Checks the watermark that is blended over a photo: its wording and size, how far it may change a
 * pixel, where the logo lands and how font problems are reported. Most tests draw on a flat grey
 * image, so a pixel that leaves the fill value was touched by the drawing. The draw calls work on
 * the image in place and return a result that carries an error text on failure, which is why the
 * tests keep a copy or a second image to compare with. Tests that need a particular font or font
 * format skip when it cannot be loaded.
 */
#include "cards/watermark.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/image.h"

namespace {

namespace fs = std::filesystem;
namespace img = lumra::core::image;
namespace cards = lumra::cards;

// All channels of all pixels get the same value, so the tests can judge a pixel by its first byte
// alone.
img::Image grey(std::uint32_t w, std::uint32_t h, std::uint8_t v = 100) {
    auto image = img::make_image(w, h, 3);
    EXPECT_TRUE(image.has_value());
    std::fill(image->pixels.begin(), image->pixels.end(), v);
    return *image;
}

TEST(Watermark, TextAndSizeRules) {
    // A name that is empty or only blanks leaves the bare word. Other names are trimmed,
    // upper-cased and joined with a middle dot. Upper-casing may lengthen the text, as the sharp s
    // becomes two letters.
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"", "PREVIEW"},
        {" \t ", "PREVIEW"},
        {"  Rosa & Co  ", "PREVIEW \u00B7 ROSA & CO"},
        {"Atelier straße", "PREVIEW \u00B7 ATELIER STRASSE"},
    };
    for (const auto& [name, want] : texts) EXPECT_EQ(cards::watermark_text(name), want) << name;
    // The sizes fit a hundredth of the width held between 12 and 24: 1800 gives 18, 3000 would
    // give 30 and stays at 24, and 1 is raised to 12.
    const std::vector<std::pair<std::uint32_t, float>> sizes = {
        {800, 12.0f}, {1200, 12.0f}, {1800, 18.0f}, {2400, 24.0f}, {3000, 24.0f}, {1, 12.0f}};
    for (const auto& [width, want] : sizes)
        EXPECT_FLOAT_EQ(cards::watermark_text_size(width), want) << width;
}

TEST(Watermark, DrawsTranslucentWhiteOverTheWholePhoto) {
    img::Image photo = grey(1200, 600);
    const img::Image before = photo;
    ASSERT_TRUE(cards::draw_watermark(photo, "Rosa & Co", false).has_value());
    ASSERT_EQ(photo.width, 1200u);
    ASSERT_EQ(photo.height, 600u);
    // Each of the six bands holds text, and no pixel gets more than the text's 70/255 of white.
    // Glyph edges mix into a canvas that starts transparent black, so they may darken a little.
    std::vector<int> marked_per_band(6, 0);
    for (std::uint32_t y = 0; y < photo.height; ++y)
        for (std::uint32_t x = 0; x < photo.width; ++x) {
            const std::size_t i = (std::size_t{y} * photo.width + x) * 3;
            // Both bytes are promoted to int before the subtraction, so a darkened pixel gives a
            // negative value instead of wrapping.
            const int d = photo.pixels[i] - before.pixels[i];
            ASSERT_GE(d, -8);
            // Integer division gives 155 * 70 / 255 = 42, and the added 1 allows for rounding, so
            // 43 is the limit.
            ASSERT_LE(d, (255 - 100) * 70 / 255 + 1);
            // The threshold of 10 leaves out faint glyph edges, so only clearly lit pixels count
            // towards a band. Rows 0 to 99 fall in band 0, rows 500 to 599 in band 5.
            if (d > 10) ++marked_per_band[y / 100];
        }
    for (int band = 0; band < 6; ++band) EXPECT_GT(marked_per_band[band], 500) << band;
    // Text reaches both edges.
    auto column_marked = [&](std::uint32_t x) {
        for (std::uint32_t y = 0; y < photo.height; ++y)
            if (photo.pixels[(std::size_t{y} * photo.width + x) * 3] != 100) return true;
        return false;
    };
    bool left = false, right = false;
    // A strip of 40 columns is searched on each side because the outermost column may fall in a
    // gap between letters.
    for (std::uint32_t x = 0; x < 40; ++x) left |= column_marked(x);
    for (std::uint32_t x = photo.width - 40; x < photo.width; ++x) right |= column_marked(x);
    EXPECT_TRUE(left && right);
}

TEST(Watermark, LogoSitsTopRightWithHalfItsWidthAsMargin) {
    // Both photos get the same text and differ only in the logo flag, so the pixels in which they
    // differ belong to the logo.
    img::Image with = grey(1000, 800, 20), without = grey(1000, 800, 20);
    ASSERT_TRUE(cards::draw_watermark(with, "", true).has_value());
    ASSERT_TRUE(cards::draw_watermark(without, "", false).has_value());
    // Logo width 80, margin 40: it covers x 880..959 and y 40..119.
    std::uint32_t min_x = 1000, max_x = 0, min_y = 800, max_y = 0;
    // The box starts inside out, with its minimum at the image size and its maximum at 0. If no
    // pixel differed, the width check at the end would compare 0 with 1040 and fail.
    for (std::uint32_t y = 0; y < 800; ++y)
        for (std::uint32_t x = 0; x < 1000; ++x) {
            const std::size_t i = (std::size_t{y} * 1000 + x) * 3;
            // Logo pixels that happen to match the other photo are not seen, so the box found may
            // be smaller than the logo's square. The checks below are therefore bounds, not
            // equalities.
            if (with.pixels[i] == without.pixels[i]) continue;
            min_x = std::min(min_x, x), max_x = std::max(max_x, x);
            min_y = std::min(min_y, y), max_y = std::max(max_y, y);
        }
    EXPECT_GE(min_x, 880u);
    EXPECT_LE(max_x, 959u);
    EXPECT_GE(min_y, 40u);
    EXPECT_LE(max_y, 119u);
    EXPECT_GT(max_x, min_x + 40);

    const auto logo = cards::decode_watermark_logo();
    ASSERT_TRUE(logo.has_value()) << logo.error();
    EXPECT_EQ(logo->width, 1024u);
    EXPECT_EQ(logo->height, 1024u);
    EXPECT_EQ(logo->channels, 4u);
}

TEST(Watermark, TinyPhotosAreClippedNotBroken) {
    // These photos are smaller than the text, the logo or both in at least one direction. At 3000
    // by 2, for example, 24-pixel text meets only two rows.
    for (const auto& [w, h] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
             {10, 5}, {1, 1}, {3000, 2}, {2, 3000}}) {
        img::Image photo = grey(w, h);
        ASSERT_TRUE(cards::draw_watermark(photo, "Studio", true).has_value());
        EXPECT_EQ(photo.width, w);
        EXPECT_EQ(photo.pixels.size(), std::size_t{w} * h * 3);
    }
}

TEST(Watermark, FontProblemsAreReported) {
    const fs::path dir = fs::temp_directory_path() / ("lumra-wm-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto missing = cards::WatermarkFont::load(dir / "none.ttf");
    ASSERT_FALSE(missing.has_value());
    // Only the start of the message, including the path, is fixed here; the reason after the colon
    // is left open.
    EXPECT_TRUE(missing.error().starts_with("System font not found at '" + (dir / "none.ttf").string() + "': "))
        << missing.error();
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the font loader opens it.
    std::ofstream(dir / "bad.ttf") << "not a font at all";
    const auto bad = cards::WatermarkFont::load(dir / "bad.ttf");
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().starts_with("Failed to parse system font: ")) << bad.error();
    fs::remove_all(dir);
}

// A font that parses but gives no pixels at the watermark's sizes: a bitmap (BDF) face with
// one 8-pixel strike, which FreeType cannot scale to 12..24 pixels.
TEST(Watermark, AFontThatCannotDrawTheTextFailsAndLeavesThePhoto) {
    const fs::path dir =
        fs::temp_directory_path() / ("lumra-wm-bdf-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "fixed.bdf")
        << "STARTFONT 2.1\n"
           "FONT -test-fixed-medium-r-normal--8-80-75-75-c-80-iso10646-1\n"
           "SIZE 8 75 75\n"
           "FONTBOUNDINGBOX 8 8 0 0\n"
           "STARTPROPERTIES 3\n"
           "PIXEL_SIZE 8\n"
           "FONT_ASCENT 8\n"
           "FONT_DESCENT 0\n"
           "ENDPROPERTIES\n"
           "CHARS 1\n"
           "STARTCHAR P\n"
           "ENCODING 80\n"
           "SWIDTH 500 0\n"
           "DWIDTH 8 0\n"
           "BBX 8 8 0 0\n"
           "BITMAP\n"
           "FF\nFF\nFF\nFF\nFF\nFF\nFF\nFF\n"
           "ENDCHAR\n"
           "ENDFONT\n";
    const auto font = cards::WatermarkFont::load(dir / "fixed.bdf");
    // The folder goes before the skip and the assertions, since each of them can leave the test
    // early.
    fs::remove_all(dir);
    if (!font) GTEST_SKIP() << "FreeType reads no BDF here: " << font.error();
    img::Image photo = grey(1200, 600);
    const img::Image before = photo;
    // The logo is switched on although the text must fail, so the pixel comparison below also
    // shows that no logo is left on the photo after an error.
    const auto drawn = cards::draw_watermark_with(photo, "Studio", true, **font);
    ASSERT_FALSE(drawn.has_value());
    EXPECT_TRUE(drawn.error().starts_with("Couldn't draw the preview watermark")) << drawn.error();
    EXPECT_EQ(photo.pixels, before.pixels);
}

TEST(Watermark, MeasuresKernedAdvanceAndTallestGlyph) {
    const auto font = cards::WatermarkFont::load("/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf");
    if (!font) GTEST_SKIP() << font.error();
    const auto one = (*font)->measure("PREVIEW", 12.0f);
    const auto two = (*font)->measure("PREVIEW", 24.0f);
    EXPECT_GT(one.width, 40u);
    // Twice the size should give twice the width; the 3 pixels of slack absorb rounding of the
    // advances.
    EXPECT_NEAR(two.width, 2.0 * one.width, 3.0);
    EXPECT_GE(two.height, 16u);  // capitals of a 24-pixel face
    EXPECT_LE(two.height, 19u);
    EXPECT_EQ((*font)->measure("", 24.0f).width, 0u);
}

}  // namespace
