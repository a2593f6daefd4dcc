#include "cards/raw_jpeg.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cards/raw_decoder.h"
#include "core/exif.h"
#include "core/image.h"
#include "scoped_env.h"
#include "../support/test_dirs.h"

namespace {

namespace fs = std::filesystem;
namespace img = lumra::core::image;
namespace exif = lumra::core::exif;
using lumra::cards::CameraMetadata;
using lumra::cards::EmbeddedJpeg;
using lumra::cards::find_decodable_jpegs;
using lumra::cards::find_embedded_jpegs;
using lumra::cards::insert_exif_segment;
using lumra::cards::raw_to_jpeg;
using Bytes = std::vector<std::uint8_t>;

// ---- fixtures made here ----

Bytes jpeg_of(std::uint32_t w, std::uint32_t h, std::uint8_t shade = 128) {
    auto image = img::make_image(w, h, 3);
    EXPECT_TRUE(image.has_value());
    for (std::size_t i = 0; i < image->pixels.size(); ++i)
        image->pixels[i] = static_cast<std::uint8_t>(shade + (i % 7));
    auto jpeg = img::encode_jpeg(*image, 80);
    EXPECT_TRUE(jpeg.has_value());
    return *jpeg;
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// A JPEG whose APP1 segment holds `inner` (the way cameras nest an EXIF thumbnail).
Bytes jpeg_nesting(const Bytes& outer, const Bytes& inner) {
    Bytes out(outer.begin(), outer.begin() + 2);
    const std::size_t length = inner.size() + 8;
    append(out, {0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8),
                 static_cast<std::uint8_t>(length), 'E', 'x', 'i', 'f', 0, 0});
    append(out, inner);
    out.insert(out.end(), outer.begin() + 2, outer.end());
    return out;
}

// Zeroes the width in a JPEG's own frame header (the last SOF0, after any nested thumbnail) so
// that no decoder accepts its header.
Bytes break_frame_header(Bytes jpeg) {
    for (std::size_t i = jpeg.size() - 9; i >= 2; --i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 7] = 0;
            jpeg[i + 8] = 0;
            return jpeg;
        }
    ADD_FAILURE() << "no SOF0";
    return jpeg;
}

// Little-endian TIFF writer: blobs first, then IFDs with their data areas.
struct TiffEntry {
    std::uint16_t tag, type;
    std::uint32_t count;
    Bytes value;  // little-endian value bytes
};

