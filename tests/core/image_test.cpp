/*
 * Exercises the functions of lumra::core::image from header probing to encoding: size rules,
 * resizing, EXIF orientation, decoding of several formats, damaged input, warnings, pixel
 * conversions and threads. Many pictures are built here from quadrants or solid, turned into files
 * by encode_jpeg or libvips, and decoded again, so the expected colours are known in advance;
 * others are read from the test data directory. Lossy results are compared through near with a
 * tolerance, lossless ones for equality. Failures are expected to come back as std::expected
 * errors, which the tests inspect instead of catching exceptions.
 */
#include "core/image.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/files.h"

namespace img = lumra::core::image;
namespace fs = std::filesystem;

namespace {

const fs::path kTestdata = LUMRA_TESTDATA;

using Rgb = std::array<int, 3>;

img::Image solid(std::uint32_t w, std::uint32_t h, std::uint32_t ch, std::uint8_t v) {
    auto i = img::make_image(w, h, ch);
    EXPECT_TRUE(i.has_value());
    std::fill(i->pixels.begin(), i->pixels.end(), v);
    return *i;
}

// Reads three samples starting at the pixel, so the image needs at least three channels and x and
// y must lie inside it; the caller sees to both. On RGBA the alpha is left out. Single-channel
// results are compared through pixels directly.
Rgb pixel(const img::Image& i, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = i.pixels.data() + (std::size_t{y} * i.width + x) * i.channels;
    return {p[0], p[1], p[2]};
}

// The tolerance holds for each channel separately, not for their sum: with 40, {215, 40, 40} still
// counts as red while {255, 41, 0} does not.
bool near(const Rgb& a, const Rgb& b, int tol = 40) {
    for (int c = 0; c < 3; ++c) {
        if (std::abs(a[c] - b[c]) > tol) return false;
    }
    return true;
}

constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};

// w x h with four flat quadrants: red top left, green top right, blue bottom left, white
// bottom right.
img::Image quadrants(std::uint32_t w, std::uint32_t h) {
    auto i = solid(w, h, 3, 0);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            // Integer halves give the odd row or column to the bottom and right: at 33 x 17 the
            // red part is 16 x 8 and the white one 17 x 9. Sample points should keep clear of the
            // borders, where JPEG mixes the colours.
            const Rgb& c = y < h / 2 ? (x < w / 2 ? kRed : kGreen) : (x < w / 2 ? kBlue : kWhite);
            std::uint8_t* p = i.pixels.data() + (std::size_t{y} * w + x) * 3;
            for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(c[k]);
        }
    }
    return i;
}

// A JPEG with an APP1 EXIF block right after SOI whose IFD0 holds only Orientation.
std::vector<std::uint8_t> with_orientation(const std::vector<std::uint8_t>& jpeg, int o) {
    // Big-endian TIFF (MM) of 26 bytes: 8 of header, 2 of entry count, 12 of entry and 4 of
    // next-IFD offset. A SHORT sits at the left of the four-byte value field, so code 6 is stored
    // as 0, 6, 0, 0.
    const std::vector<std::uint8_t> tiff = {
        'M', 'M', 0, 42, 0, 0, 0, 8,             // header, IFD0 at 8
        0, 1,                                    // one entry
        0x01, 0x12, 0, 3, 0, 0, 0, 1,            // Orientation, SHORT, count 1
        0, static_cast<std::uint8_t>(o), 0, 0,   // value
        0, 0, 0, 0};                             // no IFD1
    std::vector<std::uint8_t> app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    // The segment length counts its own two bytes but not the marker: 10 bytes of header plus 26
    // of TIFF make 36, less 2 gives 34, stored high byte first.
    const std::size_t len = app1.size() - 2;
    app1[2] = static_cast<std::uint8_t>(len >> 8);
    app1[3] = static_cast<std::uint8_t>(len & 0xFF);
    std::vector<std::uint8_t> out = {0xFF, 0xD8};
    out.reserve(jpeg.size() + app1.size());
    out.insert(out.end(), app1.begin(), app1.end());
    // The source's own SOI is skipped because out already begins with one; jpeg must therefore
    // hold at least two bytes.
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// Full chroma resolution keeps colours from spreading across the quadrant borders. The helper
// returns a value, which rules out the ASSERT macros; on failure it records the error and hands
// back an empty vector, so the calling test goes on with no bytes.
std::vector<std::uint8_t> jpeg_of(const img::Image& i, int quality = 95) {
    auto j = img::encode_jpeg(i, quality, img::Subsampling::s444);
    EXPECT_TRUE(j.has_value()) << j.error();
    return j.value_or(std::vector<std::uint8_t>{});
}

lumra::core::Bytes read(const fs::path& p) {
    auto b = lumra::core::read_whole_file(p);
    EXPECT_TRUE(b.has_value()) << p;
    return b.value_or(lumra::core::Bytes{});
}

// A PNG made by libvips from raw 8- or 16-bit samples.
std::vector<std::uint8_t> png_of(const void* samples, std::size_t size, int w, int h, int bands,
                                 VipsBandFormat fmt) {
    EXPECT_EQ(VIPS_INIT("lumra-test"), 0);
    // libvips wraps the samples without copying them, so they must stay alive until the image is
    // released below.
    VipsImage* in = vips_image_new_from_memory(samples, size, w, h, bands, fmt);
    EXPECT_NE(in, nullptr);
    void* buf = nullptr;
    std::size_t len = 0;
    const int depth = fmt == VIPS_FORMAT_USHORT ? 16 : 8;
    // The option list is variadic and ends at the nullptr; without it the call would read on past
    // its arguments. The buffer that comes back belongs to the caller and is GLib memory, hence
    // the copy into a vector and g_free.
    EXPECT_EQ(vips_pngsave_buffer(in, &buf, &len, "bitdepth", depth, nullptr), 0)
        << vips_error_buffer();
    g_object_unref(in);
    std::vector<std::uint8_t> out(static_cast<std::uint8_t*>(buf),
                                  static_cast<std::uint8_t*>(buf) + len);
    g_free(buf);
    return out;
}

// Each object made by the constructor gets a fresh directory, removed with all its contents when
// the object goes out of scope, also when a fatal assertion leaves the test early.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "lumra-image-test-XXXXXX").string();
        path = ::mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before its path is handed out.
        std::ofstream(path / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path / name;
    }
};

}  // namespace

