/*
 * Checks how card thumbnails are found, made, cached, pruned and handed to the interface.
 * Generated JPEGs are wrapped in TIFF or EXIF blocks and become a file head, from which
 * embedded_thumbnail picks an image; decode_and_shrink works on files on disk instead. The cache
 * tests share a fixture that fixes the photo's size and time, since the cache name depends on
 * them. The last test joins the parts: build_card_file fills the cache and read_cached_thumb shows
 * what was stored. The sample files must be present under LUMRA_TESTDATA.
 */
#include "cards/thumbnails.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <vector>

#include "cards/card_fixtures.h"
#include "core/files.h"
#include "core/image.h"

namespace {

namespace fs = std::filesystem;
namespace img = lumra::core::image;
namespace cards = lumra::cards;
using lumra::cards::MediaKind;
using lumra::test::Bytes;
using lumra::test::TempDir;
using lumra::test::write_file;

// The pixel bytes are a repeating ramp, i x 7 modulo 256, so byte 37 is 259 - 256 = 3. Both
// results are dereferenced straight away, so the size and quality must be ones the encoder takes.
Bytes jpeg_of(std::uint32_t w, std::uint32_t h, int quality = 80) {
    auto im = *img::make_image(w, h, 3);
    for (std::size_t i = 0; i < im.pixels.size(); ++i) im.pixels[i] = static_cast<std::uint8_t>(i * 7);
    return *img::encode_jpeg(im, quality);
}

img::Info info_of(const Bytes& b) { return *img::probe(b); }

TEST(CardThumbnails, ExifThumbnailIsCopiedAsItIs) {
    const Bytes thumb = jpeg_of(160, 120);
    lumra::test::TiffSpec s;
    s.orientation = 6;
    s.thumbnail = thumb;
    const Bytes file = lumra::test::with_exif(jpeg_of(640, 480), lumra::test::make_tiff(s));
    const auto head = cards::head_from_bytes(file);
    for (const MediaKind k : {MediaKind::Photo, MediaKind::Raw}) {
        const auto t = cards::embedded_thumbnail(k, head);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->bytes, thumb);
        EXPECT_EQ(t->orientation, 6u);
        EXPECT_FALSE(t->png);
    }
    // A thumbnail said to run past the EXIF block is not taken.
    lumra::test::TiffSpec cut = s;
    // The directory still states the thumbnail's full length while the block ends 10 bytes sooner.
    // The photo then has no thumbnail, although its main 64 x 48 image is intact.
    Bytes tiff = lumra::test::make_tiff(cut);
    tiff.resize(tiff.size() - 10);
    const auto cut_head = cards::head_from_bytes(lumra::test::with_exif(jpeg_of(64, 48), tiff));
    EXPECT_FALSE(cards::embedded_thumbnail(MediaKind::Photo, cut_head));

    // What IFD1 holds must be a JPEG to be answered as one: RAW stubs put placeholder text
    // there. A RAW file then falls back to its embedded streams.
    lumra::test::TiffSpec stub = s;
    const std::string text = "THUMBNAIL PLACEHOLDER";
    stub.thumbnail = Bytes(text.begin(), text.end());
    EXPECT_FALSE(cards::embedded_thumbnail(
        MediaKind::Photo, cards::head_from_bytes(lumra::test::with_exif(jpeg_of(64, 48), lumra::test::make_tiff(stub)))));
    cards::FileHead raw;
    // This head begins with its TIFF header, hence offset 0 for parse_tiff. The camera JPEG is
    // appended after the TIFF was made, so no directory entry points to it and it has to be found
    // by search.
    raw.bytes = lumra::test::make_tiff(stub);
    const Bytes camera = jpeg_of(200, 150);
    raw.bytes.insert(raw.bytes.end(), camera.begin(), camera.end());
    raw.exif = lumra::core::exif::parse_tiff(raw.bytes, 0);
    const auto fallback = cards::embedded_thumbnail(MediaKind::Raw, raw);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->bytes, camera);
}

// The interface knows the codes 1 to 8 and the cache keeps one byte: any other code is none,
// and a 262 must not come back from the cache as 6.
TEST(CardThumbnails, OrientationOutsideTheEightCodesIsNone) {
    const Bytes thumb = jpeg_of(160, 120);
    for (const std::uint16_t code : {1, 6, 8, 0, 9, 262, 65535}) {
        SCOPED_TRACE(code);
        lumra::test::TiffSpec s;
        s.orientation = code;
        s.thumbnail = thumb;
        const auto head =
            cards::head_from_bytes(lumra::test::with_exif(jpeg_of(64, 48), lumra::test::make_tiff(s)));
        ASSERT_TRUE(head.exif);
        // Codes 1, 6 and 8 pass through; 0, 9, 262 and 65535 become 1, the EXIF value for an image
        // that needs no turning. A bad code costs nothing else: the block still parses and the
        // thumbnail is still returned.
        const std::uint32_t expected = code >= 1 && code <= 8 ? code : 1;
        EXPECT_EQ(cards::exif_orientation(*head.exif), expected);
        const auto t = cards::embedded_thumbnail(MediaKind::Photo, head);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->orientation, expected);
    }
}