Bytes le16s(std::initializer_list<std::uint32_t> vs) {
    Bytes b;
    for (auto v : vs) append(b, {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
    return b;
}
Bytes le32s(std::initializer_list<std::uint32_t> vs) {
    Bytes b;
    for (auto v : vs)
        for (int s = 0; s < 32; s += 8) b.push_back(static_cast<std::uint8_t>(v >> s));
    return b;
}
TiffEntry short_entry(std::uint16_t tag, std::uint32_t v) { return {tag, 3, 1, le16s({v})}; }
TiffEntry long_entry(std::uint16_t tag, std::uint32_t v) { return {tag, 4, 1, le32s({v})}; }
TiffEntry ascii_entry(std::uint16_t tag, const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return {tag, 2, static_cast<std::uint32_t>(b.size()), b};
}

std::uint32_t write_ifd(Bytes& out, const std::vector<TiffEntry>& entries) {
    if (out.size() & 1) out.push_back(0);
    const auto at = static_cast<std::uint32_t>(out.size());
    const std::uint32_t data_at = at + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
    Bytes data;
    append(out, le16s({static_cast<std::uint32_t>(entries.size())}));
    for (const auto& e : entries) {
        append(out, le16s({e.tag, e.type}));
        append(out, le32s({e.count}));
        if (e.value.size() <= 4) {
            Bytes v = e.value;
            v.resize(4, 0);
            append(out, v);
        } else {
            append(out, le32s({data_at + static_cast<std::uint32_t>(data.size())}));
            data.insert(data.end(), e.value.begin(), e.value.end());
            if (data.size() & 1) data.push_back(0);
        }
    }
    append(out, le32s({0}));
    append(out, data);
    return at;
}

struct DngSpec {
    std::uint32_t width = 100, height = 60;  // sensor
    std::uint16_t orientation = 1;
    std::uint32_t preview_width = 0, preview_height = 0;  // an RGB preview in IFD0 when set
    Bytes trailing;  // bytes after the TIFF structure (an embedded camera JPEG)
    std::vector<TiffEntry> ifd0_extra;
};

// A tiny uncompressed CFA DNG that LibRaw opens and develops.
Bytes make_dng(const DngSpec& spec) {
    Bytes out{'I', 'I', 42, 0, 0, 0, 0, 0};
    const auto raw_at = static_cast<std::uint32_t>(out.size());
    for (std::uint32_t y = 0; y < spec.height; ++y)
        for (std::uint32_t x = 0; x < spec.width; ++x)
            append(out, le16s({1000u + 40u * ((x / 8 + y / 8) % 8)}));
    const auto raw_bytes = static_cast<std::uint32_t>(out.size()) - raw_at;
    const auto preview_at = static_cast<std::uint32_t>(out.size());
    const std::uint32_t preview_bytes = spec.preview_width * spec.preview_height * 3;
    out.resize(out.size() + preview_bytes, 90);

    const std::uint32_t raw_ifd = write_ifd(
        out, {long_entry(254, 0), long_entry(256, spec.width), long_entry(257, spec.height),
              short_entry(258, 16), short_entry(259, 1), short_entry(262, 32803),
              long_entry(273, raw_at), short_entry(277, 1), long_entry(278, spec.height),
              long_entry(279, raw_bytes), {33421, 3, 2, le16s({2, 2})},
              {33422, 1, 4, {0, 1, 1, 2}}, short_entry(50717, 4095)});
    std::vector<TiffEntry> ifd0 = {ascii_entry(271, "Acme"), ascii_entry(272, "Acme Test One"),
                                   short_entry(274, spec.orientation)};
    if (spec.preview_width) {
        for (auto e : {long_entry(254, 1), long_entry(256, spec.preview_width),
                       long_entry(257, spec.preview_height), short_entry(259, 1),
                       short_entry(262, 2), long_entry(273, preview_at), short_entry(277, 3),
                       long_entry(278, spec.preview_height), long_entry(279, preview_bytes)})
            ifd0.push_back(e);
        ifd0.push_back({258, 3, 3, le16s({8, 8, 8})});
    } else {
        for (auto e : {long_entry(254, 1), long_entry(256, 1), long_entry(257, 1)})
            ifd0.push_back(e);
    }
    ifd0.push_back(long_entry(330, raw_ifd));
    ifd0.push_back({50706, 1, 4, {1, 4, 0, 0}});
    ifd0.push_back(ascii_entry(50708, "Acme Test One"));
    ifd0.push_back({50721, 10, 9, [] {
                        Bytes m;
                        for (int i = 0; i < 9; ++i) append(m, le32s({i % 4 == 0 ? 1u : 0u, 1u}));
                        return m;
                    }()});
    ifd0.push_back(short_entry(50778, 21));
    for (const auto& e : spec.ifd0_extra) ifd0.push_back(e);
    std::stable_sort(ifd0.begin(), ifd0.end(),
                     [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
    const std::uint32_t ifd0_at = write_ifd(out, ifd0);
    for (int i = 0; i < 4; ++i) out[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ifd0_at >> (8 * i));
    append(out, spec.trailing);
    return out;
}

class TempDir {
public:
    TempDir() : path_(lumra::test::fresh_test_dir("raw-test")) {}
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    fs::path write(const std::string& name, const Bytes& bytes) const {
        const fs::path p = path_ / name;
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }

private:
    fs::path path_;
};

// The APP1 segments of a JPEG before its first scan: (offset, length field).
std::vector<std::size_t> app1_offsets(const Bytes& jpeg) {
    std::vector<std::size_t> found;
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA) {
        if (jpeg[pos + 1] == 0xE1) found.push_back(pos);
        pos += 2 + ((std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3]);
    }
    return found;
}

// ---- the marker scan ----

TEST(FindEmbeddedJpegs, ListsLargestFirstAndKeepsFileOrderForEqualAreas) {
    const Bytes small = jpeg_of(16, 4), big = jpeg_of(40, 30), wide = jpeg_of(32, 4),
                tall = jpeg_of(4, 32);
    Bytes file{'I', 'I', 42, 0, 0xFF, 0xD8, 0x00, 0xFF};  // a lone SOI that is no JPEG
    const std::size_t a = file.size();
    append(file, small);
    file.push_back(0);
    const std::size_t b = file.size();
    append(file, wide);
    const std::size_t c = file.size();
    append(file, big);
    const std::size_t d = file.size();
    append(file, tall);
    const auto found = find_embedded_jpegs(file);
    const std::vector<EmbeddedJpeg> want = {{c, c + big.size(), 40, 30},
                                            {b, b + wide.size(), 32, 4},
                                            {d, d + tall.size(), 4, 32},
                                            {a, a + small.size(), 16, 4}};
    EXPECT_EQ(found, want);
}

// The search tests many positions at once: a JPEG is found wherever it starts relative to the
// blocks it tests, amid bytes dense with FF and FF D8 that start none, and up to the last
// position where one can.
TEST(FindEmbeddedJpegs, FindsAJpegAtAnyOffsetAmidFfBytes) {
    const Bytes jpeg = jpeg_of(16, 8);
    const Bytes filler_unit = {0xFF, 0xD8, 0x00, 0xFF, 0x11, 0xFF, 0xFF, 0xD8, 0xD8, 0x42};
    for (const std::size_t lead : {0, 1, 2, 15, 16, 17, 47, 62, 63, 64, 65, 66, 127, 130, 200}) {
        for (const std::size_t trail : {0, 1, 2, 3, 63, 64, 65, 66, 67, 100}) {
            SCOPED_TRACE(std::to_string(lead) + " + " + std::to_string(trail));
            Bytes file;
            while (file.size() < lead) file.push_back(filler_unit[file.size() % filler_unit.size()]);
            append(file, jpeg);
            for (std::size_t k = 0; k < trail; ++k) file.push_back(filler_unit[k % filler_unit.size()]);
            const auto found = find_embedded_jpegs(file);
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].start, lead);
            EXPECT_EQ(found[0].end, lead + jpeg.size());
        }
    }
    // FF D8 FF with nothing after it starts no JPEG, wherever the bytes end.
    for (std::size_t n = 3; n < 140; ++n) {
        Bytes tail(n, 0x00);
        tail[n - 3] = 0xFF;
        tail[n - 2] = 0xD8;
        tail[n - 1] = 0xFF;
        EXPECT_TRUE(find_embedded_jpegs(tail).empty()) << n;
    }
}

TEST(FindEmbeddedJpegs, NestedThumbnailIsListedOnlyWhenTheOuterHeaderFails) {
    const Bytes thumb = jpeg_of(8, 8, 30);
    const Bytes good = jpeg_nesting(jpeg_of(64, 48), thumb);
    const auto outer_ok = find_embedded_jpegs(good);
    ASSERT_EQ(outer_ok.size(), 1u);
    EXPECT_EQ(outer_ok[0].width, 64u);
    EXPECT_EQ(outer_ok[0].end, good.size());

    const Bytes broken = break_frame_header(good);
    const auto outer_bad = find_embedded_jpegs(broken);
    ASSERT_EQ(outer_bad.size(), 1u);
    EXPECT_EQ(outer_bad[0].width, 8u);
    EXPECT_EQ(outer_bad[0].start, 12u);  // SOI, APP1 marker and length, "Exif\0\0"
}

TEST(FindEmbeddedJpegs, DamagedInputGivesNothing) {
    const Bytes whole = jpeg_of(24, 16);
    struct Case {
        const char* name;
        Bytes bytes;
    };
    Bytes truncated(whole.begin(), whole.end() - 2);
    Bytes bad_length = whole;
    bad_length[4] = 0;  // APP0/DQT length 0..1 abandons the candidate
    bad_length[5] = 1;
    Bytes no_marker = whole;
    no_marker[2] = 0x12;
    const std::vector<Case> cases = {
        {"empty", {}},
        {"soi only", {0xFF, 0xD8, 0xFF}},
        {"fill to the end", {0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"length past the end", {0xFF, 0xD8, 0xFF, 0xDB, 0xFF, 0xFF, 0x00}},
        {"scan never ends", {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0x11, 0xFF, 0x00, 0xFF, 0xD3}},
        {"eoi without header", {0xFF, 0xD8, 0xFF, 0xD9, 0x00}},
        {"truncated", truncated},
        {"bad length", bad_length},
        {"not a marker", no_marker},
    };
    for (const auto& c : cases) EXPECT_TRUE(find_embedded_jpegs(c.bytes).empty()) << c.name;
}

// A minimal JPEG: SOI, a frame header of the given type, one scan of two bytes, EOI.
// `luma_sampling` is the first component's sampling factors (the others have 1 x 1).
Bytes frame_of(std::uint8_t sof, std::uint32_t w, std::uint32_t h, std::uint8_t components,
               std::uint8_t precision = 8, std::uint8_t luma_sampling = 0x11) {
    const std::size_t length = 8 + 3 * std::size_t{components};
    Bytes out = {0xFF,
                 0xD8,
                 0xFF,
                 sof,
                 static_cast<std::uint8_t>(length >> 8),
                 static_cast<std::uint8_t>(length),
                 precision,
                 static_cast<std::uint8_t>(h >> 8),
                 static_cast<std::uint8_t>(h),
                 static_cast<std::uint8_t>(w >> 8),
                 static_cast<std::uint8_t>(w),
                 components};
    for (std::uint8_t c = 1; c <= components; ++c)
        append(out, {c, static_cast<std::uint8_t>(c == 1 ? luma_sampling : 0x11), 0});
    append(out,
           {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x12, 0x34, 0xFF, 0xD9});
    return out;
}

TEST(FindEmbeddedJpegs, ListsOnlyFramesTheCodecDecodes) {
    struct Case {
        std::uint8_t sof;
        std::uint32_t w, h;
        std::uint8_t components;
        bool listed;
        std::uint8_t precision = 8;
    };
    const Case cases[] = {
        {0xC0, 3000, 2000, 3, true},      {0xC1, 3000, 2000, 3, true},
        {0xC2, 3000, 2000, 3, true},      {0xC9, 3000, 2000, 3, true},
        {0xCA, 3000, 2000, 3, true},      {0xC0, 3000, 2000, 1, true},
        {0xC0, 3000, 2000, 4, true},      {0xC0, 65500, 8, 3, true},
        {0xC0, 8, 65500, 3, true},        {0xC3, 3000, 2000, 3, false},
        {0xC5, 3000, 2000, 3, false},     {0xC6, 3000, 2000, 3, false},
        {0xC7, 3000, 2000, 3, false},     {0xCB, 3000, 2000, 3, false},
        {0xCD, 3000, 2000, 3, false},     {0xCE, 3000, 2000, 3, false},
        {0xCF, 3000, 2000, 3, false},     {0xC0, 65501, 8, 3, false},
        {0xC0, 8, 65535, 3, false},       {0xC0, 3000, 2000, 2, false},
        {0xC0, 3000, 2000, 5, false},     {0xC0, 0, 2000, 3, false},
        {0xC1, 3000, 2000, 3, false, 12},
    };
    for (const Case& c : cases) {
        Bytes file = {'j', 'u', 'n', 'k'};
        append(file, frame_of(c.sof, c.w, c.h, c.components, c.precision));
        const std::string name = "SOF " + std::to_string(c.sof) + " " + std::to_string(c.w) + "x" +
                                 std::to_string(c.h) + "x" + std::to_string(c.components) + " at " +
                                 std::to_string(c.precision) + " bits";
        // The codec agrees with the scan's own reading of the header.
        for (const auto& found : {find_embedded_jpegs(file), find_decodable_jpegs(file)}) {
            if (!c.listed) {
                EXPECT_TRUE(found.empty()) << name;
                continue;
            }
            ASSERT_EQ(found.size(), 1u) << name;
            EXPECT_EQ(found[0], (EmbeddedJpeg{4, file.size(), c.w, c.h})) << name;
        }
    }
    // A sampling layout only the codec refuses (luma sampled 3 x 1), and an image
    // nested in its APP1 that is then listed in its place.
    Bytes file = {'j', 'u', 'n', 'k'};
    const Bytes odd = frame_of(0xC0, 3000, 2000, 3, 8, 0x31);
    append(file, odd);
    ASSERT_EQ(find_embedded_jpegs(file).size(), 1u);
    EXPECT_TRUE(find_decodable_jpegs(file).empty());
    const Bytes nesting = jpeg_nesting(odd, jpeg_of(8, 8));
    const auto found = find_decodable_jpegs(nesting);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].width, 8u);
    EXPECT_EQ(found[0].start, 12u);
}