TEST(ImageFit, SizesAreRoundedHalfAwayAndHeldToOne) {
    struct Case {
        const char* rule;
        std::uint32_t w, h, limit;
        img::Size want;
    };
    // 6000 x 4000 into 1600 gives 4000 * 1600 / 6000 = 1066.67, so 1067. A side that would round
    // to 0 is held to 1: 1 x 100000 into 1600 would be 0.016 wide. For long and width a limit of 0
    // means no limit. Scaling from an already rounded size can differ by one: 533 * 520 / 800 =
    // 346.45 gives 346, while 4000 * 520 / 6000 = 346.67 gives 347.
    const Case cases[] = {
        {"box", 6000, 4000, 1600, {1600, 1067}},
        {"box", 4000, 6000, 1600, {1067, 1600}},
        {"box", 1, 100000, 1600, {1, 1600}},
        {"box", 4000, 3000, 2048, {2048, 1536}},
        {"box", 1000, 700, 800, {800, 560}},
        {"box", 640, 480, 800, {640, 480}},  // never enlarged here
        {"enlarge", 100, 50, 240, {240, 120}},
        {"enlarge", 1616, 1080, 240, {240, 160}},
        {"long", 6000, 4000, 1600, {1600, 1067}},
        {"long", 1600, 1067, 900, {900, 600}},
        {"long", 900, 600, 800, {800, 533}},
        {"long", 800, 533, 520, {520, 346}},  // cascaded: 347 straight from 6000 x 4000
        {"long", 6000, 4000, 520, {520, 347}},
        {"long", 700, 500, 520, {520, 371}},
        {"long", 700, 500, 1600, {700, 500}},
        {"long", 5000, 1, 520, {520, 1}},
        {"long", 1280, 1280, 1280, {1280, 1280}},
        {"long", 1281, 100, 1280, {1280, 100}},
        {"long", 6000, 4000, 0, {6000, 4000}},
        {"width", 6000, 4000, 1600, {1600, 1067}},
        {"width", 1000, 100000, 10, {10, 1000}},
        {"width", 800, 600, 1600, {800, 600}},
        {"width", 800, 600, 0, {800, 600}},
    };
    for (const auto& c : cases) {
        const std::string rule = c.rule;
        // A name other than the first three falls through to limit_width, so a new rule needs a
        // branch of its own here. The box rules pass the same limit for both sides.
        const img::Size got = rule == "box"       ? img::fit_within(c.w, c.h, c.limit, c.limit, false)
                              : rule == "enlarge" ? img::fit_within(c.w, c.h, c.limit, c.limit, true)
                              : rule == "long"    ? img::fit_long_edge(c.w, c.h, c.limit)
                                                  : img::limit_width(c.w, c.h, c.limit);
        EXPECT_EQ(got, c.want) << rule << " " << c.w << "x" << c.h << " into " << c.limit;
    }
}

TEST(ImageResize, GivesExactlyTheSizeAskedForWithEveryFilter) {
    const auto src = quadrants(600, 440);
    for (auto f : {img::Filter::box, img::Filter::triangle, img::Filter::lanczos3}) {
        // The counter is signed because the last step goes below zero: 440 down in steps of 13
        // reaches 11, then -2 ends the loop. The width limit of 100000 is out of the way, so the
        // height decides: at 11 the width is 600 * 11 / 440 = 15.
        for (int hh = 440; hh > 1; hh -= 13) {
            const auto h = static_cast<std::uint32_t>(hh);
            const img::Size want = img::fit_within(600, 440, 100000, h, false);
            auto r = img::resize(src, want.width, want.height, f);
            ASSERT_TRUE(r.has_value()) << r.error();
            EXPECT_EQ(r->height, h);
            EXPECT_EQ(r->width, want.width);
            EXPECT_EQ(r->pixels.size(), std::size_t{r->width} * r->height * 3);
        }
    }
}

TEST(ImageResize, ExtremeShapesAndEnlarging) {
    struct Case {
        std::uint32_t w, h, ch, ow, oh;
    };
    const Case cases[] = {
        {6000, 4000, 3, 1600, 1067}, {1, 100000, 3, 1, 1600}, {100000, 1, 1, 1600, 1},
        {1, 1, 4, 7, 3},             {3, 2, 3, 1000, 5},      {600, 10, 3, 20, 300},
    };
    for (auto f : {img::Filter::box, img::Filter::triangle, img::Filter::lanczos3}) {
        for (const auto& c : cases) {
            const auto src = solid(c.w, c.h, c.ch, 77);
            auto r = img::resize(src, c.ow, c.oh, f);
            ASSERT_TRUE(r.has_value()) << r.error();
            EXPECT_EQ(r->width, c.ow);
            EXPECT_EQ(r->height, c.oh);
            EXPECT_EQ(r->channels, c.ch);
            // Weights sum to one: a flat picture stays flat, whatever the filter or ratio.
            EXPECT_TRUE(std::all_of(r->pixels.begin(), r->pixels.end(),
                                    [](std::uint8_t v) { return v == 77; }))
                << c.w << "x" << c.h << " -> " << c.ow << "x" << c.oh;
        }
    }
}

TEST(ImageResize, KeepsARampInPlace) {
    // A horizontal ramp 0..255 halved must stay a ramp: catches shifted or lopsided weights.
    auto src = solid(256, 4, 1, 0);
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 256; ++x) src.pixels[y * 256 + x] = static_cast<std::uint8_t>(x);
    }
    for (auto f : {img::Filter::box, img::Filter::triangle, img::Filter::lanczos3}) {
        for (std::uint32_t ow : {128u, 100u, 512u}) {
            auto r = img::resize(src, ow, 4, f);
            ASSERT_TRUE(r.has_value());
            const double scale = 256.0 / ow;
            // Eight pixels at each end are left out, since near the border the filter window
            // reaches past the image and the samples no longer follow the straight line.
            for (std::uint32_t x = 8; x + 8 < ow; ++x) {
                // Output pixel centres are mapped back to source positions: at width 128 the scale
                // is 2, so x = 10 should read 10.5 * 2 - 0.5 = 20.5. The tolerance of 1.5 leaves
                // room for rounding but not for a shift by a whole output pixel at that width.
                const double want = (x + 0.5) * scale - 0.5;
                EXPECT_NEAR(r->pixels[ow + x], want, 1.5) << "width " << ow << " x " << x;
            }
        }
    }
}

