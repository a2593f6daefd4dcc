/*
 * Compares read_plain_grey_png with the general image decoder, pixel by pixel, on a stored tile
 * and on a generated ramp. It then feeds the reader inputs it must decline by returning no value,
 * most of them derived from one valid grey PNG.
 */
#include "media/frames_tile.h"

#include <gtest/gtest.h>

#include "core/files.h"
#include "frame_fixtures.h"

namespace lumra::media {
namespace {

using namespace testing;
namespace fs = std::filesystem;

Image grey_ramp(std::uint32_t w, std::uint32_t h) {
    Image img{w, h, 1, std::vector<std::uint8_t>(std::size_t{w} * h)};
    // 37 shares no factor with 256, so values repeat only after 256 pixels and a shifted read
    // shows up; index 7 gives 259 % 256 = 3.
    for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<std::uint8_t>(i * 37 % 256);
    return img;
}

// A chunk spliced in after the header; its checksum is never reached.
Bytes with_chunk(Bytes png, std::string_view type) {
    // The big-endian length counts only the four data bytes, not the type or the checksum field.
    Bytes chunk = {0, 0, 0, 4};
    chunk.insert(chunk.end(), type.begin(), type.end());
    chunk.insert(chunk.end(), {0, 1, 0x86, 0xa0, 0, 0, 0, 0});
    // Skips the 8-byte signature and the 25-byte IHDR chunk, which must come first, so the insert
    // lands at offset 33.
    png.insert(png.begin() + 8 + 25, chunk.begin(), chunk.end());
    return png;
}

// The tile must come out as the image layer reads it, whichever reader takes it.
TEST(FrameGrainPng, ReadsPlainGreyAsTheImageLayerDoes) {
    const auto file = core::read_whole_file(fs::path(LUMRA_SOURCE_DIR) / "resources/frames/grain.png").value();
    const Bytes committed(file.begin(), file.end());
    for (const Bytes& png : {committed, encode_png(grey_ramp(37, 5))}) {
        auto ours = read_plain_grey_png(png);
        auto theirs = core::image::decode(png);
        ASSERT_TRUE(ours.has_value());
        ASSERT_TRUE(theirs.has_value());
        ASSERT_EQ(ours->width, theirs->width);
        ASSERT_EQ(ours->height, theirs->height);
        EXPECT_EQ(ours->channels, 1u);
        std::size_t differ = 0;
        // The decoder may return several channels per pixel, so its index steps by that count and
        // compares the first one. The size checks above must pass first.
        for (std::size_t i = 0; i < ours->pixels.size(); ++i) differ += ours->pixels[i] != theirs->pixels[i * theirs->channels];
        EXPECT_EQ(differ, 0u);
    }
}

// Keeping 40 bytes leaves the whole header plus 7 bytes of the next chunk.
TEST(FrameGrainPng, LeavesEverythingElseToTheImageLayer) {
    const Bytes grey = encode_png(grey_ramp(8, 8));
    Image grey_alpha{2, 2, 2, {1, 255, 2, 255, 3, 255, 4, 0}};
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"colour", encode_png(numbered(4, 3))},
        {"grey with alpha", encode_png(grey_alpha)},
        {"a gamma to correct", with_chunk(grey, "gAMA")},
        {"a colour profile", with_chunk(grey, "iCCP")},
        {"transparency", with_chunk(grey, "tRNS")},
        {"cut short", Bytes(grey.begin(), grey.begin() + 40)},
        {"not a PNG", text_bytes("GIF89a and more text than a header")},
        {"empty", {}},
    };
    for (const auto& c : cases) EXPECT_FALSE(read_plain_grey_png(c.bytes).has_value()) << c.what;
    // A harmless chunk changes nothing.
    auto noted = read_plain_grey_png(with_chunk(grey, "tIME"));
    ASSERT_TRUE(noted.has_value());
    EXPECT_EQ(noted->pixels, grey_ramp(8, 8).pixels);
}

}  // namespace
}  // namespace lumra::media