// A RAW-like head: a TIFF header whose orientation says 8, then the camera's JPEGs.
cards::FileHead raw_head(const std::vector<Bytes>& jpegs, bool with_exif_block) {
    lumra::test::TiffSpec s;
    s.orientation = 8;
    cards::FileHead head;
    // Four filler bytes put the TIFF at offset 4, so offsets counted from its own header differ
    // from offsets in the head. The 4 given to parse_tiff below must equal the filler's length.
    head.bytes = {'J', 'U', 'N', 'K'};
    const Bytes tiff = lumra::test::make_tiff(s);
    head.bytes.insert(head.bytes.end(), tiff.begin(), tiff.end());
    for (const Bytes& j : jpegs) head.bytes.insert(head.bytes.end(), j.begin(), j.end());
    // Without the parsed block the bytes are the same but exif stays empty. The tests still expect
    // orientation 8, which then has to come from the bytes themselves.
    if (with_exif_block) head.exif = lumra::core::exif::parse_tiff(head.bytes, 4);
    return head;
}

// Streams are chosen by size, not by order: the first two cases list the 160 x 120 one last and
// get it back byte for byte. 100 x 80 is too small to use, even as the sole stream. When the other
// streams are larger, the result is shrunk to 240 on the long edge and encoded anew.
TEST(CardThumbnails, RawGivesItsSmallestUsableEmbeddedJpeg) {
    const Bytes small = jpeg_of(160, 120), mid = jpeg_of(1616, 1080), tiny = jpeg_of(100, 80);
    const Bytes big = jpeg_of(6000, 4000, 10);
    struct Case {
        const char* name;
        std::vector<Bytes> jpegs;
        bool exif;
        std::optional<img::Size> size;  // none: no thumbnail
        const Bytes* copied;            // the stream given unchanged
    };
    // 1000 x 333 fits as 333 x 240 / 1000 = 79.92, so 80 high. Fitted from a quarter-size decode,
    // rounded up to 250 x 84, it would be 84 x 240 / 250 = 80.64, so 81.
    const Case cases[] = {
        {"three streams", {big, mid, small}, true, img::Size{160, 120}, &small},
        {"found by search", {mid, small}, false, img::Size{160, 120}, &small},
        {"re-encoded", {tiny, mid, big}, true, img::Size{240, 160}, nullptr},
        // Fitted from the stream's own size, not from its DCT-scaled decode.
        {"wide, re-encoded", {jpeg_of(1000, 333)}, true, img::Size{240, 80}, nullptr},
        {"wider, re-encoded", {jpeg_of(3000, 1001)}, true, img::Size{240, 80}, nullptr},
        {"too small only", {tiny}, true, std::nullopt, nullptr},
        {"none", {}, true, std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        const auto t = cards::embedded_thumbnail(MediaKind::Raw, raw_head(c.jpegs, c.exif));
        ASSERT_EQ(t.has_value(), c.size.has_value()) << c.name;
        if (!t) continue;
        EXPECT_EQ(t->orientation, 8u) << c.name;
        const auto i = info_of(t->bytes);
        EXPECT_EQ((img::Size{i.width, i.height}), *c.size) << c.name;
        if (c.copied) {
            EXPECT_EQ(t->bytes, *c.copied) << c.name;
        }
    }
    // A photo never falls back to embedded streams.
    EXPECT_FALSE(cards::embedded_thumbnail(MediaKind::Photo, raw_head({small}, true)));
}

// The long edge becomes 240 even for a smaller picture: 100 x 50 is enlarged to 240 x 120.
// Orientation 6 is reported beside the image, not reset to 1. The video and the RAW file give
// nothing here, although build_card_file finds an embedded thumbnail in that same RAW file. Junk
// and missing files also give an empty result.
TEST(CardThumbnails, DecodeAndShrinkFitsPhotosIntoTheBox) {
    TempDir d;
    struct Case {
        fs::path file;
        MediaKind kind;
        std::optional<img::Size> size;
        std::uint32_t orientation;
    };
    const fs::path data = LUMRA_TESTDATA;
    write_file(d.path() / "small.jpg", jpeg_of(100, 50));
    write_file(d.path() / "junk.jpg", "not an image");
    write_file(d.path() / "wide.jpg", jpeg_of(1000, 333));
    write_file(d.path() / "wider.jpg", jpeg_of(3000, 1001));
    const Case cases[] = {
        {d.path() / "small.jpg", MediaKind::Photo, img::Size{240, 120}, 1},
        // Fitted from the photo's own size, not from its DCT-scaled decode.
        {d.path() / "wide.jpg", MediaKind::Photo, img::Size{240, 80}, 1},
        {d.path() / "wider.jpg", MediaKind::Photo, img::Size{240, 80}, 1},
        {data / "jpeg/other/png_with_exif_and_gps.png", MediaKind::Photo, img::Size{240, 240}, 1},
        {data / "jpeg/no_exif_20mp.jpg", MediaKind::Photo, img::Size{160, 240}, 1},
        {data / "jpeg/orientation/landscape_6.jpg", MediaKind::Photo, img::Size{180, 240}, 6},
        {data / "jpeg/canon_eos_1000d_orientation6.jpg", MediaKind::Photo, img::Size{240, 160}, 6},
        {d.path() / "junk.jpg", MediaKind::Photo, std::nullopt, 1},
        {data / "video/android_1080p_rot90.mp4", MediaKind::Video, std::nullopt, 1},
        {data / "raw/canon_r6_truncated_with_preview.cr3", MediaKind::Raw, std::nullopt, 1},
        {d.path() / "missing.jpg", MediaKind::Photo, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        const auto t = cards::decode_and_shrink(c.file, c.kind, cards::kThumbBox);
        ASSERT_EQ(t.has_value(), c.size.has_value()) << c.file;
        if (!t) continue;
        const auto i = info_of(t->bytes);
        EXPECT_EQ(i.format, img::Format::jpeg) << c.file;
        EXPECT_EQ((img::Size{i.width, i.height}), *c.size) << c.file;
        EXPECT_EQ(t->orientation, c.orientation) << c.file;
    }
}

// Members are built in the order they are declared: photo is made from card.path(), so it must
// stay below card.
struct CardThumbCache : ::testing::Test {
    lumra::test::ScopedTmpdir tmp;
    TempDir card;
    fs::path photo = card.path() / "IMG_1.JPG";
    void SetUp() override {
        // Eleven bytes, the size that the name test passes by hand. The time is set after the
        // write, which would otherwise replace it with the current time.
        write_file(photo, "photo bytes");
        lumra::test::set_mtime(photo, 1715954602);
    }
};

TEST_F(CardThumbCache, NameFollowsPathSizeAndTime) {
    const auto a = cards::thumb_cache_path(photo);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->parent_path(), *lumra::core::private_temp_dir("lumra-card-thumbs"));
    EXPECT_EQ(a->filename().string().size(), 16u + 10u);
    EXPECT_TRUE(a->filename().string().ends_with("-240.thumb"));
    // The form with a given size and time must agree with the one that takes just the path. If
    // they differed, a thumbnail stored under one name would be missed under the other.
    EXPECT_EQ(cards::thumb_cache_path(photo, 11, 1715954602), a);
    lumra::test::set_mtime(photo, 1715954603);
    EXPECT_NE(cards::thumb_cache_path(photo), a);
    // A time before 1970 gives no cache name, and neither does a missing file, so callers must be
    // ready for an empty result.
    lumra::test::set_mtime(photo, -1);
    EXPECT_FALSE(cards::thumb_cache_path(photo));
    EXPECT_FALSE(cards::thumb_cache_path(card.path() / "missing.jpg"));
}

// A small real JPEG of one shade.
Bytes tiny_jpeg(std::uint8_t shade) {
    auto image = lumra::core::image::make_image(8, 8, 3);
    std::fill(image->pixels.begin(), image->pixels.end(), shade);
    return *lumra::core::image::encode_jpeg(*image, 90);
}

// A PNG's signature and closing chunk: all that the cache checks of a PNG.
Bytes png_frame() {
    return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(CardThumbCache, ReadsWhatWasWrittenAndNeverOverwrites) {
    const Bytes jpeg = tiny_jpeg(40);
    // 300 doesn't fit in one byte and is stored as the largest value, 255; plain truncation would
    // give 300 - 256 = 44.
    cards::write_cached_thumb(photo, {jpeg, 300, false});
    auto got = cards::read_cached_thumb(photo);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, jpeg);
    EXPECT_EQ(got->orientation, 255u);  // one byte on disk
    // The name is already taken, so this write changes nothing and the first thumbnail stays.
    cards::write_cached_thumb(photo, {png_frame(), 1, true});
    EXPECT_EQ(cards::read_cached_thumb(photo)->bytes, jpeg);

    // A touched file reaches a new name; the old thumbnail is not found for it.
    lumra::test::set_mtime(photo, 1715954700);
    EXPECT_FALSE(cards::read_cached_thumb(photo));

    struct Case {
        Bytes content;
        std::optional<Bytes> image;
        std::uint32_t orientation;
        bool png;
    };
    const Bytes cut(jpeg.begin(), jpeg.end() - 10);
    // An entry is an orientation byte, a kind byte, then the image. Kind 1 means PNG; 0 and 2 are
    // read as JPEG here. The image must match its kind, so the last two cases miss although
    // neither image is cut. Two leading bytes with nothing behind them are a miss as well.
    const Case cases[] = {
        {{}, std::nullopt, 1, false},
        {{6, 0}, std::nullopt, 1, false},
        {cat({6, 1}, png_frame()), png_frame(), 6, true},
        {cat({3, 2}, jpeg), jpeg, 3, false},
        // Entries that are not whole images of their kind are misses, never answers.
        {{3, 0, 0xAB, 0xCD}, std::nullopt, 3, false},
        {cat({3, 0}, cut), std::nullopt, 3, false},
        {cat({3, 0}, png_frame()), std::nullopt, 3, false},
        {cat({3, 1}, jpeg), std::nullopt, 3, true},
    };
    for (const Case& c : cases) {
        // Written straight to the file, since write_cached_thumb leaves an existing entry alone
        // and later cases would read the first one's bytes.
        write_file(*cards::thumb_cache_path(photo), c.content);
        const auto t = cards::read_cached_thumb(photo);
        ASSERT_EQ(t.has_value(), c.image.has_value()) << c.content.size();
        if (!t) continue;
        EXPECT_EQ(t->bytes, *c.image);
        EXPECT_EQ(t->orientation, c.orientation);
        EXPECT_EQ(t->png, c.png);
    }
}

TEST_F(CardThumbCache, ConcurrentWritersLeaveOneWholeFile) {
    const fs::path target = *cards::thumb_cache_path(photo);
    // Large enough that writes overlap: each writer's JPEG padded with its own filler bytes
    // ahead of the end marker.
    std::vector<Bytes> images;
    for (int t = 0; t < 4; ++t) {
        Bytes j = tiny_jpeg(static_cast<std::uint8_t>(60 * t));
        // The filler goes ahead of the last two bytes, the end marker, so the image still starts
        // and ends as the reader demands. Its value differs by writer, so a file mixed from two
        // writers equals none of the images.
        j.insert(j.end() - 2, 200000, static_cast<std::uint8_t>(t));
        images.push_back(std::move(j));
    }
    for (int round = 0; round < 20; ++round) {
        // Entries aren't overwritten, so without this only the first round would be a race.
        fs::remove(target);
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t) {
            // t is captured by value because the loop changes it while threads may already be
            // running; images is shared by reference and stays unchanged until the joins.
            writers.emplace_back([&, t] { cards::write_cached_thumb(photo, {images[t], 1, false}); });
        }
        for (auto& w : writers) w.join();
        const auto got = cards::read_cached_thumb(photo);
        ASSERT_TRUE(got);
        EXPECT_NE(std::find(images.begin(), images.end(), got->bytes), images.end());
    }
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(target.parent_path())) {
        ++files;
        EXPECT_EQ(e.path(), target);  // no temporary file left behind
    }
    // The loop above would also pass for an empty folder; the count shows that the target is
    // there.
    EXPECT_EQ(files, 1u);
}