TEST(ImageResize, RefusesBadRequests) {
    const auto src = solid(10, 10, 3, 0);
    EXPECT_FALSE(img::resize(src, 0, 10, img::Filter::triangle).has_value());
    EXPECT_FALSE(img::resize(src, 70000 * 4, 1, img::Filter::triangle).has_value());
    EXPECT_FALSE(img::resize(src, 20000, 20000, img::Filter::box).has_value());
    EXPECT_FALSE(img::resize(img::Image{}, 5, 5, img::Filter::box).has_value());
}

TEST(ImageOrientation, AllEightCodesOnAJpegMadeHere) {
    // Where the stored quadrants (red, green / blue, white) land once each code is applied,
    // read off the EXIF definition of row 0 and column 0 for that code.
    struct Case {
        int code;
        Rgb tl, tr, bl, br;
    };
    const Case cases[] = {
        {1, kRed, kGreen, kBlue, kWhite}, {2, kGreen, kRed, kWhite, kBlue},
        {3, kWhite, kBlue, kGreen, kRed}, {4, kBlue, kWhite, kRed, kGreen},
        {5, kRed, kBlue, kGreen, kWhite}, {6, kBlue, kRed, kWhite, kGreen},
        {7, kWhite, kGreen, kBlue, kRed}, {8, kGreen, kWhite, kRed, kBlue},
    };
    const auto plain = jpeg_of(quadrants(64, 32));
    for (const auto& c : cases) {
        const auto jpeg = with_orientation(plain, c.code);
        EXPECT_EQ(img::jpeg_exif_orientation(jpeg), c.code);
        auto probed = img::probe(jpeg);
        ASSERT_TRUE(probed.has_value());
        EXPECT_EQ(probed->orientation, c.code);
        EXPECT_EQ(probed->width, 64u);

        auto up = img::decode(jpeg, {.apply_orientation = true});
        ASSERT_TRUE(up.has_value()) << up.error();
        const bool swapped = c.code >= 5;
        ASSERT_EQ(up->width, swapped ? 32u : 64u) << c.code;
        ASSERT_EQ(up->height, swapped ? 64u : 32u) << c.code;
        // Odd multiples of a quarter are the centres of the quadrants: at 64 x 32 these are (16,
        // 8), (48, 8), (16, 24) and (48, 24), far from the mixed colours at the borders.
        const std::uint32_t qx = up->width / 4, qy = up->height / 4;
        EXPECT_TRUE(near(pixel(*up, qx, qy), c.tl)) << "code " << c.code << " top left";
        EXPECT_TRUE(near(pixel(*up, 3 * qx, qy), c.tr)) << "code " << c.code << " top right";
        EXPECT_TRUE(near(pixel(*up, qx, 3 * qy), c.bl)) << "code " << c.code << " bottom left";
        EXPECT_TRUE(near(pixel(*up, 3 * qx, 3 * qy), c.br)) << "code " << c.code << " bottom right";

        // Without the option the stored layout comes back untouched.
        auto stored = img::decode(jpeg);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->width, 64u);
        EXPECT_TRUE(near(pixel(*stored, 16, 8), kRed));
    }
}

TEST(ImageOrientation, OrientIsExactAndInvertible) {
    auto src = solid(5, 3, 4, 0);
    // 5 x 3 x 4 gives 60 distinct byte values, so a single misplaced sample, even within a pixel,
    // breaks the comparison; the unequal sides expose a swapped width and height.
    for (std::size_t i = 0; i < src.pixels.size(); ++i) src.pixels[i] = static_cast<std::uint8_t>(i);
    // Each code undone by its inverse (6 and 8 are each other's, the rest their own).
    const int inverse[9] = {0, 1, 2, 3, 4, 5, 8, 7, 6};
    for (int code = 1; code <= 8; ++code) {
        const auto turned = img::orient(src, static_cast<unsigned>(code));
        EXPECT_EQ(turned.pixels.size(), src.pixels.size());
        const auto back = img::orient(turned, static_cast<unsigned>(inverse[code]));
        EXPECT_EQ(back.width, 5u);
        EXPECT_EQ(back.pixels, src.pixels) << code;
    }
    // 0 and 9 lie outside the EXIF range and must leave the image unchanged.
    EXPECT_EQ(img::orient(src, 0).pixels, src.pixels);
    EXPECT_EQ(img::orient(src, 9).pixels, src.pixels);
    // 6 is a quarter turn clockwise: the bottom-left pixel goes to the top left.
    const auto cw = img::orient(src, 6);
    EXPECT_EQ(cw.pixels[0], src.pixels[(2 * 5 + 0) * 4]);
}

TEST(ImageOrientation, ReadFromTheLoaderForOtherFormats) {
    // A lossless WebP whose EXIF block says 6 (libvips writes it from the orientation field).
    auto q = quadrants(8, 4);
    ASSERT_EQ(VIPS_INIT("lumra-test"), 0);
    VipsImage* in = vips_image_new_from_memory(q.pixels.data(), q.pixels.size(), 8, 4, 3,
                                               VIPS_FORMAT_UCHAR);
    ASSERT_NE(in, nullptr);
    vips_image_set_int(in, VIPS_META_ORIENTATION, 6);
    void* buf = nullptr;
    std::size_t len = 0;
    // Lossless matters here: it lets the pixels below be compared for equality.
    ASSERT_EQ(vips_webpsave_buffer(in, &buf, &len, "lossless", TRUE, nullptr), 0)
        << vips_error_buffer();
    g_object_unref(in);
    const std::vector<std::uint8_t> webp(static_cast<std::uint8_t*>(buf),
                                        static_cast<std::uint8_t*>(buf) + len);
    g_free(buf);
    EXPECT_EQ(img::sniff_format(webp), img::Format::webp);
    auto info = img::probe(webp);
    ASSERT_TRUE(info.has_value()) << info.error();
    EXPECT_EQ(info->orientation, 6);
    auto up = img::decode(webp, {.apply_orientation = true});
    ASSERT_TRUE(up.has_value()) << up.error();
    EXPECT_EQ(up->width, 4u);
    EXPECT_EQ(up->height, 8u);
    // Code 6 turns the stored 8 x 4 clockwise into 4 x 8: the bottom-left blue arrives at the top
    // left and the top-left red at the top right.
    EXPECT_EQ(pixel(*up, 0, 0), kBlue);
    EXPECT_EQ(pixel(*up, 3, 0), kRed);
}

