/*
 * Checks how a card's media files are found, dated, sorted and cached, using made-up files in
 * temporary folders and sample camera files. The walk, list_card_files, yields items of path,
 * size, file time and kind. From these resolve_scan_entries makes sorted records, taken from the
 * cache where size and time match and left as pending placeholders for other photos and RAW files,
 * while build_card_file makes the final record from the file itself. Tests that fill a cache by
 * hand hold its mutex while they write to the entries that load_scan_cache returns. Small builders
 * write JPEG, HEIF, TIFF and WebP bytes with the EXIF block at a chosen distance, so that each
 * limit of the head reader can be crossed.
 */
#include "cards/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

#include "cards/card_fixtures.h"
#include "cards/photo_metadata.h"
#include "cards/prescan.h"
#include "cards/thumbnails.h"
#include "core/image.h"
#include "core/json.h"

namespace {

namespace fs = std::filesystem;
using lumra::cards::MediaKind;
using lumra::test::Bytes;
using lumra::test::TempDir;
using lumra::test::write_file;
namespace cards = lumra::cards;

TEST(CardScan, ClassifiesByExtensionAndLeavesOutDotNames) {
    struct Case {
        const char* path;
        std::optional<MediaKind> kind;
    };
    // Letter case in the extension makes no difference, so "a.Jpeg" is a photo like
    // "IMG_0001.JPG". A name that ends in a dot or has no extension gives no kind, nor does the
    // bare root, and a name that is not valid UTF-8 is still classified by its ".jpg".
    // "._IMG_0001.JPG" is refused for its leading dot although the extension alone would make it a
    // photo.
    const Case cases[] = {
        {"/card/DCIM/IMG_0001.JPG", MediaKind::Photo}, {"/card/DCIM/IMG_0001.CR3", MediaKind::Raw},
        {"/card/CLIP0001.MP4", MediaKind::Video},       {"/card/DSC_0001.NEF", MediaKind::Raw},
        {"/card/dsc_0001.nef", MediaKind::Raw},         {"/card/a.Jpeg", MediaKind::Photo},
        {"/card/IMG_0001.XMP", std::nullopt},           {"/card/._IMG_0001.JPG", std::nullopt},
        {"/card/.DS_Store", std::nullopt},              {"/card/photo.", std::nullopt},
        {"/card/README", std::nullopt},                 {"/card/\xff\xfe.jpg", MediaKind::Photo},
        {"/", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(cards::classify_media_path(c.path), c.kind) << c.path;
}

// Seven files are written and four must come back. The .XMP file has no media kind,
// "._IMG_0001.JPG" is a dot name, and IMG_0009.JPG is left out because a folder above it,
// .Trashes, starts with a dot.
TEST(CardScan, ListsMediaOfTheWholeTreeWithSizesAndTimes) {
    TempDir d;
    const fs::path r = d.path();
    write_file(r / "DCIM/100CANON/IMG_0001.JPG", "12345");
    write_file(r / "DCIM/100CANON/IMG_0001.CR3", "raw");
    write_file(r / "DCIM/100CANON/IMG_0001.XMP", "xmp");
    write_file(r / "PRIVATE/M4ROOT/CLIP/CLIP0001.MP4", "v");
    write_file(r / ".Trashes/501/IMG_0009.JPG", "gone");
    write_file(r / "._IMG_0001.JPG", "fork");
    // The folder name is full of shell syntax. It has to come back character for character as part
    // of one path, and no "pwned" file may appear in the root.
    write_file(r / "a;b $(touch pwned) `x`/IMG_7.JPG", "s");
    lumra::test::set_mtime(r / "DCIM/100CANON/IMG_0001.JPG", 1715954602);
    lumra::test::set_mtime(r / "DCIM/100CANON/IMG_0001.CR3", -5);  // before 1970

    auto items = cards::list_card_files(r);
    std::map<std::string, cards::ScannedItem> by;
    // Keyed by the path below the root, so the checks do not depend on the order in which the walk
    // meets the folders.
    for (auto& i : items) by[i.path.lexically_relative(r).string()] = i;
    ASSERT_EQ(by.size(), 4u);
    EXPECT_EQ(by.at("DCIM/100CANON/IMG_0001.JPG").size, 5u);
    EXPECT_EQ(by.at("DCIM/100CANON/IMG_0001.JPG").modified, 1715954602u);
    EXPECT_EQ(by.at("DCIM/100CANON/IMG_0001.CR3").kind, MediaKind::Raw);
    // The file time is held as an unsigned number, so a time of -5 is clamped to 0 instead of
    // wrapping to a huge value. The resolve step treats 0 as "no file time", which leaves such a
    // file undated.
    EXPECT_EQ(by.at("DCIM/100CANON/IMG_0001.CR3").modified, 0u);
    EXPECT_EQ(by.at("PRIVATE/M4ROOT/CLIP/CLIP0001.MP4").kind, MediaKind::Video);
    EXPECT_TRUE(by.contains("a;b $(touch pwned) `x`/IMG_7.JPG"));
    EXPECT_FALSE(fs::exists(r / "pwned"));

    // A root that does not exist and a root that is a plain file both give an empty list, not an
    // exception.
    EXPECT_TRUE(cards::list_card_files(r / "missing").empty());
    EXPECT_TRUE(cards::list_card_files(r / "DCIM/100CANON/IMG_0001.JPG").empty());
}

TEST(CardScan, FolderAndPairKey) {
    struct Case {
        const char* root;
        const char* path;
        const char* folder;
    };
    // The folder is the part between the root and the file name, and it is empty for a file
    // directly in the root or outside it. "/media/u/CARDX" begins with the same text as
    // "/media/u/CARD" but is another folder, so the root must match by whole path components. A
    // slash at the end of the root changes nothing.
    const Case cases[] = {
        {"/media/u/CARD", "/media/u/CARD/IMG_1.JPG", ""},
        {"/media/u/CARD/", "/media/u/CARD/DCIM/100CANON/IMG_1.JPG", "DCIM/100CANON"},
        {"/media/u/CARD", "/media/u/CARDX/DCIM/IMG_1.JPG", ""},
        {"/media/u/CARD", "/elsewhere/IMG_1.JPG", ""},
        {"/", "/DCIM/IMG_1.JPG", "DCIM"},
    };
    for (const Case& c : cases) EXPECT_EQ(cards::card_folder(c.root, c.path), c.folder) << c.path;
    // The RAW file and the JPEG of one shot must get the same key, whatever the case of their
    // names, since the key is what pairs them.
    EXPECT_EQ(cards::pair_key("IMG_0042.CR3"), "IMG_0042");
    EXPECT_EQ(cards::pair_key("img_0042.jpg"), "IMG_0042");
    // Just the last extension is dropped, and upper-casing follows Unicode, not ASCII: "ß" becomes
    // "SS", so the key is one letter longer than the stem it came from.
    EXPECT_EQ(cards::pair_key("straße.tar.gz"), "STRASSE.TAR");
    EXPECT_EQ(cards::pair_key("NOEXT"), "NOEXT");
}

// A resolution against a cache of our own, never the process-wide one.
struct CardScanResolve : ::testing::Test {
    lumra::test::ScopedTmpdir tmp;
    // GoogleTest builds a new fixture object for each test, so entries that one test puts into
    // this object are gone when the next one starts.
    cards::ScanCache cache;
    fs::path root = "/media/u/CARD";
    // `rel` must be a relative path: with an absolute one, the path operator / would drop `root`.
    // Size and time matter beyond the record itself, as a cache entry counts only while both equal
    // those given here.
    cards::ScannedItem item(const char* rel, std::uint64_t size, std::uint64_t mtime, MediaKind k) {
        return {root / rel, size, mtime, k};
    }
    // The same items as the walk lists them for the scan command.
    static cards::CardListing listing_of(const std::vector<cards::ScannedItem>& items) {
        // Keeps the order of `items`, so that the pending lists of the two resolve functions can
        // be compared index by index.
        cards::CardListing listing;
        for (const auto& i : items) listing.push_back(i.path.native(), i.size, i.modified, i.kind);
        return listing;
    }
};

// Three passes over one cache: with no entries, with an entry for each pending file, and with two
// files changed since their entries were made.
TEST_F(CardScanResolve, PlaceholdersFirstThenTheCacheAnswers) {
    const std::vector<cards::ScannedItem> items = {
        item("DCIM/100CANON/IMG_2.JPG", 10, 1715954602, MediaKind::Photo),
        item("DCIM/100CANON/IMG_2.CR3", 20, 1715954602, MediaKind::Raw),
        item("CLIP0001.MP4", 30, 1715954000, MediaKind::Video),
        item("DCIM/B.JPG", 1, 0, MediaKind::Photo),
        item("DCIM/A.JPG", 1, 0, MediaKind::Photo),
    };
    auto first = cards::resolve_scan_entries(cache, root, items);
    ASSERT_EQ(first.files.size(), 5u);
    ASSERT_EQ(first.pending.size(), 4u);  // never the video
    // The pending list keeps the order of the items, not that of the sorted answer: IMG_2.JPG is
    // first here and last in `files`.
    EXPECT_EQ(first.pending[0].path, items[0].path);
    // Undated files first, by name; then by capture time, then name.
    std::vector<std::string> order;
    for (auto& f : first.files) order.push_back(f.name);
    // The two files with time 0 come first. CLIP0001.MP4 is 602 seconds older than the IMG_2 pair,
    // and within the pair "IMG_2.CR3" comes before "IMG_2.JPG" because C sorts before J.
    EXPECT_EQ(order, (std::vector<std::string>{"A.JPG", "B.JPG", "CLIP0001.MP4", "IMG_2.CR3",
                                               "IMG_2.JPG"}));
    const cards::CardFile& jpg = first.files[4];
    // The placeholder takes its date from the file time, 1715954602 in UTC, and says so through
    // capturedAtEstimated until the EXIF has been read.
    EXPECT_EQ(jpg.capturedAt, "2024-05-17T14:03:22");
    EXPECT_TRUE(jpg.capturedAtEstimated);
    EXPECT_TRUE(jpg.pending);
    EXPECT_EQ(jpg.pairKey, "IMG_2");
    EXPECT_EQ(jpg.folder, "DCIM/100CANON");
    EXPECT_FALSE(first.files[2].pending);  // the video's record is final
    EXPECT_EQ(first.files[0].capturedAt, std::nullopt);

    // What the pre-scan merges in.
    {
        // The lock covers the whole use of `entries`, which is a reference into the cache, and the
        // closing brace releases it before the next resolve_scan_entries call.
        std::lock_guard lock(cache.mutex);
        auto& entries = cards::load_scan_cache(cache, root);
        for (const auto& p : first.pending) {
            cards::CardFile done;
            done.path = p.path.string();
            done.name = p.path.filename().string();
            done.capturedAt = "2024-05-17T10:00:00";
            done.capturedAtEstimated = false;
            done.kind = p.kind;
            // The key is the full path as text. The size and time are those of the walk, as the
            // next pass compares them with the item's to decide whether the record still holds.
            entries[done.path] = {p.size, p.modified, done};
        }
    }
    auto second = cards::resolve_scan_entries(cache, root, items);
    EXPECT_TRUE(second.pending.empty());
    for (const auto& f : second.files) EXPECT_FALSE(f.pending) << f.name;

    // One second newer, or another size: a placeholder again.
    auto changed = items;
    // The first change takes IMG_2.JPG one second past its entry, the second takes IMG_2.CR3 from
    // 20 to 21 bytes. Either difference alone makes an entry stale, while A.JPG and B.JPG are
    // still answered from the cache.
    changed[0].modified += 1;
    changed[1].size += 1;
    auto third = cards::resolve_scan_entries(cache, root, changed);
    ASSERT_EQ(third.pending.size(), 2u);
    EXPECT_EQ(third.pending[0].path, items[0].path);
    EXPECT_EQ(third.pending[1].path, items[1].path);
}

// The answer is sorted by capture time (none first), then name, and records that tie keep
// their walk order; many ties and repeats make the sort move records round long cycles.
TEST_F(CardScanResolve, SortsStablyByCaptureTimeThenName) {
    std::vector<cards::ScannedItem> items;
    for (int i = 0; i < 300; ++i) {
        // 7919 leaves 4 when divided by 5, so `t` runs 0, 4, 3, 2, 1 and repeats. Together with
        // the four file names this gives 20 different sort keys for 300 records, so 15 records
        // share each key and a sort that is not stable would show.
        const int t = (i * 7919) % 5;  // 0: no file time
        items.push_back({fs::path("/media/u/CARD") / ("D" + std::to_string(i % 11)) /
                             ("IMG_" + std::to_string((i * 31) % 4) + ".JPG"),
                         static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(t * 1000),
                         MediaKind::Photo});
    }
    const auto got = cards::resolve_scan_entries(cache, "/media/u/CARD", items).files;
    // `want` holds indexes in walk order. Sorting the indexes with std::stable_sort gives the
    // expected order without relying on the code under test.
    std::vector<std::size_t> want(items.size());
    for (std::size_t i = 0; i < want.size(); ++i) want[i] = i;
    std::stable_sort(want.begin(), want.end(), [&](std::size_t a, std::size_t b) {
        const auto key = [&](std::size_t i) {
            // Comparing the times as numbers is enough here: all records are placeholders dated
            // from the file time, and their texts have one fixed shape, so they sort like the
            // numbers. Time 0 stands for the missing date and comes first in both.
            return std::pair{items[i].modified, items[i].path.filename().string()};
        };
        return key(a) < key(b);
    });
    ASSERT_EQ(got.size(), items.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i].path, items[want[i]].path.string()) << i;
}

// Capture times come from the camera's clock text and are ordered as texts: usual ones, ones
// of another shape or with other characters, and none, mixed, still sort in byte order.
TEST_F(CardScanResolve, OrdersCaptureTimesOfAnyShapeAsText) {
    // Some entries have the usual 19 characters but not the usual layout, such as
    // "2024-5-17T10:00:000", and others are one character shorter or longer. In byte order
    // "2024-05-17T10:00:0" comes before "2024-05-17T10:00:00", then the same text with "Z", then
    // "2024-05-17T10:00:01". The byte 0xFF compares as unsigned and so sorts after all the digits.
    // A faster comparison for well-formed times must still give this order when the two forms are
    // mixed.
    const std::optional<std::string> times[] = {
        "2024-05-17T10:00:00", std::nullopt,          "2024-05-17T09:59:59", "2024-05-17T10:00:0",
        "2024-05-17T10:00:00Z", "2024-05-17 10:00:00", "2024-05-17T1a:00:00", "0000-00-00T00:00:00",
        "9999-99-99T99:99:99", "",                     "2024-05-17T10:00:00", "2024-5-17T10:00:000",
        "2024-05-17T10:00:01", "\xff",                 std::nullopt,          "2023-12-31T23:59:59",
    };
    std::vector<cards::ScannedItem> items;
    {
        std::lock_guard lock(cache.mutex);
        auto& entries = cards::load_scan_cache(cache, "/media/u/CARD");
        for (std::size_t i = 0; i < std::size(times); ++i) {
            // Names repeat across folders, so equal times and names must keep walk order.
            const std::string rel = "D" + std::to_string(i) + "/IMG_" + std::to_string(i % 3) + ".JPG";
            // Size i + 1 and time 1 are repeated in the cache entry below. The two must agree, or
            // the item would get a placeholder dated from its file time and the text under test
            // would never reach the sort.
            items.push_back(item(rel.c_str(), i + 1, 1, MediaKind::Photo));
            cards::CardFile f;
            f.path = items.back().path.string();
            f.name = items.back().path.filename().string();
            f.capturedAt = times[i];
            f.capturedAtEstimated = !times[i];
            entries[f.path] = {i + 1, 1, f};
        }
    }
    const auto got = cards::resolve_scan_entries(cache, "/media/u/CARD", items);
    // Stops the test if an entry was not used, as the order below would then be that of file times
    // and not of the given texts.
    ASSERT_TRUE(got.pending.empty());
    std::vector<std::size_t> want(items.size());
    for (std::size_t i = 0; i < want.size(); ++i) want[i] = i;
    std::stable_sort(want.begin(), want.end(), [&](std::size_t a, std::size_t b) {
        const std::string na = items[a].path.filename().string();
        const std::string nb = items[b].path.filename().string();
        // std::tie compares the capture time first and the name second. std::string compares bytes
        // as unsigned values, which is the order the answer must have.
        return std::tie(times[a], na) < std::tie(times[b], nb);  // nullopt sorts first
    });
    ASSERT_EQ(got.files.size(), items.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(got.files[i].path, items[want[i]].path.string()) << i;
}

// The command's answer is written straight from the cache's records: it must be the JSON of
// the records resolve_scan_entries gives, in their order, with the same pending list, for a
// mix of cached files, stale entries, placeholders and videos.
TEST_F(CardScanResolve, TheAnswerTextIsTheJsonOfTheResolvedRecords) {
    // The quotes in the last name must be escaped in the JSON, which a writer that copies names
    // straight into the text would get wrong.
    const std::vector<cards::ScannedItem> items = {
        item("DCIM/B.JPG", 10, 1715954602, MediaKind::Photo),
        item("DCIM/A.CR3", 20, 1715954602, MediaKind::Raw),
        item("DCIM/C.MP4", 30, 0, MediaKind::Video),
        item("DCIM/D.JPG", 40, 1600000000, MediaKind::Photo),
        item("E \"q\".JPG", 50, 0, MediaKind::Photo),
    };
    {
        std::lock_guard lock(cache.mutex);
        auto& entries = cards::load_scan_cache(cache, root);
        for (const std::size_t i : {0u, 3u}) {
            cards::CardFile f;
            f.path = items[i].path.string();
            f.name = items[i].path.filename().string();
            // A date far from the file times, so a record from the cache and a placeholder for the
            // same file cannot look alike: B would otherwise be dated 2024 and D 2020.
            f.capturedAt = "2001-02-03T04:05:06";
            f.cameraId = "Canon EOS R5";
            f.size = items[i].size;
            // D's entry is one second newer than the file. It is stale all the same, because the
            // times must be equal; an entry is not kept for being the newer of the two.
            entries[f.path] = {items[i].size, items[i].modified + (i == 3 ? 1 : 0), f};  // D is stale
        }
    }
    // Both calls see the same cache. The placeholders made by the first must not be taken for
    // cached records by the second, or its pending list would be shorter.
    const auto records = cards::resolve_scan_entries(cache, root, items);
    const auto answer = cards::resolve_listing_answer(cache, root, listing_of(items));
    EXPECT_EQ(answer.json, lumra::core::json::to_json(records.files));
    ASSERT_EQ(answer.pending.size(), records.pending.size());
    for (std::size_t i = 0; i < answer.pending.size(); ++i)
        EXPECT_EQ(answer.pending[i].path, records.pending[i].path);
    EXPECT_EQ(answer.pending.size(), 3u);  // A, D and E; B is cached, C is a video
    // An empty listing still gives a valid JSON array, not an empty text.
    EXPECT_EQ(cards::resolve_listing_answer(cache, root, {}).json, "[]");
}

// One volume, however its root is spelled, has one set of entries, as it has one cache file.
TEST_F(CardScanResolve, OneEntryMapPerVolumeHoweverTheRootIsSpelled) {
    const std::vector<cards::ScannedItem> items = {
        item("DCIM/IMG_1.JPG", 10, 1715954602, MediaKind::Photo)};
    // The first call finds no entry and returns a placeholder, which shows that the empty pending
    // lists below come from the entry added next.
    ASSERT_EQ(cards::resolve_scan_entries(cache, "/media/u/CARD/", items).pending.size(), 1u);
    {
        std::lock_guard lock(cache.mutex);
        cards::CardFile done;
        done.path = items[0].path.string();
        done.name = "IMG_1.JPG";
        // Stored under a spelling with "/./" and a double slash that the loop below does not use,
        // so a hit there can only come from reducing the root to one common form.
        cards::load_scan_cache(cache, "/media/u/./CARD//")[done.path] = {10, 1715954602, done};
    }
    for (const fs::path spelled : {"/media/u/CARD", "/media/u/CARD/", "/media/u/x/../CARD"}) {
        const auto again = cards::resolve_scan_entries(cache, spelled, items);
        EXPECT_TRUE(again.pending.empty()) << spelled;
    }
    // Each spelling used above would have added a volume of its own if the root were taken as
    // written.
    EXPECT_EQ(cache.volumes.size(), 1u);

    // The pre-scan's merge into the process-wide cache is found under the other spelling.
    const fs::path merged = "/media/u/MERGED-" + std::to_string(::getpid());
    cards::CardFile f;
    f.path = (merged / "IMG_1.JPG").string();
    // The merge gets the root with a slash at the end and the lookup gets it without. The 10 and
    // 1715954602 beside the record are the size and time that the lookup's item must match.
    cards::merge_prescan_results(merged.string() + "/", {{f, 10, 1715954602}});
    EXPECT_TRUE(
        cards::resolve_scan_entries(cards::card_scan_cache(), merged,
                                    {{merged / "IMG_1.JPG", 10, 1715954602, MediaKind::Photo}})
            .pending.empty());
    // The slash at the end is dropped, except for "/" itself, where nothing would be left of the
    // path.
    EXPECT_EQ(cards::scan_cache_key("/media/u/CARD/"), fs::path("/media/u/CARD"));
    EXPECT_EQ(cards::scan_cache_key("/"), fs::path("/"));
}

TEST(CardScan, CaptureTimeFromExifDates) {
    struct Case {
        const char* exif;
        std::optional<std::string> want;
    };
    // A date needs both its day and its time, so "2024:05:17" alone gives none. The bytes above
    // 0x7F are written as octal escapes because those end after three digits: "\3772" is 0xFF and
    // then "2", while a hex escape would also swallow the digits that follow it.
    const Case cases[] = {
        {"2024:05:17 14:03:22", "2024-05-17T14:03:22"},
        {"0000:00:00 00:00:00", std::nullopt},
        {"    :  :     :  :  ", std::nullopt},
        {"2024:05:17", std::nullopt},
        {"", std::nullopt},
        // The text is trimmed first: a leading space would otherwise shift every piece.
        {" 2024:05:17 14:03:22", "2024-05-17T14:03:22"},
        {"  2024:05:17 14:03:22   ", "2024-05-17T14:03:22"},
        {"   ", std::nullopt},
        {"2024:05:17 14:03:\3772", std::nullopt}, // not UTF-8 (0xFF, then "2")
        // Letters where digits belong make no date.
        {"2024:05:17 14:03:2\303\251", std::nullopt},
        {"\303\251024:05:17 14:03:22", std::nullopt},
        // A fraction after the seconds is cut off with the rest.
        {"2024:05:17 14:03:22.5", "2024-05-17T14:03:22"},
    };
    for (const Case& c : cases) {
        lumra::test::TiffSpec s;
        s.date_time_original = c.exif;
        // Each text goes through a complete TIFF block and the parser, so exif_capture_time gets
        // it in the form real files deliver. A bad date must not make the parse fail, since the
        // other fields may still be good.
        const auto e = lumra::core::exif::parse(lumra::test::make_tiff(s));
        ASSERT_TRUE(e) << c.exif;
        EXPECT_EQ(cards::exif_capture_time(*e), c.want) << c.exif;
    }
}

// The head reads 128 KiB and goes on to 512 KiB only when the EXIF block or its thumbnail
// reaches past what it has.
TEST(CardScan, HeadReadsMoreOnlyWhenTheThumbnailLiesBeyond) {
    lumra::test::ScopedTmpdir tmp;
    TempDir d;
    const Bytes thumb = *lumra::core::image::encode_jpeg(
        *lumra::core::image::make_image(160, 120, 3), 80);
    struct Case {
        const char* name;
        Bytes file;
        std::size_t head;
        bool thumbnail;
    };
    // The thumbnail starts at 200 KiB, past the first read of 128 KiB but inside the longer one,
    // and the file ends at 300 KiB. The head is therefore the whole file.
    lumra::test::TiffSpec far;
    far.make = "Canon";
    far.thumbnail = thumb;
    far.thumbnail_at = 200 * 1024;
    far.total_size = 300 * 1024;
    // Here the directory that says where the thumbnail is lies past the first read itself, so the
    // reader has to go on before it knows of a thumbnail at all.
    lumra::test::TiffSpec far_ifd1 = far;
    far_ifd1.ifd1_at = 200 * 1024;
    far_ifd1.thumbnail_at = 0;
    lumra::test::TiffSpec near = far;
    near.thumbnail_at = 1000;
    // The thumbnail starts at 600 KiB, beyond even the longer read. The reader still goes on to
    // 512 KiB, but no thumbnail comes of it.
    lumra::test::TiffSpec beyond = far;
    beyond.thumbnail_at = 600 * 1024;
    beyond.total_size = 700 * 1024;
    const Case cases[] = {
        {"thumbnail at 200 KiB", lumra::test::make_tiff(far), 300 * 1024, true},
        {"IFD1 at 200 KiB", lumra::test::make_tiff(far_ifd1), 300 * 1024, true},
        {"thumbnail within 128 KiB", lumra::test::make_tiff(near), 128 * 1024, true},
        {"thumbnail past 512 KiB", lumra::test::make_tiff(beyond), 512 * 1024, false},
        {"no EXIF", Bytes(600 * 1024, 0x55), 512 * 1024, false},
        {"short file", Bytes(1000, 0x55), 1000, false},
        {"empty file", Bytes(), 0, false},
    };
    for (const Case& c : cases) {
        // The .dng name selects the rules for RAW files. They explain the case without EXIF: 600
        // KiB of filler is read up to 512 KiB, because embedded JPEGs may still follow.
        const fs::path p = d.path() / "x.dng";
        write_file(p, c.file);
        const auto head = cards::read_file_head(p);
        ASSERT_TRUE(head) << c.name;
        EXPECT_EQ(head->bytes.size(), c.head) << c.name;
        EXPECT_TRUE(std::equal(head->bytes.begin(), head->bytes.end(), c.file.begin())) << c.name;
        const auto t = cards::embedded_thumbnail(MediaKind::Raw, *head);
        EXPECT_EQ(t.has_value(), c.thumbnail) << c.name;
        if (t && c.thumbnail) {
            EXPECT_EQ(t->bytes, thumb) << c.name;
        }
        // The same rules over bytes in memory.
        const auto mem = cards::head_from_bytes(c.file);
        // No kind is passed here, and the counts must still be those of the .dng file on disk.
        EXPECT_EQ(mem.bytes.size(), c.head) << c.name;
    }
    // A missing file and a folder give no head at all. That differs from the empty file above,
    // which gives a head of 0 bytes.
    EXPECT_FALSE(cards::read_file_head(d.path() / "missing.jpg"));
    EXPECT_FALSE(cards::read_file_head(d.path()));
}

// A JPEG with `segments` (each a marker and its payload) right after its SOI, padded to
// `total` bytes after its end.
Bytes jpeg_with_segments(const std::vector<std::pair<std::uint8_t, Bytes>>& segments,
                         std::size_t total) {
    const Bytes jpeg = *lumra::core::image::encode_jpeg(*lumra::core::image::make_image(16, 16, 3), 80);
    // The first two bytes are the SOI marker. The segments go between it and the rest of the
    // encoded JPEG, which keeps the file well-formed.
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    for (const auto& [marker, payload] : segments) {
        // The length field counts its own two bytes but not the marker, and is written high byte
        // first: a payload of 60000 gives 60002, which is 0xEA 0x62. It has 16 bits, so a payload
        // can be 65533 bytes at most, and a longer gap has to be made from several segments.
        const std::size_t len = payload.size() + 2;
        out.insert(out.end(), {0xFF, marker, static_cast<std::uint8_t>(len >> 8),
                               static_cast<std::uint8_t>(len)});
        out.insert(out.end(), payload.begin(), payload.end());
    }
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    // Grows the file but never cuts it, so a `total` of 0 leaves just the JPEG with its segments.
    if (out.size() < total) out.resize(total, 0);
    return out;
}

// Puts the "Exif" mark and two zero bytes before the TIFF data, as an APP1 segment needs them.
// Offsets inside the TIFF data count from its own header, so the six bytes in front do not shift
// them.
Bytes exif_payload(const Bytes& tiff) {
    Bytes p = {'E', 'x', 'i', 'f', 0, 0};
    p.insert(p.end(), tiff.begin(), tiff.end());
    return p;
}

// A photo's head serves only its EXIF: the longer read happens only when the first bytes
// leave room for EXIF further on. A RAW file's head is also searched for embedded JPEGs, so
// the same bytes under a RAW name still get the longer read.
TEST(CardScan, PhotoHeadsReadFurtherOnlyWhereTheExifCanBe) {
    TempDir d;
    lumra::test::TiffSpec dated;
    dated.make = "Canon";
    dated.date_time_original = "2024:05:17 14:03:22";
    // An IFD1 thumbnail that points past the EXIF segment: the segment is whole, so no
    // further byte of the file can be part of it.
    lumra::test::TiffSpec far_thumb = dated;
    far_thumb.thumbnail = Bytes(500, 0xAB);
    far_thumb.thumbnail_at = 60000;
    Bytes cut = lumra::test::make_tiff(far_thumb);
    // Cuts the TIFF data to 20000 bytes while its directory still points to a thumbnail at 60000.
    // The segment around it gets a length that fits the cut data, so it is complete and the
    // pointer leads outside it.
    cut.resize(20000);
    const Bytes filler(60000, 0x11);
    struct Case {
        const char* name;
        Bytes file;
        std::size_t photo_head, raw_head;
        bool dated;
    };
    // Each filler segment takes 60004 bytes with its marker and length, so three of them put what
    // follows at byte 180014, past 128 KiB and before 512 KiB. Without EXIF in front of the image
    // data a photo stops at 128 KiB, but while segments still run past the first read it has to go
    // on. In the last case that longer read ends with the file.
    const Case cases[] = {
        {"no EXIF before the image data", jpeg_with_segments({}, 600 * 1024), 128 * 1024,
         512 * 1024, false},
        {"a thumbnail past its whole EXIF segment",
         jpeg_with_segments({{0xE1, exif_payload(cut)}}, 600 * 1024), 128 * 1024, 512 * 1024, true},
        {"the EXIF segment after 180 KB of other segments",
         jpeg_with_segments({{0xE2, filler}, {0xE2, filler}, {0xE2, filler},
                             {0xE1, exif_payload(lumra::test::make_tiff(dated))}},
                            600 * 1024),
         512 * 1024, 512 * 1024, true},
        {"a file of 300 KiB reads no further than its end",
         jpeg_with_segments({{0xE2, filler}, {0xE2, filler}, {0xE2, filler}}, 300 * 1024),
         300 * 1024, 300 * 1024, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"x.jpg", "x.nef"}) {
            SCOPED_TRACE(name);
            const bool raw = std::string_view(name) == "x.nef";
            const fs::path p = d.path() / name;
            write_file(p, c.file);
            const auto head = cards::read_file_head(p);
            ASSERT_TRUE(head);
            EXPECT_EQ(head->bytes.size(), raw ? c.raw_head : c.photo_head);
            // The date must be found in both kinds of file: the RAW name changes how much is read,
            // not what the EXIF says.
            EXPECT_EQ(head->exif && cards::exif_capture_time(*head->exif), c.dated);
            EXPECT_EQ(cards::head_from_bytes(c.file, raw ? MediaKind::Raw : MediaKind::Photo)
                          .bytes.size(),
                      head->bytes.size());
        }
    }
}

void put_be32(Bytes& b, std::uint32_t v) {
    // `i` has to be signed: the loop ends when it drops below 0, which an unsigned counter never
    // does.
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The size field counts the 8 bytes of the box header along with the payload. `type` must have at
// least four characters, and its first four are copied without the closing null.
void put_box(Bytes& b, const char* type, const Bytes& payload) {
    put_be32(b, static_cast<std::uint32_t>(8 + payload.size()));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), payload.begin(), payload.end());
}

// A HEIF file whose Exif item lies after `gap` bytes of image data, as phones write them; the
// item's extent in the iloc box says where (a `stated_at` of 0 states the true place).
Bytes heif_with_exif_at_end(const Bytes& tiff, std::size_t gap, std::uint32_t stated_at = 0) {
    Bytes ftyp = {'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'};
    Bytes infe = {2, 0, 0, 0, 0, 1, 0, 0, 'E', 'x', 'i', 'f', 0};  // v2, item 1, type Exif
    Bytes iinf = {0, 0, 0, 0, 0, 1};
    put_box(iinf, "infe", infe);
    Bytes item = {0, 0, 0, 0};  // the TIFF header follows at once
    item.insert(item.end(), tiff.begin(), tiff.end());
    Bytes file;
    put_box(file, "ftyp", ftyp);
    // The sizes are worked out before the boxes exist, because iloc holds the Exif item's position
    // in the file and that position depends on the length of the meta box, iloc included. The sum
    // is 30 bytes: the box header, version and flags, five two-byte fields, and offset and length.
    // A field added to `iloc` below must be added here too.
    const std::size_t iloc_size = 8 + 4 + 2 + 2 + 2 + 2 + 2 + 8;
    const std::size_t meta_size = 8 + 4 + (8 + iinf.size()) + iloc_size;
    // The position counts from the start of the file. ftyp takes 24 bytes, meta 77 and the mdat
    // header 8, so with a gap of 1000 the item starts at 1109.
    const auto at = static_cast<std::uint32_t>(file.size() + meta_size + 8 + gap);
    // 0x44 states that the extent's offset and length have four bytes each, which matches the two
    // put_be32 calls that follow. The 0x00 after it leaves out a base offset.
    Bytes iloc = {0, 0, 0, 0, 0x44, 0x00, 0, 1, 0, 1, 0, 0, 0, 1};  // v0, 4-byte offsets
    put_be32(iloc, stated_at != 0 ? stated_at : at);
    put_be32(iloc, static_cast<std::uint32_t>(item.size()));
    Bytes meta = {0, 0, 0, 0};
    put_box(meta, "iinf", iinf);
    put_box(meta, "iloc", iloc);
    put_box(file, "meta", meta);
    Bytes mdat(gap, 0x33);
    mdat.insert(mdat.end(), item.begin(), item.end());
    put_box(file, "mdat", mdat);
    return file;
}

// A TIFF file with IFD0 (and the Exif IFD after it) at `ifd0_at`, behind the image data.
Bytes tiff_with_ifd0_at(std::size_t ifd0_at, const std::string& model, const std::string& date) {
    using namespace lumra::test::detail;
    Bytes b = {'I', 'I', 42, 0, 0, 0, 0, 0};
    put32(b, 4, static_cast<std::uint32_t>(ifd0_at));
    // `ifd0_at` must be at least 8, or this would cut off the header just written.
    b.resize(ifd0_at, 0x44);
    // The Exif IFD pointer is first written as 0, as the place of that directory is not known
    // until IFD0 is complete. The second slot is where its value sits, and the next line fills it
    // in.
    const auto slots = put_ifd(b, {ascii(0x0110, model), long_(0x8769, 0)});
    // Must run before the second directory is appended: the current end of `b` is exactly where
    // that directory will begin.
    put32(b, slots[1], static_cast<std::uint32_t>(b.size()));
    put_ifd(b, {ascii(0x9003, date)});
    return b;
}

// Where the head holds no EXIF but says where it lies, one small read more fetches it, so the
// capture time and camera are kept; a pointer past the end of the file reads nothing.
TEST(CardScan, ExifThatTheHeadPointsPastIsReadFromThere) {
    lumra::test::ScopedTmpdir tmp;
    TempDir d;
    lumra::test::TiffSpec phone;
    phone.model = "SM-S918B";
    phone.date_time_original = "2024:05:17 14:03:22";
    const Bytes tiff = lumra::test::make_tiff(phone);
    struct Case {
        const char* name;
        Bytes file;
        std::optional<std::string> at, camera;
    };
    // x.heic and x.tif have their EXIF past 512 KiB, so it needs a read of its own, while
    // near.heic is so small that the head already holds it. beyond.heic states a position close to
    // 2 GiB in a file of about 200 KiB, and beyond.tif is cut off before its IFD0.
    const Case cases[] = {
        {"x.heic", heif_with_exif_at_end(tiff, 900 * 1024), "2024-05-17T14:03:22", "SM-S918B"},
        {"near.heic", heif_with_exif_at_end(tiff, 1000), "2024-05-17T14:03:22", "SM-S918B"},
        {"x.tif", tiff_with_ifd0_at(700 * 1024, "Scanner", "2023:01:02 03:04:05"),
         "2023-01-02T03:04:05", "Scanner"},
        {"beyond.heic", heif_with_exif_at_end(tiff, 200 * 1024, 0x7FFFFFF0), std::nullopt,
         std::nullopt},
        {"beyond.tif", [] {
             Bytes b = tiff_with_ifd0_at(200 * 1024, "Scanner", "2023:01:02 03:04:05");
             b.resize(150 * 1024);  // IFD0 is past the end now
             return b;
         }(),
         std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = d.path() / c.name;
        write_file(p, c.file);
        lumra::test::set_mtime(p, 1700000000);
        const auto f = cards::build_card_file(d.path(), {p, c.file.size(), 1700000000, MediaKind::Photo});
        // Where no EXIF could be read, 1700000000 as UTC text stands in for the capture time, and
        // the camera stays unknown.
        EXPECT_EQ(f.capturedAt, c.at.value_or("2023-11-14T22:13:20"));
        EXPECT_EQ(f.capturedAtEstimated, !c.at);
        EXPECT_EQ(f.cameraId, c.camera);
        const auto head = cards::read_file_head(p);
        ASSERT_TRUE(head);
        // A block past the longer read's reach is fetched alone: the head stays 128 KiB. A
        // pointer past the end leaves the usual rules (here: the whole short file).
        EXPECT_EQ(head->bytes.size(),
                  std::min(c.file.size(), c.camera ? cards::kHeadSize : cards::kLongHeadSize));
        // metadata() must give the EXIF whether it lies in the head's bytes or was fetched from
        // further on, as in x.heic.
        EXPECT_EQ(head->metadata() != nullptr, c.camera.has_value());
    }
}

TEST(CardScan, BuildCardFileFallsBackWithoutExifOrFile) {
    lumra::test::ScopedTmpdir tmp;
    TempDir d;
    const fs::path root = d.path();
    write_file(root / "DCIM/plain.jpg", Bytes(5000, 0x11));
    lumra::test::set_mtime(root / "DCIM/plain.jpg", 1715954602);
    // A serial number without make or model does not name a camera, so cameraId stays empty, while
    // the date of the same EXIF block is still used.
    lumra::test::TiffSpec serial_only;
    serial_only.body_serial = "12345";
    serial_only.date_time_original = "2021:01:02 03:04:05";
    const Bytes jpeg = *lumra::core::image::encode_jpeg(*lumra::core::image::make_image(8, 8, 3), 80);
    write_file(root / "serial.jpg", lumra::test::with_exif(jpeg, lumra::test::make_tiff(serial_only)));
    write_file(root / "clip.mov", "movie");
    lumra::test::set_mtime(root / "clip.mov", 1715954000);
    // A camera whose clock was never set writes a blank date: the file time stands in.
    lumra::test::TiffSpec blank;
    blank.model = "X1";
    blank.date_time_original = "    :  :     :  :  ";
    write_file(root / "blank.jpg", lumra::test::with_exif(jpeg, lumra::test::make_tiff(blank)));
    lumra::test::set_mtime(root / "blank.jpg", 1715954602);

    struct Case {
        const char* rel;
        MediaKind kind;
        std::optional<std::string> at;
        bool estimated;
        std::optional<std::string> camera;
    };
    // EXIF fields are judged one by one: blank.jpg is dated from its file time, yet keeps the
    // camera "X1".
    const Case cases[] = {
        {"DCIM/plain.jpg", MediaKind::Photo, "2024-05-17T14:03:22", true, std::nullopt},
        {"serial.jpg", MediaKind::Photo, "2021-01-02T03:04:05", false, std::nullopt},
        {"clip.mov", MediaKind::Video, "2024-05-17T13:53:20", true, std::nullopt},
        {"blank.jpg", MediaKind::Photo, "2024-05-17T14:03:22", true, "X1"},
        {"vanished.CR3", MediaKind::Raw, std::nullopt, true, std::nullopt},
    };
    for (const Case& c : cases) {
        // All items carry the same size and time, whatever the file has. The estimated date is
        // read from the file and not from the item: clip.mov gets 13:53:20 from its own time of
        // 1715954000, and vanished.CR3 gets no date although its item has a time. The size does
        // come from the item, so even the five bytes of clip.mov are recorded as 5000.
        const cards::ScannedItem item{root / c.rel, 5000, 1715954602, c.kind};
        const auto f = cards::build_card_file(root, item);
        EXPECT_EQ(f.capturedAt, c.at) << c.rel;
        EXPECT_EQ(f.capturedAtEstimated, c.estimated) << c.rel;
        EXPECT_EQ(f.cameraId, c.camera) << c.rel;
        // The record is final even for a file that is gone, so that file does not stay pending.
        EXPECT_FALSE(f.pending) << c.rel;
        EXPECT_EQ(f.size, 5000u) << c.rel;
    }
    EXPECT_FALSE(cards::read_cached_thumb(root / "vanished.CR3"));
}

// Capture times and camera identities as exiftool reads them from real camera files.
TEST(CardScan, RealCameraFiles) {
    lumra::test::ScopedTmpdir tmp;
    struct Case {
        const char* file;
        std::optional<std::string> at;  // none: dated from the file time
        std::optional<std::string> camera;
    };
    const Case cases[] = {
        {"jpeg/canon_eos_5d_mark_iii_22mp.jpg", "2016-01-12T15:33:28",
         "Canon EOS 5D Mark III #072024000973"},
        {"jpeg/canon_eos_1300d_18mp.jpg", "2019-10-26T16:07:24", "Canon EOS 1300D #223073000724"},
        {"jpeg/nikon_d3100.jpg", "2010-12-02T13:18:23", "NIKON CORPORATION NIKON D3100"},
        {"jpeg/leica_t_orientation8.jpg", "2014-04-24T12:18:42", "LEICA CAMERA AG LEICA T (Typ 701)"},
        {"jpeg/google_pixel.jpg", "2018-07-25T16:34:23", "Google Pixel"},
        {"jpeg/vivo_x90_pro_plus.jpg", "2023-07-09T20:36:33", "vivo X90 Pro+"},
        {"jpeg/nokia_8.3_5g.jpg", "2022-08-14T14:12:31", "HMD Global Nokia 8.3 5G"},
        {"jpeg/no_exif_20mp.jpg", std::nullopt, std::nullopt},
        {"jpeg/other/apple_iphone11pro.heic", "2020-05-04T18:39:11", "Apple iPhone 11 Pro"},
        {"jpeg/other/canon_eos7d_exif.webp", "2010-08-13T21:00:01", "Canon EOS 7D #1070700342"},
        {"jpeg/other/fujifilm_mx2900_ycbcr.tif", "2004-11-10T00:00:31", "FUJIFILM MX-2900ZOOM"},
        {"jpeg/other/png_with_exif_and_gps.png", "2003-12-14T12:01:44", "Canon PowerShot S40"},
        {"jpeg/other/webp_vp8x_picasa.webp", std::nullopt, std::nullopt},
        {"raw/canon_r6_truncated_with_preview.cr3", "2025-09-06T20:24:47",
         "Canon EOS R6 #072021007989"},
        {"raw/canon_eosr_truncated_128k.cr3", "2019-12-05T13:32:49", "Canon EOS R #085023000606"},
        {"raw/stub_canon_m50.cr3", "2018-02-21T12:08:56", "Canon EOS M50 #613040000565"},
        {"raw/stub_canon_350d.cr2", "2005-08-03T18:59:18", "Canon EOS 350D DIGITAL"},
        {"raw/stub_canon_350d.dng", "2005-08-03T18:59:18", "Canon EOS 350D DIGITAL"},
        {"raw/nikon_z9_jpegxl.dng", "2025-08-10T19:02:53", "NIKON CORPORATION NIKON Z 9 #3020326"},
        {"raw/stub_nikon_d70.nef", "2004-06-09T16:02:35", "NIKON CORPORATION NIKON D70"},
        {"raw/nikon_d70s_jpeg_named.nef", "2010-03-01T21:50:21", "NIKON CORPORATION NIKON D70s"},
        {"raw/sony_zv-e10_truncated_100k.arw", "2021-07-24T14:23:06", "SONY ZV-E10"},
        {"raw/sony_a7iii_stub.arw", "2024-09-14T13:54:44", "SONY ILCE-7M3"},
        {"raw/stub_panasonic_lx3.rw2", "2008-08-06T15:21:56", "Panasonic DMC-LX3"},
        {"raw/stub_minolta_a2.mrw", "2004-11-18T23:14:58", "Konica Minolta Camera, Inc. DiMAGE A2"},
        {"raw/leica_m10_truncated_100k.dng", std::nullopt, "Leica Camera AG LEICA M10"},
        {"raw/olympus_header_only_128b.orf", std::nullopt, std::nullopt},
        {"raw/kodak_c330.raw", std::nullopt, std::nullopt},
    };
    const fs::path root = LUMRA_TESTDATA;
    for (const Case& c : cases) {
        const fs::path p = root / c.file;
        const auto kind = cards::classify_media_path(p);
        ASSERT_TRUE(kind) << c.file;
        // The item's time is 0, so an estimated date can only match file_time_capture if it was
        // read from the file.
        const cards::ScannedItem item{p, fs::file_size(p), 0, *kind};
        const auto f = cards::build_card_file(root, item);
        if (c.at) {
            EXPECT_EQ(f.capturedAt, c.at) << c.file;
            EXPECT_FALSE(f.capturedAtEstimated) << c.file;
        } else {
            EXPECT_TRUE(f.capturedAtEstimated) << c.file;
            EXPECT_EQ(f.capturedAt, cards::file_time_capture(p)) << c.file;
        }
        EXPECT_EQ(f.cameraId, c.camera) << c.file;
        EXPECT_EQ(f.folder, fs::path(c.file).parent_path().string()) << c.file;
    }

    // The scan of the whole folder finds every media file and nothing else.
    const auto items = cards::list_card_files(root);
    std::size_t media = 0;
    // Counts with the classifier alone and enters every folder, while list_card_files skips
    // folders such as .Trashes. A media file placed in one of those under the test data would make
    // the two counts differ.
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && cards::classify_media_path(e.path())) ++media;
    EXPECT_EQ(items.size(), media);
    // Without this, an empty test data folder would pass, as 0 equals 0.
    EXPECT_GT(media, 50u);
}

}  // namespace