TEST(RawToJpeg, LosslessCameraJpegIsNotHandedOutAsEmbedded) {
    const TempDir dir;
    Bytes file(4096, 0x5A);
    append(file, frame_of(0xC3, 3000, 2000, 3));
    const auto got = raw_to_jpeg(dir.write("lossless.raw", file));
    if (got) {
        EXPECT_NE(got->source, "embedded");
        EXPECT_NE(got->source, "embedded-rotated");
    }
}

// FF E0 00 06 FF D8 FF 01 repeated: every unit starts a candidate whose segments run on to the
// end of the input, which a scan walking each candidate afresh takes quadratic time over.
TEST(FindEmbeddedJpegs, ChainedSegmentsEndingNowhereGiveNothing) {
    const Bytes unit = {0xFF, 0xE0, 0x00, 0x06, 0xFF, 0xD8, 0xFF, 0x01};
    Bytes chained;
    chained.reserve(4u << 20);
    while (chained.size() < (4u << 20))
        append(chained, unit);
    EXPECT_TRUE(find_embedded_jpegs(chained).empty());

    // The same chain ended by a real JPEG: every candidate's walk now reaches its EOI, and the
    // first candidate (the whole chain, with the JPEG's header) is listed.
    Bytes ended(chained.begin(), chained.begin() + (64u << 10));
    const Bytes jpeg = jpeg_of(24, 16);
    append(ended, Bytes(jpeg.begin() + 2, jpeg.end()));
    const auto found = find_embedded_jpegs(ended);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], (EmbeddedJpeg{4, ended.size(), 24, 16}));
}