TEST(ImageOrientation, RealCameraFilesComeOutUpright) {
    // The four landscape test files hold one scene stored four ways; upright, they agree.
    const auto ref = img::decode_file(kTestdata / "jpeg/orientation/landscape_1.jpg",
                                      {.apply_orientation = true});
    ASSERT_TRUE(ref.has_value()) << ref.error();
    for (const char* name : {"landscape_3.jpg", "landscape_6.jpg", "landscape_8.jpg"}) {
        const auto path = kTestdata / "jpeg/orientation" / name;
        auto up = img::decode_file(path, {.apply_orientation = true});
        ASSERT_TRUE(up.has_value()) << up.error();
        ASSERT_EQ(up->width, ref->width) << name;
        ASSERT_EQ(up->height, ref->height) << name;
        auto as_stored = img::decode_file(path);
        ASSERT_TRUE(as_stored.has_value());
        auto mean_diff = [&](const img::Image& a) {
            // A different width already shows that the picture is not laid out like the reference.
            // 255 is the largest mean possible, and returning early avoids indexing the reference
            // with a mismatched size.
            if (a.width != ref->width) return 255.0;
            double sum = 0;
            for (std::size_t i = 0; i < a.pixels.size(); ++i)
                sum += std::abs(int{a.pixels[i]} - int{ref->pixels[i]});
            return sum / static_cast<double>(a.pixels.size());
        };
        const double upright = mean_diff(*up);
        const double raw = mean_diff(*as_stored);
        EXPECT_LT(upright, 20.0) << name;
        // A half turn keeps the size, so the size checks cannot detect it. The stored layout has
        // to differ from the reference by 10 more than the upright one, which shows that the turn
        // was really applied.
        EXPECT_GT(raw, upright + 10.0) << name;
    }
}

TEST(ImageDecode, CameraJpegsAtFullAndDctScaledSizes) {
    struct Case {
        const char* file;
        std::uint32_t w, h;
        std::uint16_t orientation;
    };
    const Case cases[] = {
        {"jpeg/canon_eos_5d_mark_iii_22mp.jpg", 5760, 3840, 1},
        {"jpeg/canon_eos_1000d_orientation6.jpg", 3888, 2592, 6},
        {"jpeg/apple_iphone5_orientation3.jpg", 3264, 2448, 3},
        {"jpeg/no_exif_20mp.jpg", 3674, 5500, 1},
        {"jpeg/nokia_8.3_5g.jpg", 4608, 1976, 1},
        {"jpeg/leica_t_orientation8.jpg", 4928, 3264, 8},
    };
    for (const auto& c : cases) {
        const auto bytes = read(kTestdata / c.file);
        auto info = img::probe(bytes);
        ASSERT_TRUE(info.has_value()) << c.file << ": " << info.error();
        EXPECT_EQ(info->format, img::Format::jpeg);
        EXPECT_EQ(info->width, c.w) << c.file;
        EXPECT_EQ(info->height, c.h) << c.file;
        EXPECT_EQ(info->orientation, c.orientation) << c.file;

        // Fitted into 1600 upright: the DCT scale may shrink, but never below that fit.
        auto fitted = img::decode(bytes, {.apply_orientation = true, .fit_width = 1600,
                                          .fit_height = 1600});
        ASSERT_TRUE(fitted.has_value()) << c.file << ": " << fitted.error();
        const bool swap = c.orientation >= 5;
        // Sizes are compared upright: the 3888 x 2592 photo with code 6 counts as 2592 x 3888,
        // which fits into the box as 1067 x 1600.
        const std::uint32_t uw = swap ? c.h : c.w, uh = swap ? c.w : c.h;
        const img::Size fit = img::fit_within(uw, uh, 1600, 1600, false);
        EXPECT_GE(fitted->width, fit.width) << c.file;
        EXPECT_GE(fitted->height, fit.height) << c.file;
        // The tightest case is 3264 x 2448: half of it is 1632 x 1224, just over the 1600 x 1200
        // wanted.
        EXPECT_LT(fitted->width, uw) << c.file;  // all of these allow at least 1/2
        // Same aspect as the upright photo, within the DCT's rounding up.
        EXPECT_NEAR(double(fitted->width) / fitted->height, double(uw) / uh, 0.01) << c.file;
    }
    // One full-size decode, as stored.
    auto full = img::decode_file(kTestdata / "jpeg/canon_eos_1300d_18mp.jpg");
    ASSERT_TRUE(full.has_value()) << full.error();
    EXPECT_EQ(full->width, 5184u);
    EXPECT_EQ(full->height, 3456u);
    EXPECT_EQ(full->channels, 3u);
}

TEST(ImageDecode, PicksTheSmallestDctScaleThatStillCovers) {
    const auto jpeg = jpeg_of(quadrants(2000, 1000), 80);
    struct Case {
        std::uint32_t fit_w, fit_h;
        int orientation;
        std::uint32_t want_w, want_h;
    };
    // Zero leaves a side unbounded. A box of 400 asks for 400 x 200; an eighth gives 250 x 125,
    // too small, so a quarter, 500 x 250, is taken. A height of 130 misses the eighth's 125 by
    // five rows. Turned by code 6 the picture is 1000 x 2000 and needs 200 x 400, met by 250 x
    // 500. A box of 3000 does not enlarge.
    const Case cases[] = {
        {0, 0, 1, 2000, 1000},     {400, 400, 1, 500, 250},  {250, 250, 1, 250, 125},
        {1000, 0, 1, 1000, 500},   {3000, 3000, 1, 2000, 1000}, {0, 130, 1, 500, 250},
        {400, 400, 6, 250, 500},   // the box applies to the turned picture
    };
    for (const auto& c : cases) {
        auto d = img::decode(with_orientation(jpeg, c.orientation),
                             {.apply_orientation = true, .fit_width = c.fit_w, .fit_height = c.fit_h});
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->width, c.want_w) << c.fit_w << "x" << c.fit_h;
        EXPECT_EQ(d->height, c.want_h) << c.fit_w << "x" << c.fit_h;
    }
}