TEST(CardThumbnails, PruneRemovesOnlyWhatIsOlderThanThirtyDays) {
    TempDir d;
    const std::int64_t now_s = 1800000000;
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(now_s));
    constexpr std::int64_t kDays30 = 30 * 86400;
    struct Case {
        const char* name;
        std::int64_t age_s;
        long age_ns;
        bool kept;
    };
    // The limit itself is kept: a file aged exactly 2,592,000 seconds stays, and one nanosecond
    // more removes it. The name's ending plays no part, so the .scan.json and the temporary name
    // go too. A time in the future counts as fresh.
    const Case cases[] = {
        {"exactly-30-days.thumb", kDays30, 0, true},
        {"30-days-1s.thumb", kDays30 + 1, 0, false},
        {"30-days-1ns.scan.json", kDays30, 1, false},
        {"fresh.thumb", 60, 0, true},
        {"future.thumb", -3600, 0, true},
        {"old.tmp4242-1", 90 * 86400, 0, false},
    };
    for (const Case& c : cases) {
        write_file(d.path() / c.name, "x");
        // Working in whole nanoseconds gets the borrow right: for 30 days and 1 ns, 1797408000 s
        // less 1 ns splits into 1797407999 s and 999999999 ns. The total, about 1.8e18, fits in 64
        // bits.
        const std::int64_t total_ns = (now_s - c.age_s) * 1000000000LL - c.age_ns;
        lumra::test::set_mtime(d.path() / c.name, total_ns / 1000000000LL,
                               static_cast<long>(total_ns % 1000000000LL));
    }
    fs::create_directory(d.path() / "old-folder");
    lumra::test::set_mtime(d.path() / "old-folder", now_s - 90 * 86400);
    cards::prune_card_thumbs(d.path(), now);
    for (const Case& c : cases) EXPECT_EQ(fs::exists(d.path() / c.name), c.kept) << c.name;
    EXPECT_TRUE(fs::exists(d.path() / "old-folder"));
    cards::prune_card_thumbs(d.path() / "missing", now);  // nothing to list: nothing happens
}

