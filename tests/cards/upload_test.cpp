/*
 * Checks the way from a photo on disk to the files that get uploaded. Most tests write generated
 * JPEGs into a temporary folder, pass the path to a loading or compressing function and probe the
 * size of what comes back. load_photo_rgb is taken through its routes: an ordinary decode, RAW
 * development and a search for the camera's JPEG when the file can't be opened. Results carry a
 * value or an error text, so success is asserted before the value is read. The RAW tests skip when
 * their sample is absent.
 */
#include "cards/upload.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cards/raw_jpeg.h"
#include "core/image.h"
#include "../support/test_dirs.h"

namespace {

namespace fs = std::filesystem;
namespace img = lumra::core::image;
namespace cards = lumra::cards;
using Bytes = std::vector<std::uint8_t>;

// Red rises from left to right and green from top to bottom, so a pixel's colour tells where it
// was stored; the sideways test depends on that. At width 1000 red runs from 0 to 999 x 255 / 1000
// = 254.
Bytes jpeg_of(std::uint32_t w, std::uint32_t h, int quality = 80) {
    auto image = img::make_image(w, h, 3);
    EXPECT_TRUE(image.has_value());
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = image->pixels.data() + (std::size_t{y} * w + x) * 3;
            p[0] = static_cast<std::uint8_t>(x * 255 / w);
            p[1] = static_cast<std::uint8_t>(y * 255 / h);
            p[2] = 90;
        }
    auto jpeg = img::encode_jpeg(*image, quality);
    EXPECT_TRUE(jpeg.has_value());
    return *jpeg;
}

// A JPEG carrying an EXIF block whose Orientation is `orientation`.
Bytes jpeg_with_orientation(std::uint32_t w, std::uint32_t h, std::uint8_t orientation) {
    Bytes out = cards::insert_exif_segment(jpeg_of(w, h), {});
    // SOI, APP1 header (4), "Exif\0\0" (6), TIFF header (8), entry count (2), then the
    // Orientation entry's value at +8.
    EXPECT_EQ(out[12 + 10], 0x12);
    // The Orientation tag is 0x0112, so meeting 0x12 first shows that numbers are stored low byte
    // first. The value's low byte is then at 12 + 10 + 8 = 30, and that one byte is enough for the
    // codes 1 to 8.
    out[12 + 18] = orientation;
    return out;
}

class TempDir {
public:
    TempDir() : path_(lumra::test::fresh_test_dir("upload-test")) {}
    ~TempDir() {
        // With an error code a failed removal is reported there and not thrown; an exception
        // leaving a destructor would end the program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path write(const std::string& name, const Bytes& bytes) const {
        const fs::path p = path_ / name;
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before its path is returned. A file already there under that name is replaced.
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }

private:
    fs::path path_;
};

img::Size size_of(const Bytes& jpeg) {
    const auto info = img::probe(jpeg);
    EXPECT_TRUE(info.has_value());
    return info ? img::Size{info->width, info->height} : img::Size{};
}

TEST(MakeRenditions, EachRenditionIsScaledFromThePreviousOne) {
    const TempDir dir;
    struct Case {
        std::uint32_t w, h;
        std::vector<img::Size> sizes;
    };
    // The long edge is limited to 1600, 900, 800 and 520 in turn. From 800 x 533 the last height
    // is 533 x 520 / 800 = 346.45, so 346; straight from 6000 x 4000 it would be 346.67, so 347.
    // The 700 x 500 photo isn't enlarged and changes only at 520, where 500 x 520 / 700 = 371.43.
    const std::vector<Case> cases = {
        // 520 x 346, not 347: scaled from the 800 x 533 rendition.
        {6000, 4000, {{1600, 1067}, {900, 600}, {800, 533}, {520, 346}}},
        {700, 500, {{700, 500}, {700, 500}, {700, 500}, {520, 371}}},
        {4000, 6000, {{1067, 1600}, {600, 900}, {533, 800}, {346, 520}}},
    };
    for (const auto& c : cases) {
        const fs::path p = dir.write("photo.jpg", jpeg_of(c.w, c.h, 40));
        const auto r = cards::make_renditions(p);
        ASSERT_TRUE(r.has_value()) << r.error();
        ASSERT_EQ(r->size(), 4u);
        const std::vector<std::string> names = {"display", "locked_display", "thumb",
                                                "locked_thumb"};
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ((*r)[i].first, names[i]);
            EXPECT_EQ(size_of((*r)[i].second), c.sizes[i]) << c.w << "x" << c.h << " " << names[i];
        }
    }
}