namespace {

// Builds a WebP file whose EXIF chunk comes after `image_chunk` bytes of image data. RIFF pads
// chunks of odd length to an even one and no pad byte is written here, so `image_chunk` must be
// even, as 200000 and 600000 are.
Bytes webp_with(std::uint32_t image_chunk, const Bytes& tiff) {
    Bytes b;
    auto put_le32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size counts what follows the field itself: 4 bytes for "WEBP", then both chunks
    // with their 8-byte headers.
    put_le32(static_cast<std::uint32_t>(4 + 8 + image_chunk + 8 + tiff.size()));
    b.insert(b.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', ' '});
    put_le32(image_chunk);
    b.resize(b.size() + image_chunk, 0x33);
    b.insert(b.end(), {'E', 'X', 'I', 'F'});
    put_le32(static_cast<std::uint32_t>(tiff.size()));
    b.insert(b.end(), tiff.begin(), tiff.end());
    return b;
}

}  // namespace

// The pre-scan reads as little of a photo's head as settles its EXIF; wherever the EXIF lies,
// the record and the stored thumbnail are those that the whole head gives.
TEST(CardScan, RecordsDoNotDependOnHowMuchOfTheHeadWasRead) {
    TempDir d;
    const Bytes thumb = *lumra::core::image::encode_jpeg(
        *lumra::core::image::make_image(160, 120, 3), 80);
    lumra::test::TiffSpec spec;
    spec.make = "Canon";
    spec.model = "Canon EOS R6";
    spec.body_serial = "0123";
    spec.orientation = 6;
    spec.date_time_original = "2024:05:17 14:03:22";
    spec.thumbnail = thumb;
    const Bytes exif = exif_payload(lumra::test::make_tiff(spec));
    auto app2 = [](std::size_t n) { return Bytes(n, 0x22); };
    struct Case {
        const char* name;
        Bytes file;
        bool dated;
        bool thumbnail;
    };
    // The distances step past successive read limits. In the WebP files the EXIF chunk starts 20
    // bytes after the stated image length: at 200020 it is past 128 KiB but within the longer
    // read, and at 600020 it is past 512 KiB. There it is not fetched separately, as it is for
    // HEIF and TIFF, so the record falls back to the file time.
    const Case cases[] = {
        {"EXIF right after the start", jpeg_with_segments({{0xE1, exif}}, 600 * 1024), true, true},
        {"EXIF across the first 16 KiB",
         jpeg_with_segments({{0xE2, app2(14000)}, {0xE1, exif}}, 600 * 1024), true, true},
        {"EXIF after 30 KB of other segments",
         jpeg_with_segments({{0xE2, app2(30000)}, {0xE1, exif}}, 600 * 1024), true, true},
        {"EXIF after 40 KB of other segments",
         jpeg_with_segments({{0xE2, app2(40000)}, {0xE1, exif}}, 600 * 1024), true, true},
        {"EXIF beyond 128 KiB",
         jpeg_with_segments({{0xE2, app2(60000)}, {0xE2, app2(60000)}, {0xE2, app2(60000)},
                             {0xE1, exif}},
                            600 * 1024),
         true, true},
        {"no EXIF before the image data", jpeg_with_segments({{0xE2, app2(3000)}}, 600 * 1024),
         false, false},
        {"a short file", jpeg_with_segments({{0xE1, exif}}, 0), true, true},
        {"WebP EXIF after 200 KB of image", webp_with(200 * 1000, lumra::test::make_tiff(spec)),
         true, true},
        {"WebP EXIF after 600 KB of image", webp_with(600 * 1000, lumra::test::make_tiff(spec)),
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, as the cases reuse the names x.jpg and x.webp with one file
        // time and read_cached_thumb is asked by path alone.
        lumra::test::ScopedTmpdir tmp;
        // The extension follows from the case's name, so the name of a new WebP case must begin
        // with "WebP".
        const fs::path p = d.path() / (std::string(c.name).starts_with("WebP") ? "x.webp" : "x.jpg");
        write_file(p, c.file);
        lumra::test::set_mtime(p, 1715954000);
        const cards::ScannedItem item{p, c.file.size(), 1715954000, MediaKind::Photo};
        // Has to run before read_cached_thumb below, because building the record is also what
        // stores the thumbnail.
        const auto f = cards::build_card_file(d.path(), item);

        const auto head = cards::read_file_head(p);
        ASSERT_TRUE(head);
        const lumra::core::exif::Exif* meta = head->metadata();
        EXPECT_EQ(meta != nullptr && cards::exif_capture_time(*meta), c.dated);
        EXPECT_EQ(f.capturedAt, c.dated ? cards::exif_capture_time(*meta)
                                        : cards::format_utc_timestamp(1715954000));
        EXPECT_EQ(f.capturedAtEstimated, !c.dated);
        EXPECT_EQ(f.cameraId, meta ? cards::camera_id_from_exif(*meta) : std::nullopt);
        if (c.dated) {
            // The make is "Canon" and the model "Canon EOS R6". The make is not put in front of a
            // model that already begins with it, and the serial number follows after " #".
            EXPECT_EQ(f.cameraId, "Canon EOS R6 #0123");
        }

        const auto whole = cards::embedded_thumbnail(MediaKind::Photo, *head);
        const auto stored = cards::read_cached_thumb(p);
        EXPECT_EQ(stored.has_value(), c.thumbnail);
        // Stops here on a mismatch, while the check before it goes on, so the comparison below
        // runs when both thumbnails are there and is skipped when the case expects none.
        ASSERT_EQ(whole.has_value(), c.thumbnail);
        if (stored && whole) {
            EXPECT_EQ(stored->bytes, whole->bytes);
            EXPECT_EQ(stored->bytes, thumb);
            // The bytes equal those of the source JPEG, so the thumbnail is stored as it was, not
            // turned, and the orientation has to be kept beside it for whoever shows it.
            EXPECT_EQ(stored->orientation, 6u);
        }
    }
}