TEST(ImageDecode, OtherFormatsThroughTheirLoaders) {
    struct Case {
        const char* file;
        img::Format format;
        std::uint32_t w, h;
    };
    const Case cases[] = {
        {"jpeg/other/png_with_exif_and_gps.png", img::Format::png, 1, 1},
        {"jpeg/other/canon_eos7d_exif.webp", img::Format::webp, 600, 315},
        {"jpeg/other/webp_vp8x_picasa.webp", img::Format::webp, 1440, 900},
        {"jpeg/other/fujifilm_mx2900_ycbcr.tif", img::Format::tiff, 640, 480},
        {"jpeg/other/apple_iphone11pro.heic", img::Format::heif, 3024, 4032},
    };
    for (const auto& c : cases) {
        const auto bytes = read(kTestdata / c.file);
        EXPECT_EQ(img::sniff_format(bytes), c.format) << c.file;
        auto d = img::decode_file(kTestdata / c.file, {.apply_orientation = true});
        ASSERT_TRUE(d.has_value()) << c.file << ": " << d.error();
        EXPECT_EQ(d->width, c.w) << c.file;
        EXPECT_EQ(d->height, c.h) << c.file;
        EXPECT_EQ(d->channels, 3u);
        EXPECT_EQ(d->pixels.size(), std::size_t{c.w} * c.h * 3);
    }
}

// A bottom-up 24-bit BMP of 2 x 2 pixels: red, green over blue, white.
std::vector<std::uint8_t> bmp_2x2() {
    // A row of two pixels takes 6 bytes and is padded to 8, so the pixels take 16 and the file 14
    // + 40 + 16 = 70 bytes. The positive height means that rows are stored from the bottom up,
    // which the decoder has to undo for red to land at (0, 0).
    return {'B', 'M', 70,  0,   0,   0,   0, 0, 0,    0,    54, 0, 0,    0,           // file header
            40,  0,   0,   0,   2,   0,   0, 0, 2,    0,    0,  0, 1,    0,    24, 0, // info header
            0,   0,   0,   0,   16,  0,   0, 0, 0x13, 0x0B, 0,  0, 0x13, 0x0B, 0,  0, //
            0,   0,   0,   0,   0,   0,   0, 0,                                       //
            255, 0,   0,   255, 255, 255, 0, 0,  // bottom row: blue, white (BGR, padded)
            0,   0,   255, 0,   255, 0,   0, 0}; // top row: red, green
}

TEST(ImageDecode, BmpDecodesButOtherImageMagickFormatsAreRefused) {
    const auto bmp = bmp_2x2();
    ASSERT_EQ(img::sniff_format(bmp), img::Format::bmp);
    auto d = img::decode(bmp);
    ASSERT_TRUE(d.has_value()) << d.error();
    ASSERT_EQ(d->width, 2u);
    ASSERT_EQ(d->height, 2u);
    EXPECT_TRUE(near(pixel(*d, 0, 0), kRed));
    EXPECT_TRUE(near(pixel(*d, 1, 0), kGreen));
    EXPECT_TRUE(near(pixel(*d, 0, 1), kBlue));
    EXPECT_TRUE(near(pixel(*d, 1, 1), kWhite));

    // Files named .bmp whose content is something ImageMagick would otherwise read.
    const TempDir dir;
    const std::pair<const char*, std::string> scripted[] = {
        {"svg", "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" "
                "height=\"8\"><rect width=\"8\" height=\"8\" fill=\"red\"/></svg>"},
        {"mvg", "push graphic-context\nviewbox 0 0 8 8\nfill red\nrectangle 0 0 8 8\n"
                "pop graphic-context\n"},
        {"postscript", "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 8 8\nnewpath 0 0 moveto 8 0 lineto "
                       "8 8 lineto closepath fill showpage\n"},
        {"bmp signature then svg", "BM<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" "
                                   "height=\"8\"/>"},
    };
    for (const auto& [name, text] : scripted) {
        const std::vector<std::uint8_t> bytes(text.begin(), text.end());
        const fs::path p = dir.write(std::string(name) + ".bmp", bytes);
        // Each file is tried by its name, which says BMP, and by its content; the bytes are then
        // tried without a file. The last entry starts with the two signature bytes BM, so
        // recognising them must not be enough to accept the data.
        for (const auto pick : {img::Pick::extension, img::Pick::content}) {
            auto r = img::decode_file(p, {.pick = pick});
            // GoogleTest evaluates the streamed part on failure alone, which is when r holds an
            // image, so reading its size in the message is valid.
            EXPECT_FALSE(r.has_value()) << name << ": " << r->width << "x" << r->height;
        }
        EXPECT_FALSE(img::decode(bytes).has_value()) << name;
        EXPECT_FALSE(img::probe(bytes).has_value()) << name;
    }
}

TEST(ImageDecode, PngAlphaGreyAndSixteenBitBecomeEightBitRgb) {
    // The first pixel is fully transparent, yet its colour must survive: alpha is dropped, not
    // blended against a background.
    const std::uint8_t rgba[] = {10, 20, 30, 0, 200, 100, 50, 255};
    const auto png = png_of(rgba, sizeof rgba, 2, 1, 4, VIPS_FORMAT_UCHAR);
    auto rgb = img::decode(png);
    ASSERT_TRUE(rgb.has_value()) << rgb.error();
    EXPECT_EQ(rgb->channels, 3u);
    EXPECT_EQ(rgb->pixels, (std::vector<std::uint8_t>{10, 20, 30, 200, 100, 50}));
    auto with_alpha = img::decode(png, {.keep_alpha = true});
    ASSERT_TRUE(with_alpha.has_value());
    EXPECT_EQ(with_alpha->pixels, std::vector<std::uint8_t>(rgba, rgba + 8));

    const std::uint8_t grey[] = {0, 128, 255};
    // With keep_alpha a source without alpha still comes out with four channels: grey is repeated
    // three times and alpha is filled with 255.
    auto g = img::decode(png_of(grey, sizeof grey, 3, 1, 1, VIPS_FORMAT_UCHAR),
                         {.keep_alpha = true});
    ASSERT_TRUE(g.has_value()) << g.error();
    EXPECT_EQ(g->pixels, (std::vector<std::uint8_t>{0, 0, 0, 255, 128, 128, 128, 255, 255, 255,
                                                     255, 255}));

    // 32896 is 128 * 257, the 16-bit counterpart of 128, so the 8-bit result is exact for all
    // three values.
    const std::uint16_t deep[] = {0, 32896, 65535};
    auto d = img::decode(png_of(deep, sizeof deep, 1, 1, 3, VIPS_FORMAT_USHORT));
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_EQ(d->pixels, (std::vector<std::uint8_t>{0, 128, 255}));
}