TEST(MakeRenditions, SidewaysPhotoComesOutUpright) {
    const TempDir dir;
    const fs::path p = dir.write("sideways.jpg", jpeg_with_orientation(1000, 600, 6));
    const auto r = cards::make_renditions(p);
    ASSERT_TRUE(r.has_value()) << r.error();
    // The first rendition is "display". The long edge, 1000, is below its limit of 1600, so the
    // sides swap without scaling.
    EXPECT_EQ(size_of(r->front().second), (img::Size{600, 1000}));
    const auto oriented = cards::load_oriented_rgb(p);
    ASSERT_TRUE(oriented.has_value());
    EXPECT_EQ(oriented->width, 600u);
    EXPECT_EQ(oriented->height, 1000u);
    // The stored image's first column (red 0, green rising) becomes the top row read right to
    // left after a quarter turn clockwise: the top-right pixel is the stored top-left one.
    const std::uint8_t* top_right = oriented->pixels.data() + (oriented->width - 1) * 3;
    // 20 leaves room for JPEG loss around 0. A turn the other way would put the stored
    // bottom-right pixel here, with red and green near 254.
    EXPECT_LT(top_right[0], 20);
    EXPECT_LT(top_right[1], 20);
}

TEST(CompressProof, FitsTheLongEdgeWithoutEnlarging) {
    const TempDir dir;
    struct Case {
        std::uint32_t w, h;
        img::Size want;
    };
    // 1281 is one pixel too long, and the height follows as 100 x 1280 / 1281 = 99.92, so 100. For
    // 5000 x 2 the exact height is just 0.51.
    const std::vector<Case> cases = {
        {1280, 1280, {1280, 1280}}, {1281, 100, {1280, 100}}, {640, 480, {640, 480}},
        {5000, 2, {1280, 1}},  // the short side keeps at least one pixel
        {2, 5000, {1, 1280}},
    };
    for (const auto& c : cases) {
        const fs::path p = dir.write("proof.jpg", jpeg_of(c.w, c.h));
        const auto r = cards::compress_proof(p, 1280, 82);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ((img::Size{r->width, r->height}), c.want) << c.w << "x" << c.h;
        EXPECT_EQ(size_of(r->jpeg), c.want);
    }
}

TEST(CompressPhoto, WidthLimitAndWatermark) {
    const TempDir dir;
    const fs::path p = dir.write("photo.jpg", jpeg_of(1800, 1200));
    struct Case {
        std::uint32_t max_width;
        img::Size want;
    };
    // A limit of 0 means none, and one above the photo's width, 4000 against 1800, leaves it as it
    // is.
    for (const Case& c : std::vector<Case>{{0, {1800, 1200}}, {900, {900, 600}}, {4000, {1800, 1200}}}) {
        const auto r = cards::compress_photo(p, c.max_width, 85, std::nullopt, false);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ((img::Size{r->width, r->height}), c.want) << c.max_width;
        EXPECT_EQ(size_of(r->jpeg), c.want);
    }

    // The two calls differ only in the watermark text, so the pictures can be compared byte by
    // byte.
    const auto plain = cards::compress_photo(p, 900, 95, std::nullopt, true);
    const auto marked = cards::compress_photo(p, 900, 95, std::string("Rosa & Co"), true);
    ASSERT_TRUE(plain.has_value());
    ASSERT_TRUE(marked.has_value()) << marked.error();
    const auto a = img::decode(plain->jpeg), b = img::decode(marked->jpeg);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->pixels.size(), b->pixels.size());
    std::size_t brighter = 0;
    // Bytes are promoted to int, so adding 20 can't wrap: 250 gives 270, which no byte exceeds.
    // The margin keeps small JPEG differences out of the count, which is of colour bytes, not
    // pixels.
    for (std::size_t i = 0; i < a->pixels.size(); ++i) brighter += b->pixels[i] > a->pixels[i] + 20;
    EXPECT_GT(brighter, 1000u);  // translucent white text all over
}