// ---- the EXIF segment ----

TEST(InsertExifSegment, InlineTextsAndNoExifIfd) {
    const Bytes jpeg = jpeg_of(8, 8);
    CameraMetadata record;
    record.make = "ABC";
    record.orientation = 6;  // never written: the JPEG is upright by now
    const Bytes out = insert_exif_segment(jpeg, record);
    const Bytes want_tiff = {
        'I', 'I', 42, 0, 8, 0, 0, 0,                   // header
        2, 0,                                          // two entries
        0x0F, 0x01, 2, 0, 4, 0, 0, 0, 'A', 'B', 'C', 0,  // Make, inline
        0x12, 0x01, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0,      // Orientation 1
        0, 0, 0, 0,                                    // no next IFD
    };
    Bytes want = {0xFF, 0xD8, 0xFF, 0xE1, 0, static_cast<std::uint8_t>(want_tiff.size() + 8),
                  'E', 'x', 'i', 'f', 0, 0};
    append(want, want_tiff);
    ASSERT_GE(out.size(), want.size());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(want.size())), want);
}

TEST(InsertExifSegment, DataAreaTextsAndExifIfd) {
    CameraMetadata record;
    record.make = "ABCD";             // 5 bytes with NUL: data area, one pad byte
    record.date_time_original = "2024:01:02 03:04:05";  // 20 bytes
    record.body_serial = "12";        // inline
    const Bytes out = insert_exif_segment(jpeg_of(8, 8), record);
    // IFD0: 3 entries -> 2 + 36 + 4 = 42 bytes, data "ABCD\0" + pad = 6 -> 48, even.
    // Exif IFD at 8 + 48 = 56: 2 entries -> 30 bytes, data area at 86.
    const Bytes want_tiff = [] {
        Bytes t = {'I', 'I', 42, 0, 8, 0, 0, 0, 3, 0};
        append(t, {0x0F, 0x01, 2, 0, 5, 0, 0, 0, 50, 0, 0, 0});  // Make at 8 + 42
        append(t, {0x12, 0x01, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0});
        append(t, {0x69, 0x87, 4, 0, 1, 0, 0, 0, 56, 0, 0, 0});
        append(t, {0, 0, 0, 0, 'A', 'B', 'C', 'D', 0, 0});
        append(t, {2, 0});
        append(t, {0x03, 0x90, 2, 0, 20, 0, 0, 0, 86, 0, 0, 0});
        append(t, {0x31, 0xA4, 2, 0, 3, 0, 0, 0, '1', '2', 0, 0});
        append(t, {0, 0, 0, 0});
        for (char c : std::string("2024:01:02 03:04:05")) t.push_back(static_cast<std::uint8_t>(c));
        t.push_back(0);
        return t;
    }();
    Bytes want = {0xFF, 0xD8, 0xFF, 0xE1, 0, static_cast<std::uint8_t>(want_tiff.size() + 8),
                  'E', 'x', 'i', 'f', 0, 0};
    append(want, want_tiff);
    ASSERT_GE(out.size(), want.size());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(want.size())), want);

    const auto parsed = exif::parse(out);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->ascii(exif::Ifd::Exif, exif::tag::kDateTimeOriginal), "2024:01:02 03:04:05");
    EXPECT_EQ(parsed->ascii(exif::Ifd::Exif, exif::tag::kBodySerialNumber), "12");
}