TEST(ImageDecode, CmykJpegBecomesRgb) {
    auto q = quadrants(32, 16);
    ASSERT_EQ(VIPS_INIT("lumra-test"), 0);
    VipsImage* in = vips_image_new_from_memory(q.pixels.data(), q.pixels.size(), 32, 16, 3,
                                               VIPS_FORMAT_UCHAR);
    VipsImage* cmyk = nullptr;
    // libvips works lazily: the conversion runs during the save below, so q must stay alive until
    // then, and both images are released afterwards.
    ASSERT_EQ(vips_colourspace(in, &cmyk, VIPS_INTERPRETATION_CMYK, nullptr), 0)
        << vips_error_buffer();
    void* buf = nullptr;
    std::size_t len = 0;
    ASSERT_EQ(vips_jpegsave_buffer(cmyk, &buf, &len, "Q", 95, nullptr), 0) << vips_error_buffer();
    g_object_unref(cmyk);
    g_object_unref(in);
    const std::vector<std::uint8_t> jpeg(static_cast<std::uint8_t*>(buf),
                                         static_cast<std::uint8_t*>(buf) + len);
    g_free(buf);
    auto d = img::decode(jpeg);
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_EQ(d->channels, 3u);
    EXPECT_EQ(d->width, 32u);
    // Through a print profile and back the primaries lose some saturation.
    EXPECT_TRUE(near(pixel(*d, 24, 12), kWhite, 30));
    // (8, 4) is the centre of the red quadrant. Loose bounds replace near here because the
    // conversion changes the shade: red may fall to 181 and green may rise to 89.
    const Rgb red = pixel(*d, 8, 4);
    EXPECT_GT(red[0], 180);
    EXPECT_LT(red[1], 90);
}

TEST(ImageDecode, ContentWinsOverALyingExtension) {
    TempDir dir;
    const auto jpeg = jpeg_of(quadrants(40, 20));
    const auto as_png = dir.write("photo.png", jpeg);
    auto by_content = img::decode_file(as_png);
    ASSERT_TRUE(by_content.has_value()) << by_content.error();
    EXPECT_EQ(by_content->width, 40u);
    // Chosen by name alone, the PNG decoder refuses the JPEG bytes.
    EXPECT_FALSE(img::decode_file(as_png, {.pick = img::Pick::extension}).has_value());
    // Picking by extension ignores case and needs a known name: JPG is accepted, while txt is
    // refused although the bytes are the same JPEG.
    EXPECT_TRUE(img::decode_file(dir.write("photo.JPG", jpeg), {.pick = img::Pick::extension})
                    .has_value());
    EXPECT_FALSE(img::decode_file(dir.write("photo.txt", jpeg), {.pick = img::Pick::extension})
                     .has_value());
    EXPECT_FALSE(img::decode_file(dir.path / "missing.jpg").has_value());
}

TEST(ImageDecode, BadInputGivesAnErrorNeverACrash) {
    const auto good = jpeg_of(quadrants(64, 64));
    const std::uint8_t rgba[] = {1, 2, 3, 4};
    const auto png = png_of(rgba, 4, 1, 1, 4, VIPS_FORMAT_UCHAR);

    // A JPEG whose frame header claims 65000 x 65000: refused before any pixel is allocated.
    auto huge = good;
    for (std::size_t i = 2; i + 9 < huge.size(); ++i) {
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            // In a baseline frame header the height sits 5 and the width 7 bytes after the FF of
            // the marker, high byte first; 0xFDE8 is 65000. Without a match huge would stay a good
            // JPEG and its case below would fail.
            huge[i + 5] = 0xFD, huge[i + 6] = 0xE8, huge[i + 7] = 0xFD, huge[i + 8] = 0xE8;
            break;
        }
    }
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // Several entries carry a valid signature, which alone must not be enough. A PNG ends in an
    // IEND chunk of 12 bytes, so cutting 20 also damages the chunk before it.
    const Case cases[] = {
        {"empty", {}},
        {"one byte", {0xFF}},
        {"html page", {'<', 'h', 't', 'm', 'l', '>', '<', '/', 'h', 't', 'm', 'l', '>'}},
        {"jpeg signature only", {0xFF, 0xD8, 0xFF}},
        {"jpeg cut in half", {good.begin(), good.begin() + static_cast<long>(good.size() / 2)}},
        {"jpeg headers only", {good.begin(), good.begin() + 200}},
        {"jpeg claiming 65000x65000", huge},
        {"png cut short", {png.begin(), png.begin() + static_cast<long>(png.size() - 20)}},
        {"png signature only", {png.begin(), png.begin() + 8}},
        {"riff without webp data", {'R', 'I', 'F', 'F', 9, 0, 0, 0, 'W', 'E', 'B', 'P', 0}},
        {"heif brand only", {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0}},
        {"tiff header only", {'I', 'I', 0x2A, 0, 8, 0, 0, 0}},
        {"exr magic only", {0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0}},
        {"ppm (no loader of ours)", {'P', '6', '\n', '1', ' ', '1', '\n', '2', '5', '5', '\n', 0, 0, 0}},
    };
    // Cut files may still have a whole header, so the outcome of probe is left open; the call is
    // there to show that it returns at all.
    for (const auto& c : cases) {
        auto d = img::decode(c.bytes);
        EXPECT_FALSE(d.has_value()) << c.name;
        if (!d) {
            EXPECT_FALSE(d.error().empty()) << c.name;
        }
        (void)img::probe(c.bytes);
    }
    auto h = img::decode(huge);
    ASSERT_FALSE(h.has_value());
    EXPECT_NE(h.error().find("65000x65000"), std::string::npos) << h.error();
    // An EXIF block whose IFD offset points past its end reads as no orientation.
    auto broken = with_orientation(good, 6);
    // Index 19 is 2 bytes of SOI, 10 of APP1 header and 7 into the TIFF header: the offset goes
    // from 8 to 240 in a block of 26 bytes.
    broken[2 + 10 + 7] = 0xF0;  // IFD0 offset low byte
    EXPECT_EQ(img::jpeg_exif_orientation(broken), std::nullopt);
    EXPECT_TRUE(img::decode(broken, {.apply_orientation = true}).has_value());
    // A TIFF block of 10 or 11 bytes holds a directory count but no whole entry; the entry
    // check must not wrap and read past the block (the file ends right after it).
    for (std::uint8_t extra = 0; extra < 2; ++extra) {
        // The segment length is 2 for itself, 6 for the Exif header, 10 of TIFF and the extra
        // byte: 18 or 19. After the count at offset 8 at most one byte is left where a whole entry
        // needs 12; computing 10 - 12 unsigned would give a huge number instead of a negative one.
        std::vector<std::uint8_t> tiny = {0xFF, 0xD8, 0xFF, 0xE1, 0x00,
                                          static_cast<std::uint8_t>(2 + 6 + 10 + extra),
                                          'E', 'x', 'i', 'f', 0, 0,
                                          'I', 'I', 0x2A, 0, 8, 0, 0, 0,  // IFD0 at 8
                                          0x01, 0x00};                    // of one entry
        tiny.resize(tiny.size() + extra, 0x12);
        EXPECT_EQ(img::jpeg_exif_orientation(tiny), std::nullopt) << int(extra);
    }
}