TEST(LoadPhotoRgb, CameraJpegFallbackIsScaledToExactlyTheWidth) {
    const TempDir dir;
    // These five bytes keep the file from starting like a JPEG, so the image behind them is
    // reached through the camera JPEG search.
    Bytes file{'n', 'o', 'r', 'a', 'w'};
    const Bytes camera = jpeg_of(3000, 8);
    file.insert(file.end(), camera.begin(), camera.end());
    const fs::path p = dir.write("camera.xyz", file);
    const auto photo = cards::load_photo_rgb(p, 1000);
    ASSERT_TRUE(photo.has_value()) << photo.error();
    EXPECT_EQ(photo->width, 1000u);
    EXPECT_EQ(photo->height, 3u);  // 8 x 1000 / 3000 = 2.67
    EXPECT_EQ(photo->pixels.size(), 1000u * 3 * 3);
}

// A JPEG decodes DCT-scaled for a width limit; the limited size comes from its own size.
TEST(LoadPhotoRgb, ScaledJpegDecodeGivesTheSizeOfTheWholeImage) {
    const TempDir dir;
    struct Case {
        std::uint32_t w, h, limit;
        img::Size want;
    };
    // The first 3000 x 1001 case gives 1001 x 240 / 3000 = 80.08, so 80. Fitted from an
    // eighth-size decode, rounded up to 375 x 126, it would be 80.64, so 81.
    const Case cases[] = {
        {1000, 333, 240, {240, 80}},
        {3000, 1001, 240, {240, 80}},
        {3000, 1001, 1000, {1000, 334}},
    };
    for (const Case& c : cases) {
        const fs::path p = dir.write("photo.jpg", jpeg_of(c.w, c.h));
        const auto photo = cards::load_photo_rgb(p, c.limit);
        ASSERT_TRUE(photo.has_value()) << photo.error();
        EXPECT_EQ((img::Size{photo->width, photo->height}), c.want) << c.w << "x" << c.h;
        EXPECT_EQ(photo->pixels.size(), std::size_t{c.want.width} * c.want.height * 3);
    }
}

TEST(LoadPhotoRgb, RawFilesAreDeveloped) {
    const fs::path raw = fs::path(LUMRA_TESTDATA) / "raw" / "canon_550d_magiclantern.dng";
    if (!fs::exists(raw)) GTEST_SKIP() << "no test data";
    const auto photo = cards::load_photo_rgb(raw, 800);
    ASSERT_TRUE(photo.has_value()) << photo.error();
    EXPECT_EQ(photo->width, 800u);
    EXPECT_EQ(photo->height, 533u);  // 1734 x 1156
    const auto upright = cards::load_oriented_rgb(raw);
    ASSERT_TRUE(upright.has_value()) << upright.error();
    EXPECT_EQ(upright->width, 1734u);
}

// Widths at most half the developed 1734 develop at half size; every width gives exactly the
// size of the full development limited to it.
TEST(LoadPhotoRgb, HalfSizeDevelopmentGivesTheExactSize) {
    const fs::path raw = fs::path(LUMRA_TESTDATA) / "raw" / "canon_550d_magiclantern.dng";
    if (!fs::exists(raw)) GTEST_SKIP() << "no test data";
    // 867 is exactly half of 1734 and the largest width developed at half size; 868 is the first
    // above it. Width 433 must give 1156 x 433 / 1734 = 288.67, so 289 rows.
    for (const std::uint32_t width : {867u, 866u, 433u, 101u, 868u, 1733u}) {
        const auto photo = cards::load_photo_rgb(raw, width);
        ASSERT_TRUE(photo.has_value()) << width << ": " << photo.error();
        const img::Size want = img::limit_width(1734, 1156, width);
        EXPECT_EQ((img::Size{photo->width, photo->height}), want) << width;
        EXPECT_EQ(photo->pixels.size(), std::size_t{want.width} * want.height * 3) << width;
    }
}