TEST(InsertExifSegment, ReplacesEveryCameraApp1AndKeepsTheRest) {
    const Bytes camera = jpeg_nesting(jpeg_nesting(jpeg_of(16, 16), jpeg_of(4, 4)),
                                      Bytes{'h', 't', 't', 'p', ':', '/', '/', 'n', 's'});
    CameraMetadata record;
    record.model = "Model X";
    const Bytes out = insert_exif_segment(camera, record);
    EXPECT_EQ(app1_offsets(out), std::vector<std::size_t>{2});
    const auto parsed = exif::parse(out);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->ascii(exif::Ifd::Ifd0, exif::tag::kModel), "Model X");
    EXPECT_EQ(parsed->unsigned_value(exif::Ifd::Ifd0, exif::tag::kOrientation), 1u);
    // Everything from the camera's first non-APP1 segment on is there unchanged.
    const Bytes original = jpeg_of(16, 16);
    EXPECT_TRUE(std::equal(original.begin() + 2, original.end(), out.end() - static_cast<std::ptrdiff_t>(original.size() - 2)));
    auto decoded = img::decode(out);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->width, 16u);
}

TEST(InsertExifSegment, AbsurdlyLongTextsAreCutSoTheSegmentFits) {
    CameraMetadata record;
    const std::string huge(70000, 'M');
    record.make = record.model = record.body_serial = record.date_time_original = huge;
    record.model = std::string(15999, 'x') + "\xC3\xA9" + "tail";  // cut before the é
    const Bytes out = insert_exif_segment(jpeg_of(8, 8), record);
    const std::size_t length = (std::size_t{out[4]} << 8) | out[5];
    const auto parsed = exif::parse(out);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->ascii(exif::Ifd::Ifd0, exif::tag::kMake)->size(), 16000u);
    EXPECT_EQ(parsed->ascii(exif::Ifd::Ifd0, exif::tag::kModel), std::string(15999, 'x'));
    EXPECT_EQ(parsed->ascii(exif::Ifd::Exif, exif::tag::kBodySerialNumber)->size(), 16000u);
    EXPECT_GT(length, 64000u);
    EXPECT_TRUE(img::decode(out).has_value());
}