// Damage that real camera and phone files carry, made here from a real photo. Callers that
// only look at a photo get its picture; the others get the library's own words for what is
// wrong, and only slips that leave the picture whole pass everywhere.
TEST(ImageDecode, DamageIsShownWhereAskedAndOtherwiseTold) {
    const auto photo = read(kTestdata / "jpeg/orientation/landscape_1.jpg");
    const std::vector<std::uint8_t> jpeg(photo.begin(), photo.end());
    const auto whole = img::decode(jpeg);
    ASSERT_TRUE(whole.has_value()) << whole.error();
    const auto png = png_of(whole->pixels.data(), whole->pixels.size(), 600, 450, 3,
                            VIPS_FORMAT_UCHAR);
    // Returns the size of b when the bytes are not found, which lets the ASSERT_LT below catch a
    // missing IDAT as well.
    auto find = [](const std::vector<std::uint8_t>& b, std::initializer_list<std::uint8_t> m) {
        return static_cast<std::size_t>(std::search(b.begin(), b.end(), m.begin(), m.end()) - b.begin());
    };
    auto stray = jpeg;
    // FF DB opens a quantisation table. The two zero bytes in front of it belong to no segment, so
    // a decoder can skip them without losing picture data.
    stray.insert(stray.begin() + static_cast<long>(find(jpeg, {0xFF, 0xDB})), {0x00, 0x00});
    auto broken_png = png;
    ASSERT_LT(find(png, {'I', 'D', 'A', 'T'}), png.size() / 2);
    broken_png[png.size() / 2] ^= 0xFF;  // inside the data, below the top rows
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* strict_error;  // nullptr: decodes without tolerance too
    };
    const Case cases[] = {
        {"jpeg with stray bytes before a marker", stray, nullptr},
        {"jpeg cut short", {jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() * 2 / 3)},
         "Premature end of JPEG file"},
        {"png cut short", {png.begin(), png.begin() + static_cast<long>(png.size() / 2)},
         "not enough data"},
        {"png with a broken data stream", broken_png, "IDAT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shown = img::decode(c.bytes, {.tolerate_damage = true});
        ASSERT_TRUE(shown.has_value()) << shown.error();
        EXPECT_EQ(shown->width, 600u);
        EXPECT_EQ(shown->height, 450u);
        // The top of the picture comes through as it is.
        EXPECT_TRUE(near(pixel(*shown, 300, 5), pixel(*whole, 300, 5), 8));
        // Decoding without tolerance must refuse data loss and name the cause, yet accept the
        // stray bytes, which cost no pixel. The table holds fragments of the libraries' messages,
        // so a change of their wording would show up here.
        const auto strict = img::decode(c.bytes);
        if (c.strict_error == nullptr) {
            EXPECT_TRUE(strict.has_value()) << strict.error();
        } else {
            ASSERT_FALSE(strict.has_value());
            EXPECT_NE(strict.error().find(c.strict_error), std::string::npos) << strict.error();
        }
    }
    // Past all tolerance: a PNG whose header is garbage still says what the library said.
    std::vector<std::uint8_t> garbage(png.begin(), png.begin() + 8);
    garbage.resize(80, 'x');
    const auto refused = img::decode(garbage, {.tolerate_damage = true});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().find("image library error"), std::string::npos) << refused.error();
}

// GLib would print the loaders' warnings as loose "(process:PID): VIPS-WARNING **" lines;
// they must come out as our one-line diagnostics, each once per decode, so that a reader of
// lumra-invoke's event lines sees only lines it can tell apart.
TEST(ImageDecode, LibraryWarningsBecomeOurDiagnostics) {
    const std::uint8_t rgb[] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    std::vector<std::uint8_t> pattern(300 * 200 * 3);
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = rgb[i % sizeof rgb] ^ (i * 7);
    auto broken_png = png_of(pattern.data(), pattern.size(), 300, 200, 3, VIPS_FORMAT_UCHAR);
    const std::uint8_t idat[] = {'I', 'D', 'A', 'T'};
    const auto at = std::search(broken_png.begin(), broken_png.end(), idat, idat + 4);
    ASSERT_NE(at, broken_png.end());
    // at points to the chunk type, so at[20] is the 17th byte of the chunk's data and the stream
    // is spoilt near its start.
    at[20] ^= 0xFF;

    ::testing::internal::CaptureStderr();
    (void)img::decode(broken_png, {.tolerate_damage = true});
    // A real camera stub: libtiff warns about a tag it does not know.
    (void)img::decode_file(kTestdata / "raw/stub_nikon_d70.nef");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("WARNING"), std::string::npos) << err;
    std::size_t lines = 0;
    // Walks the text line by line. Each line must end in a newline and begin with "[image", so a
    // partial line or one printed in another form fails the test.
    for (std::size_t start = 0; start < err.size();) {
        const std::size_t end = err.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "unterminated line in: " << err;
        EXPECT_EQ(err.compare(start, 6, "[image"), 0) << err.substr(start, end - start);
        start = end + 1;
        ++lines;
    }
    EXPECT_GE(lines, 2u) << err;
    EXPECT_NE(err.find("[image] Unknown field with tag"), std::string::npos) << err;
    // One IDAT message is required and a second one refused: a warning repeated within one decode
    // is to be reported once.
    const std::size_t first = err.find("[image] IDAT:");
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find("[image] IDAT:", first + 1), std::string::npos) << err;
}

