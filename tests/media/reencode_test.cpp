// Re-encoding for the web view: header parsing, sizes, orientation, both answer forms and
// the diagnosis of bytes that are not an image.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "media/album_cache.h"
#include "media/reencode.h"

namespace lumra::media {
namespace {

using namespace testing;

// The re-encoder takes its bytes over as the command body does.
core::Bytes owned(std::span<const std::uint8_t> b) {
    // Makes a copy, so a test can hand the same source to several calls while each call consumes
    // its own bytes.
    return {b.begin(), b.end()};
}

struct Size {
    std::uint32_t w, h;
};

Size jpeg_size(std::span<const std::uint8_t> jpeg) {
    // The probe answers the size as stored, without applying an orientation tag; the camera file
    // test below depends on that.
    auto info = core::image::probe(jpeg);
    EXPECT_TRUE(info.has_value());
    return {info->width, info->height};
}

TEST(Reencode, MaxEdgeHeader) {
    struct Case {
        std::optional<std::string_view> header;
        std::uint32_t edge;
    };
    // 0 stands for "no limit" and is also the answer to anything unreadable. One leading plus is
    // accepted, but no spaces, exponent or hex. 4294967295 is the largest 32-bit value; one more
    // gives 0 and is not held at the maximum. Leading zeros stay decimal, so 007 is 7.
    const Case cases[] = {
        {std::nullopt, 0}, {"", 0},    {"0", 0},          {"-5", 0},          {"abc", 0},
        {"1e3", 0},        {"+800", 800}, {"1600", 1600}, {"++8", 0},         {"+", 0},
        {"+-8", 0},        {" 800", 0}, {"800 ", 0},       {"4294967295", 4294967295u},
        {"4294967296", 0}, {"0x10", 0}, {"007", 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_max_edge(c.header), c.edge) << (c.header ? std::string(*c.header) : "(none)");
}

TEST(Reencode, OutputHeader) {
    EXPECT_TRUE(wants_rgba("rgba"));
    // The match is exact: another letter case or a trailing space means JPEG, as does a missing
    // header.
    for (std::optional<std::string_view> v : {std::optional<std::string_view>{}, {"RGBA"}, {"Rgba"},
                                              {"rgba "}, {"jpeg"}, {""}})
        EXPECT_FALSE(wants_rgba(v)) << (v ? std::string(*v) : "(none)");
}

TEST(Reencode, LargeCameraImageShrinksWithItsAspectRatio) {
    const Bytes big = make_jpeg(6000, 4000);
    auto out = run(reencode_image(owned(big), parse_max_edge("1600"), false));
    ASSERT_TRUE(out.has_value()) << out.error();
    const auto s = jpeg_size(*out);
    EXPECT_EQ(s.w, 1600u);
    // 4000 * 1600 / 6000 = 1066.67, rounded to the nearest pixel.
    EXPECT_EQ(s.h, 1067u);
}

TEST(Reencode, SizesByHeader) {
    const Bytes src = make_jpeg(300, 200);
    struct Case {
        std::optional<std::string_view> header;
        Size size;
    };
    // The limit applies to the longer side. With 80 the height is 200 * 80 / 300 = 53.33, so 53;
    // with 1 it is 0.67, which becomes 1, so no side drops to zero. A limit of 1000 leaves the
    // picture as it is, since it is never enlarged.
    const Case cases[] = {
        {std::nullopt, {300, 200}}, {"0", {300, 200}},   {"-5", {300, 200}}, {"abc", {300, 200}},
        {"1e3", {300, 200}},        {"+80", {80, 53}},   {"300", {300, 200}}, {"1000", {300, 200}},
        {"1", {1, 1}},
    };
    for (const auto& c : cases) {
        const auto label = c.header ? std::string(*c.header) : "(none)";
        auto jpeg = run(reencode_image(owned(src), parse_max_edge(c.header), false));
        ASSERT_TRUE(jpeg.has_value()) << label;
        EXPECT_EQ((*jpeg)[0], 0xFF) << label;
        EXPECT_EQ((*jpeg)[1], 0xD8) << label;
        EXPECT_EQ(jpeg_size(*jpeg).w, c.size.w) << label;
        EXPECT_EQ(jpeg_size(*jpeg).h, c.size.h) << label;
        auto rgba = run(reencode_image(owned(src), parse_max_edge(c.header), true));
        ASSERT_TRUE(rgba.has_value()) << label;
        // The raw form is an 8-byte header and four bytes per pixel: for 80 by 53 that is 8 +
        // 16960 = 16968.
        EXPECT_EQ(rgba->size(), 8 + std::size_t{c.size.w} * c.size.h * 4) << label;
    }
}

TEST(Reencode, RgbaLayout) {
    auto out = reencode_to_rgba(make_jpeg(2, 1), 0);
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->size(), 16u);
    // Width and height come first as 32-bit numbers with the low byte first, then the pixels row
    // by row. Two pixels make 8 + 2 * 4 = 16 bytes, with the alpha values at offsets 11 and 15.
    EXPECT_EQ(Bytes(out->begin(), out->begin() + 8), (Bytes{2, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ((*out)[11], 255);  // no alpha in a JPEG: opaque
    EXPECT_EQ((*out)[15], 255);
    EXPECT_LT((*out)[8], (*out)[12]);  // the ramp runs left to right

    // A width above 255 shows the byte order of the header.
    auto wide = reencode_to_rgba(make_jpeg(300, 2), 0);
    ASSERT_TRUE(wide.has_value());
    // 300 is 0x012C, so the low byte 2C comes first.
    EXPECT_EQ(Bytes(wide->begin(), wide->begin() + 8), (Bytes{0x2C, 0x01, 0, 0, 2, 0, 0, 0}));
}

TEST(Reencode, QuarterTurnIsAnsweredUpright) {
    // Orientation 6 asks the viewer to turn the stored picture a quarter clockwise, so 40 by 20
    // has to come out as 20 by 40.
    const Bytes turned = with_orientation(make_jpeg(40, 20), 6);
    auto jpeg = reencode_to_jpeg(turned, 0);
    ASSERT_TRUE(jpeg.has_value()) << jpeg.error();
    EXPECT_EQ(jpeg_size(*jpeg).w, 20u);
    EXPECT_EQ(jpeg_size(*jpeg).h, 40u);

    auto rgba = reencode_to_rgba(turned, 0);
    ASSERT_TRUE(rgba.has_value());
    EXPECT_EQ(Bytes(rgba->begin(), rgba->begin() + 8), (Bytes{20, 0, 0, 0, 40, 0, 0, 0}));
    // Turned clockwise, the stored left-to-right ramp now runs top to bottom.
    const auto px = [&](std::size_t x, std::size_t y) { return (*rgba)[8 + (y * 20 + x) * 4]; };
    // px skips the 8-byte header and reads the red value in rows of 20 pixels; (10, 2) sits at 8 +
    // 50 * 4 = 208. Swapping the sides without turning the pixels would pass the size checks but
    // fail here.
    EXPECT_LT(px(10, 2), px(10, 37));
}

TEST(Reencode, CameraFileWithQuarterTurn) {
    const auto bytes = read_bytes(LUMRA_TESTDATA "/jpeg/canon_eos_1000d_orientation6.jpg");
    ASSERT_FALSE(bytes.empty());
    const auto stored = core::image::probe(bytes);
    ASSERT_TRUE(stored.has_value());
    auto jpeg = run(reencode_image(owned(bytes), 500, false));
    ASSERT_TRUE(jpeg.has_value()) << jpeg.error();
    const auto s = jpeg_size(*jpeg);
    // Stored landscape, answered portrait, the long side held to 500.
    ASSERT_GT(stored->width, stored->height);
    // The limit holds for the upright picture, whose longer side is now the height.
    EXPECT_EQ(s.h, 500u);
    EXPECT_LT(s.w, s.h);
}

TEST(Reencode, BytesThatAreNotAnImage) {
    auto empty = run(reencode_image({}, 0, false));
    ASSERT_FALSE(empty.has_value());
    // The decoder's own reason stands between the parenthesis and the byte count and may change,
    // so only the two ends are compared.
    EXPECT_TRUE(empty.error().starts_with("file is an unknown format (")) << empty.error();
    EXPECT_TRUE(empty.error().ends_with(", 0 bytes)")) << empty.error();

    const std::string page = "<html><body>Sign in</body></html>";
    auto html = run(reencode_image(owned(text_bytes(page)), 0, true));
    ASSERT_FALSE(html.has_value());
    EXPECT_TRUE(html.error().starts_with("file is an HTML/XML page (")) << html.error();
    EXPECT_TRUE(html.error().ends_with(", " + std::to_string(page.size()) + " bytes)")) << html.error();
}

TEST(DescribeBadImage, KindsByLeadingBytes) {
    struct Case {
        Bytes bytes;
        const char* kind;
    };
    // Short inputs check that no test reads past the end. JPEG needs three bytes, so FF D8 alone
    // stays unknown, and ftyp must be complete at offset 4. A single "<" is enough for a page, but
    // not with a space before it. RIFF alone is reported as WebP, with no look at the tag further
    // in.
    const Case cases[] = {
        {{}, "an unknown format"},
        {{'<'}, "an HTML/XML page"},
        {{'<', '?'}, "an HTML/XML page"},
        {{'a', 'b'}, "an unknown format"},
        {{0xFF, 0xD8, 0xFF}, "JPEG"},
        {{'<', 'a', 'b'}, "an HTML/XML page"},
        {{0xFF, 0xD8}, "an unknown format"},
        {{'I', 'I', 0x2A, 0x00, 1}, "TIFF/RAW"},
        {{'M', 'M', 0x00, 0x2A}, "TIFF/RAW"},
        {{0x89, 'P', 'N', 'G', 0}, "PNG"},
        {{0, 0, 0, 0x18, 'f', 't', 'y', 'p'}, "HEIC/AVIF"},
        {{0, 0, 0, 0x18, 'f', 't', 'y'}, "an unknown format"},
        {{'R', 'I', 'F', 'F', 1, 2, 3}, "WebP"},
        {{'<', '!', 'D', 'O', 'C'}, "an HTML/XML page"},
        {{' ', '<', 'h'}, "an unknown format"},
    };
    for (const auto& c : cases) {
        const std::string expected = std::string("file is ") + c.kind + " (oops, " +
                                     std::to_string(c.bytes.size()) + " bytes)";
        EXPECT_EQ(describe_bad_image(c.bytes, "oops"), expected);
    }
    // The same text comes out of a failed decode.
    const Bytes riff = text_bytes("RIFF\x10\0\0\0junkjunk");
    // The leading letters RIFF pick the kind, although nothing behind them can be decoded.
    auto d = decode_and_fit(riff, 0);
    ASSERT_FALSE(d.has_value());
    EXPECT_TRUE(d.error().starts_with("file is WebP (")) << d.error();
}

}  // namespace
}  // namespace lumra::media