// ---- the whole routine on fixtures ----

struct SourceCase {
    const char* name;
    DngSpec dng;
    const char* source;  // nullptr: fails as unsupported
    std::uint32_t width, height;
};

TEST(RawToJpeg, ChoosesTheSourceBySize) {
    const TempDir dir;
    const std::vector<SourceCase> cases = {
        // Sensor long edge 100: a camera JPEG of 80 (0.8 x) passes, 79 falls to development.
        {"embedded at 0.8", {.trailing = jpeg_of(80, 48)}, "embedded", 80, 48},
        {"one pixel short", {.trailing = jpeg_of(79, 48)}, "developed", 100, 60},
        {"preview at 0.8", {.preview_width = 80, .preview_height = 40}, "preview", 80, 40},
        {"preview too small", {.preview_width = 79, .preview_height = 40}, "developed", 100, 60},
        {"turned by the RAW's orientation",
         {.orientation = 6, .trailing = insert_exif_segment(jpeg_of(90, 50), {})},
         "embedded-rotated", 50, 90},
        {"developed and turned", {.orientation = 8}, "developed", 60, 100},
    };
    for (const auto& c : cases) {
        const fs::path p = dir.write(std::string(c.name) + ".dng", make_dng(c.dng));
        const auto r = raw_to_jpeg(p);
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
        EXPECT_EQ(r->source, c.source) << c.name;
        EXPECT_EQ(r->width, c.width) << c.name;
        EXPECT_EQ(r->height, c.height) << c.name;
        const auto info = img::probe(r->jpeg);
        ASSERT_TRUE(info.has_value()) << c.name;
        EXPECT_EQ(info->width, c.width) << c.name;
        EXPECT_EQ(info->height, c.height) << c.name;
        EXPECT_EQ(info->orientation, 1) << c.name;
        EXPECT_EQ(app1_offsets(r->jpeg), std::vector<std::size_t>{2}) << c.name;
        const auto parsed = exif::parse(r->jpeg);
        ASSERT_TRUE(parsed.has_value()) << c.name;
        EXPECT_EQ(parsed->ascii(exif::Ifd::Ifd0, exif::tag::kMake), "Acme") << c.name;
    }
}

// The capture time that goes into the JPEG is the camera's own text, also for a time that does
// not exist in the computer's zone (the hour skipped when daylight saving begins).
TEST(RawToJpeg, CaptureTimeIsTheCamerasOwnText) {
    const TempDir dir;
    // Declared first so that it runs last, once TZ is back as it was.
    struct ReadZoneAgain {
        ~ReadZoneAgain() { ::tzset(); }
    } read_zone_again;
    // Central Europe: 2024-03-31 02:30 is skipped.
    const lumra::test::ScopedEnv zone("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    ::tzset();
    struct Case {
        const char* name;
        std::vector<TiffEntry> ifd0;
        const char* want;
    };
    const std::vector<Case> cases = {
        // Only IFD0's DateTime, which the RAW decoder reads and our EXIF reader does not.
        {"decoder's date in the spring gap", {ascii_entry(306, "2024:03:31 02:30:00")}, "2024:03:31 02:30:00"},
        {"decoder's date in the autumn overlap", {ascii_entry(306, "2024:10:27 02:30:00")}, "2024:10:27 02:30:00"},
    };
    for (const auto& c : cases) {
        const fs::path p = dir.write("dated.dng", make_dng({.ifd0_extra = c.ifd0}));
        const auto r = raw_to_jpeg(p);
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
        const auto parsed = exif::parse(r->jpeg);
        ASSERT_TRUE(parsed.has_value()) << c.name;
        EXPECT_EQ(parsed->ascii(exif::Ifd::Exif, exif::tag::kDateTimeOriginal), c.want) << c.name;
    }
}

TEST(RawToJpeg, EmbeddedPassThroughKeepsTheCameraBytes) {
    const TempDir dir;
    const Bytes camera = jpeg_nesting(jpeg_of(3000, 8), Bytes{'X', 'M', 'P'});
    Bytes file{'n', 'o', ' ', 'r', 'a', 'w'};
    append(file, camera);
    const auto r = raw_to_jpeg(dir.write("camera.bin", file));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->source, "embedded");
    const Bytes plain = jpeg_of(3000, 8);
    ASSERT_GT(r->jpeg.size(), plain.size());
    EXPECT_TRUE(std::equal(plain.begin() + 2, plain.end(),
                           r->jpeg.end() - static_cast<std::ptrdiff_t>(plain.size() - 2)));
}