TEST(CardThumbnails, DataUrl) {
    struct Case {
        Bytes bytes;
        bool png;
        const char* url;
    };
    // Lengths 0 to 4 exercise the base64 padding: one byte beyond a multiple of three ends in
    // "==", two end in "=", three need none. The last case also yields "/", which shows the
    // standard alphabet rather than the URL-safe one.
    const Case cases[] = {
        {{}, false, "data:image/jpeg;base64,"},
        {{'a'}, false, "data:image/jpeg;base64,YQ=="},
        {{'a', 'b'}, true, "data:image/png;base64,YWI="},
        {{'a', 'b', 'c'}, false, "data:image/jpeg;base64,YWJj"},
        {{0xFF, 0xD8, 0xFF, 0xE0}, false, "data:image/jpeg;base64,/9j/4A=="},
    };
    for (const Case& c : cases) {
        const auto u = cards::thumbnail_data_url({c.bytes, 6, c.png});
        EXPECT_EQ(u.dataUrl, c.url);
        EXPECT_EQ(u.orientation, 6u);
    }
}

// The pre-scan's path: real camera files give their embedded thumbnails from the head alone.
TEST(CardThumbnails, RealCameraFilesThroughBuildCardFile) {
    lumra::test::ScopedTmpdir tmp;
    struct Case {
        const char* file;
        std::optional<img::Size> size;
        std::uint32_t orientation;
    };
    // No size means that nothing was cached. no_exif_20mp.jpg shrinks to 160 x 240 in
    // decode_and_shrink but gives nothing here, where no embedded thumbnail is found. The DNG's
    // 256 x 171 is wider than the 240 box and keeps its size.
    const Case cases[] = {
        {"jpeg/canon_eos_5d_mark_iii_22mp.jpg", img::Size{160, 107}, 1},
        {"jpeg/canon_eos_1000d_orientation6.jpg", img::Size{160, 120}, 6},
        {"jpeg/nokia_8.3_5g.jpg", std::nullopt, 1},
        {"jpeg/no_exif_20mp.jpg", std::nullopt, 1},
        {"raw/canon_eosr_truncated_128k.cr3", img::Size{160, 120}, 6},
        {"raw/sony_zv-e10_truncated_100k.arw", img::Size{160, 120}, 6},
        {"raw/nikon_z9_jpegxl.dng", img::Size{256, 171}, 1},
        {"raw/canon_r6_truncated_with_preview.cr3", img::Size{160, 120}, 1},
        {"video/android_1080p_rot90.mp4", std::nullopt, 1},
    };
    const fs::path root = LUMRA_TESTDATA;
    for (const Case& c : cases) {
        const fs::path p = root / c.file;
        const cards::ScannedItem item{p, fs::file_size(p), 0, *cards::classify_media_path(p)};
        // The return value is dropped: what counts here is the cache entry left behind, read back
        // by the file's path.
        cards::build_card_file(root, item);
        const auto t = cards::read_cached_thumb(p);
        ASSERT_EQ(t.has_value(), c.size.has_value()) << c.file;
        if (!t) continue;
        const auto i = info_of(t->bytes);
        EXPECT_EQ((img::Size{i.width, i.height}), *c.size) << c.file;
        EXPECT_EQ(t->orientation, c.orientation) << c.file;
    }
}

}  // namespace