TEST(ImageDecode, AFailedJpegLeavesTheThreadsDecoderUsable) {
    const auto good = jpeg_of(quadrants(64, 48));
    std::size_t sof = 0;
    // The scan starts at 2, so 0 is free to mean that no frame header was found.
    for (std::size_t i = 2; i + 9 < good.size(); ++i) {
        if (good[i] == 0xFF && good[i + 1] == 0xC0) {
            sof = i;
            break;
        }
    }
    ASSERT_NE(sof, 0u);
    auto zero_width = good;
    zero_width[sof + 7] = 0, zero_width[sof + 8] = 0;
    auto unknown_marker = good;
    unknown_marker[sof + 1] = 0x01; // TEM where the frame header was
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    const Case bad[] = {
        {"second SOI", {0xFF, 0xD8, 0xFF, 0xD8, 0xFF, 0xD9}},
        {"unknown marker", unknown_marker},
        {"zero-width frame", zero_width},
        {"jpeg cut in half", {good.begin(), good.begin() + static_cast<long>(good.size() / 2)}},
    };
    // A fresh thread, so that its decoder has seen nothing but these files.
    std::thread([&] {
        // Each bad file is followed by good ones on the same thread: a full decode, a probe and a
        // scaled decode, so state left behind by a failure would show at once. A fatal assertion
        // leaves only the lambda, and the join comes before the captured locals go away.
        for (const auto& c : bad) {
            EXPECT_FALSE(img::decode(c.bytes).has_value()) << c.name;
            auto d = img::decode(good);
            ASSERT_TRUE(d.has_value()) << c.name << ": " << d.error();
            EXPECT_EQ(d->width, 64u) << c.name;
            (void)img::probe(c.bytes); // the header of the cut file is whole
            auto p = img::probe(good);
            ASSERT_TRUE(p.has_value()) << c.name << ": " << p.error();
            EXPECT_EQ(p->height, 48u) << c.name;
            auto scaled = img::decode(good, {.fit_width = 16});
            ASSERT_TRUE(scaled.has_value()) << c.name << ": " << scaled.error();
        }
    }).join();
}

TEST(ImageEncode, RoundTripsAndClampsQuality) {
    const auto q = quadrants(33, 17);
    for (int quality : {0, 1, 70, 100, 250}) {
        auto j = img::encode_jpeg(q, quality);
        ASSERT_TRUE(j.has_value()) << j.error();
        EXPECT_EQ(img::sniff_format(*j), img::Format::jpeg);
        auto back = img::decode(*j);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->width, 33u);
        EXPECT_EQ(back->height, 17u);
    }
    auto hi = img::decode(*img::encode_jpeg(q, 95));
    EXPECT_TRUE(near(pixel(*hi, 4, 4), kRed));
    EXPECT_TRUE(near(pixel(*hi, 30, 14), kWhite));
    // Higher quality costs bytes.
    EXPECT_LT(img::encode_jpeg(q, 10)->size(), img::encode_jpeg(q, 100)->size());
    // Grey and RGBA encode; the decoded result is RGB either way.
    auto grey = img::encode_jpeg(img::to_grey(q), 90);
    ASSERT_TRUE(grey.has_value());
    EXPECT_EQ(img::decode(*grey)->channels, 3u);
    EXPECT_TRUE(img::encode_jpeg(img::to_rgba(q), 90).has_value());
    EXPECT_FALSE(img::encode_jpeg(img::Image{}, 90).has_value());
    // A JPEG side is a 16-bit number, at most 65535, so 70000 cannot be written.
    EXPECT_FALSE(img::encode_jpeg(solid(70000, 1, 1, 0), 90).has_value());
}

TEST(ImagePixels, CropAndChannelConversions) {
    const auto q = quadrants(10, 6);
    // The crop is exactly the white quadrant and ends on the last column and row, which must still
    // be allowed: 5 + 5 = 10 and 3 + 3 = 6.
    auto c = img::crop(q, 5, 3, 5, 3);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(pixel(*c, 0, 0), kWhite);
    EXPECT_EQ(pixel(*c, 4, 2), kWhite);
    EXPECT_EQ(pixel(*img::crop(q, 9, 0, 1, 1), 0, 0), kGreen);
    // Refused in turn: an empty width, a start past the last column, 5 + 6 = 11 columns of 10, 3 +
    // 4 = 7 rows of 6, and the largest 32-bit width.
    for (auto [x, y, w, h] : std::initializer_list<std::array<std::uint32_t, 4>>{
             {0, 0, 0, 1}, {10, 0, 1, 1}, {5, 0, 6, 1}, {0, 3, 1, 4}, {0, 0, 4294967295u, 1}}) {
        EXPECT_FALSE(img::crop(q, x, y, w, h).has_value()) << x << "," << y << " " << w << "x" << h;
    }
    const auto rgba = img::to_rgba(q);
    EXPECT_EQ(rgba.channels, 4u);
    EXPECT_EQ(rgba.pixels[3], 255);
    EXPECT_EQ(img::to_rgb(rgba).pixels, q.pixels);
    const auto grey = img::to_grey(q);
    // The values follow the luma weights 0.299, 0.587 and 0.114: 255 * 0.299 = 76.2 and 255 *
    // 0.587 = 149.7. Index 9 is the last pixel of the first row and 59 the last of all 60.
    EXPECT_EQ(grey.pixels[0], 76);               // red
    EXPECT_EQ(grey.pixels[9], 150);              // green
    EXPECT_EQ(grey.pixels[59], 255);             // white
    EXPECT_EQ(img::to_rgb(grey).pixels[0], 76);  // grey replicated
}

TEST(ImageThreads, ConcurrentDecodesAndResizesAgree) {
    const auto jpeg = jpeg_of(quadrants(300, 200));
    const auto png_src = img::to_rgba(quadrants(30, 20));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Eight threads read the one JPEG and keep their results to themselves. Failures go into an
    // atomic counter, which is checked once after all threads have been joined.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                auto d = img::decode(jpeg, {.fit_width = 100, .fit_height = 100});
                if (!d) {
                    ++failures;
                    continue;
                }
                // The box of 100 leaves at least 100 x 67 pixels, so this step shrinks the
                // picture; (10, 10) lies well inside the red part of about 48 x 30.
                auto r = img::resize(*d, 97, 61, img::Filter::lanczos3);
                if (!r || r->width != 97 || !near(pixel(*r, 10, 10), kRed)) ++failures;
                auto e = img::encode_jpeg(*r, 80);
                if (!e || !img::decode(*e)) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}