// LibRaw cannot open this DNG (JPEG XL sensor data); the codec would read its small TIFF
// preview directory (256 x 171) as the photo. It goes to the camera JPEG search instead.
TEST(LoadPhotoRgb, RawFileLibRawCannotOpenNeverFallsToTheCodec) {
    const fs::path raw = fs::path(LUMRA_TESTDATA) / "raw" / "nikon_z9_jpegxl.dng";
    if (!fs::exists(raw)) GTEST_SKIP() << "no test data";
    // What this search finds decides what is expected below. With a camera JPEG, loading must
    // succeed at a size other than the preview's; without one, it must fail and quote this same
    // error. make_renditions has to succeed or fail along with it.
    const auto camera = cards::raw_to_jpeg(raw);
    for (const std::uint32_t width : {0u, 1000u}) {
        const auto photo = cards::load_photo_rgb(raw, width);
        if (camera) {
            ASSERT_TRUE(photo.has_value()) << photo.error();
            EXPECT_NE((img::Size{photo->width, photo->height}), (img::Size{256, 171}));
            continue;
        }
        ASSERT_FALSE(photo.has_value()) << photo->width << "x" << photo->height;
        EXPECT_NE(photo.error().find(" (camera JPEG: " + camera.error() + ")"), std::string::npos)
            << photo.error();
    }
    EXPECT_EQ(cards::make_renditions(raw).has_value(), camera.has_value());
}

TEST(LoadPhotoRgb, UnreadableFilesNameBothFailures) {
    const TempDir dir;
    // Three ways to fail: no bytes, text under a RAW extension, and a PNG that ends two bytes
    // after its signature. The message gives the failed open first and then the failed camera JPEG
    // search, so it tells why both routes gave up.
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"empty.jpg", {}},
        {"text.cr2", Bytes(3000, 'x')},
        {"head.png", Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0}},
    };
    for (const auto& [name, bytes] : cases) {
        const fs::path p = dir.write(name, bytes);
        const auto r = cards::load_photo_rgb(p, 0);
        ASSERT_FALSE(r.has_value()) << name;
        EXPECT_TRUE(r.error().starts_with("Failed to open image '" + p.string() + "': ")) << r.error();
        EXPECT_NE(r.error().find(" (camera JPEG: This RAW format isn't supported yet: " + p.string() + ")"),
                  std::string::npos)
            << r.error();
        EXPECT_FALSE(cards::make_renditions(p).has_value());
    }
    // This file can't be read, so the second half of the message speaks of reading, not of an
    // unsupported format. compress_proof passes the text on.
    const auto missing = cards::compress_proof(dir.path() / "missing.jpg", 1280, 82);
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().find("(camera JPEG: Couldn't read "), std::string::npos);
}

TEST(WriteUploadFile, ClaimsNamesExclusivelyAndNeverFollowsLinks) {
    const TempDir dir;
    const Bytes data = {1, 2, 3};
    const auto first = cards::write_upload_file(dir.path(), "a_1_r-thumb.jpg", data);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(fs::file_size(*first), 3u);
    // A taken name is refused, not overwritten: the size stays 3, where the new data would have
    // left 1.
    EXPECT_FALSE(cards::write_upload_file(dir.path(), "a_1_r-thumb.jpg", Bytes{9}).has_value());
    EXPECT_EQ(fs::file_size(*first), 3u);
    // The link points to a file that doesn't exist, so a create that followed it would make
    // "target". Its absence afterwards shows that nothing was written through the link.
    fs::create_symlink(dir.path() / "target", dir.path() / "link.jpg");
    EXPECT_FALSE(cards::write_upload_file(dir.path(), "link.jpg", data).has_value());
    EXPECT_FALSE(fs::exists(dir.path() / "target"));
    EXPECT_FALSE(cards::write_upload_file(dir.path(), "../escape.jpg", data).has_value());
    const auto scratch = cards::upload_temp_dir();
    ASSERT_TRUE(scratch.has_value()) << scratch.error();
    EXPECT_EQ(scratch->filename(), "lumra_uploads");
}

}  // namespace