TEST(RawToJpeg, WithoutASensorSizeOnlyTheLargestJpegOfAtLeast3000IsTaken) {
    const TempDir dir;
    struct Case {
        const char* name;
        std::vector<Bytes> jpegs;
        const char* source;
    };
    const std::vector<Case> cases = {
        {"3000", {jpeg_of(3000, 8)}, "embedded"},
        {"3000 tall", {jpeg_of(8, 3000)}, "embedded"},
        {"2999", {jpeg_of(2999, 8)}, nullptr},
        {"largest fails, smaller never tried", {jpeg_of(3000, 8), jpeg_of(2999, 20)}, nullptr},
    };
    for (const auto& c : cases) {
        Bytes file{'?', '?', '?', '?'};
        for (const auto& j : c.jpegs) append(file, j);
        const fs::path p = dir.write("x.bin", file);
        const auto r = raw_to_jpeg(p);
        if (c.source) {
            ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
            EXPECT_EQ(r->source, c.source) << c.name;
        } else {
            ASSERT_FALSE(r.has_value()) << c.name;
            EXPECT_EQ(r.error(), "This RAW format isn't supported yet: " + p.string()) << c.name;
        }
    }
}

TEST(RawToJpeg, BadInputFailsCleanly) {
    const TempDir dir;
    const Bytes dng = make_dng({});
    Bytes bogus = jpeg_of(3200, 16);
    for (std::size_t i = 20; i < bogus.size(); i += 97) bogus[i] = 0xFF;
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"empty.cr2", {}},
        {"truncated.dng", Bytes(dng.begin(), dng.begin() + 300)},
        {"header.dng", Bytes(dng.begin(), dng.begin() + 8)},
        {"bogus.nef", bogus},
        {"text.arw", Bytes(5000, 'a')},
    };
    for (const auto& [name, bytes] : cases) {
        const fs::path p = dir.write(name, bytes);
        const auto r = raw_to_jpeg(p);
        if (r) {
            // A damaged JPEG may still decode into something; it must then be a real JPEG.
            EXPECT_TRUE(img::probe(r->jpeg).has_value()) << name;
            continue;
        }
        EXPECT_TRUE(r.error().starts_with("This RAW format isn't supported yet: ") ||
                    r.error().starts_with("Couldn't read the camera JPEG: "))
            << name << ": " << r.error();
    }
    const auto missing = raw_to_jpeg(dir.write("x", {}).parent_path() / "missing.cr2");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().starts_with("Couldn't read ")) << missing.error();
    EXPECT_NE(missing.error().find("missing.cr2: "), std::string::npos);
}

// ---- real camera files ----

nlohmann::json exiftool_of(const Bytes& jpeg) {
    const TempDir dir;
    const fs::path p = dir.write("out.jpg", jpeg);
    const std::string cmd = "exiftool -j -Make -Model -Orientation# '" + p.string() + "'";
    std::string text;
    if (FILE* f = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        ::pclose(f);
    }
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    return parsed.is_array() && !parsed.empty() ? parsed[0] : nlohmann::json::object();
}

TEST(RawToJpeg, RealCameraFiles) {
    const fs::path raw = fs::path(LUMRA_TESTDATA) / "raw";
    if (!fs::exists(raw)) GTEST_SKIP() << "no test data";
    struct Case {
        const char* file;
        const char* source;  // nullptr: unsupported
        std::uint32_t width, height;
        const char* make;
        const char* model;
        const char* reason = nullptr;  // why a file LibRaw opens does not develop
    };
    const std::vector<Case> cases = {
        // The CRW's 1440-wide camera JPEG is below 0.8 of its sensor: developed.
        {"canon_eos_d30.crw", "developed", 2176, 1448, "Canon", "EOS D30"},
        {"canon_550d_magiclantern.dng", "developed", 1734, 1156, "Canon", "EOS Kiss X4"},
        {"kodak_c330.raw", "developed", 1216, 912, "Kodak", "C330"},
        // A JPEG under a RAW name: no sensor size, and its 3008 long edge passes.
        {"nikon_d70s_jpeg_named.nef", "embedded", 2000, 3008, "NIKON CORPORATION", "NIKON D70s"},
        {"canon_r6_truncated_with_preview.cr3", nullptr, 0, 0, nullptr, nullptr},
        {"nikon_z9_jpegxl.dng", nullptr, 0, 0, nullptr, nullptr},
        {"sony_zv-e10_truncated_100k.arw", nullptr, 0, 0, nullptr, nullptr},
        {"olympus_header_only_128b.orf", nullptr, 0, 0, nullptr, nullptr},
        {"stub_sigma_dp2.x3f", nullptr, 0, 0, nullptr, nullptr},
        // Stubs whose directories describe far more sensor data than they hold, or data
        // that fails to decode throughout: no JPEG of zeros or noise.
        {"stub_canon_m50.cr3", nullptr, 0, 0, nullptr, nullptr, "The file ends before its sensor data does"},
        {"stub_panasonic_lx3.rw2", nullptr, 0, 0, nullptr, nullptr, "The file ends before its sensor data does"},
        {"stub_nikon_d70.nef", nullptr, 0, 0, nullptr, nullptr, "The file's sensor data is damaged"},
    };
    for (const auto& c : cases) {
        const fs::path p = raw / c.file;
        const auto r = raw_to_jpeg(p);
        if (!c.source) {
            ASSERT_FALSE(r.has_value()) << c.file;
            // The true reason where it is known, not "unsupported" for a file LibRaw reads.
            EXPECT_EQ(r.error(), c.reason ? "Couldn't develop " + p.string() + ": " + c.reason
                                          : "This RAW format isn't supported yet: " + p.string());
            continue;
        }
        ASSERT_TRUE(r.has_value()) << c.file << ": " << r.error();
        EXPECT_EQ(r->source, c.source) << c.file;
        EXPECT_EQ(r->width, c.width) << c.file;
        EXPECT_EQ(r->height, c.height) << c.file;
        const auto tool = exiftool_of(r->jpeg);
        EXPECT_EQ(tool.value("Make", ""), c.make) << c.file;
        EXPECT_EQ(tool.value("Model", ""), c.model) << c.file;
        EXPECT_EQ(tool.value("Orientation", 0), 1) << c.file;
    }
}

// A RAW file cut short (a transfer that stopped, a card pulled out) must not develop into a
// picture whose missing part is black or noise; the whole file still develops.
TEST(RawToJpeg, FilesCutShortAreNotDeveloped) {
    const fs::path raw = fs::path(LUMRA_TESTDATA) / "raw";
    if (!fs::exists(raw)) GTEST_SKIP() << "no test data";
    const TempDir dir;
    // The CRW keeps its directory at the end and the Kodak file is known by its size: cut
    // short, neither opens at all.
    const std::pair<const char*, const char*> cases[] = {
        {"canon_550d_magiclantern.dng", "The file ends before its sensor data does"},
        {"canon_eos_d30.crw", nullptr},
        {"kodak_c330.raw", nullptr},
    };
    for (const auto& [name, message] : cases) {
        std::ifstream in(raw / name, std::ios::binary);
        const Bytes whole((std::istreambuf_iterator<char>(in)), {});
        ASSERT_GT(whole.size(), 100000u) << name;
        EXPECT_TRUE(lumra::cards::develop_raw(dir.write(std::string("whole_") + name, whole), {})) << name;
        for (const double kept : {0.6, 0.95}) {
            const auto cut = static_cast<std::ptrdiff_t>(static_cast<double>(whole.size()) * kept);
            const fs::path p = dir.write(std::string("cut_") + name, Bytes(whole.begin(), whole.begin() + cut));
            const auto developed = lumra::cards::develop_raw(p, {});
            ASSERT_FALSE(developed) << name << " kept " << kept;
            if (message) {
                EXPECT_EQ(developed.error().message, message) << name;
            }
            const auto r = raw_to_jpeg(p);
            ASSERT_FALSE(r) << name << " kept " << kept << ": " << r->source;
            EXPECT_EQ(r.error(), message ? "Couldn't develop " + p.string() + ": " + message
                                         : "This RAW format isn't supported yet: " + p.string());
        }
    }
}

// A width limit handed to the development: at most half the developed width it develops at half
// size, and every limit gives exactly the full development's size limited to it.
TEST(DevelopRaw, WidthLimitGivesTheFullDevelopmentsSizeLimited) {
    const fs::path raw = fs::path(LUMRA_TESTDATA) / "raw";
    if (!fs::exists(raw)) GTEST_SKIP() << "no test data";
    for (const char* name :
         {"canon_550d_magiclantern.dng", "canon_eos_d30.crw", "kodak_c330.raw"}) {
        const lumra::cards::RawDevelopOptions full{.camera_white_balance = true,
                                                   .apply_orientation = true};
        const auto whole = lumra::cards::develop_raw(raw / name, full);
        ASSERT_TRUE(whole) << name << ": " << whole.error().message;
        const std::uint32_t w = whole->width, h = whole->height;
        for (const std::uint32_t limit : {w / 2, w / 2 - 1, w / 4 + 1, w / 2 + 1, w, w + 10}) {
            auto options = full;
            options.max_width = limit;
            const auto limited = lumra::cards::develop_raw(raw / name, options);
            ASSERT_TRUE(limited) << name << " " << limit << ": " << limited.error().message;
            const img::Size want = img::limit_width(w, h, limit);
            EXPECT_EQ((img::Size{limited->width, limited->height}), want) << name << " " << limit;
            EXPECT_EQ(limited->pixels.size(), std::size_t{want.width} * want.height * 3) << name;
        }
    }
}

}  // namespace
