/*
 * Pins down the text forms of the card records and the scan cache built on them. Records are
 * written to JSON and compared character by character, then read back from good and bad text with
 * the exact error expected. Timestamps, file extensions and path hashes are checked against tables
 * of known answers. The cache tests join these pieces: the hash of a card's root names the file,
 * and its content is a map from path to ScanEntry. They run with TMPDIR set to a directory of
 * their own and go through load, change, save and a load by a new ScanCache.
 */
#include "cards/records.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "cards/media_kinds.h"
#include "cards/scan_cache.h"
#include "core/siphash.h"
#include "scoped_env.h"
#include "test_dirs.h"

using lumra::test::file_text;

namespace {

namespace fs = std::filesystem;
using namespace lumra::cards;
namespace json = lumra::core::json;

// A record with both optional fields filled and capturedAtEstimated set against its default of
// true. The writer, round-trip and cache tests share it, so a value changed here has to be changed
// in the expected CardFile text too.
CardFile sample_file() {
    CardFile f;
    f.path = "/media/card/DCIM/100CANON/IMG_0042.CR3";
    f.name = "IMG_0042.CR3";
    f.size = 31457280;
    f.capturedAt = "2024-05-17T14:03:22";
    f.capturedAtEstimated = false;
    f.cameraId = "Canon EOS R6 #072021007989";
    f.kind = MediaKind::Raw;
    f.pairKey = "IMG_0042";
    f.folder = "DCIM/100CANON";
    f.pending = false;
    return f;
}

TEST(CardRecords, WritersGiveCompactJsonInDeclaredOrder) {
    // Fields not set here keep their defaults, and the expected texts below show them: size 0,
    // kind photo, an estimated date, an empty folder and not pending.
    CardFile undated;
    undated.path = "/c/a.jpg";
    undated.name = "a.jpg";
    undated.pairKey = "A";
    // The values are given by position, so reordering the members of CardVolume would shift them.
    // 5000000000 bytes is above the 32-bit limit of 4294967295 and would come out wrong if
    // narrowed.
    CardVolume volume{"1A2B-3C4D", "EOS_DIGITAL", "/media/card", 120, 118, 2, 5000000000,
                      "2024-05-17T09:00:00", std::nullopt, true};
    ScanUpdate update{"/media/card", {undated}, 1, 238};
    // The comparison is on whole strings, so a changed key order, an added space or an empty
    // optional left out instead of written as null fails a row. In CopyProgress,
    // 18446744073709551615 is 2^64 - 1, the largest 64-bit count; passed through a double it would
    // lose its last digits.
    const struct {
        const char* name;
        std::string json;
        const char* golden;
    } cases[] = {
        {"CardFile", json::to_json(sample_file()),
         R"({"path":"/media/card/DCIM/100CANON/IMG_0042.CR3","name":"IMG_0042.CR3","size":31457280,)"
         R"("capturedAt":"2024-05-17T14:03:22","capturedAtEstimated":false,)"
         R"("cameraId":"Canon EOS R6 #072021007989","kind":"raw","pairKey":"IMG_0042",)"
         R"("folder":"DCIM/100CANON","pending":false})"},
        // No EXIF date and no file time: null, and estimated.
        {"undated CardFile", json::to_json(undated),
         R"({"path":"/c/a.jpg","name":"a.jpg","size":0,"capturedAt":null,)"
         R"("capturedAtEstimated":true,"cameraId":null,"kind":"photo","pairKey":"A",)"
         R"("folder":"","pending":false})"},
        {"CardVolume", json::to_json(volume),
         R"({"volumeId":"1A2B-3C4D","name":"EOS_DIGITAL","path":"/media/card","photos":120,)"
         R"("raws":118,"videos":2,"bytes":5000000000,"firstShot":"2024-05-17T09:00:00",)"
         R"("lastShot":null,"removable":true})"},
        {"ScanEntry", json::to_json(ScanEntry{12, 0, undated}),
         R"({"size":12,"modified":0,"file":{"path":"/c/a.jpg","name":"a.jpg","size":0,)"
         R"("capturedAt":null,"capturedAtEstimated":true,"cameraId":null,"kind":"photo",)"
         R"("pairKey":"A","folder":"","pending":false}})"},
        {"ScanUpdate", json::to_json(update),
         R"({"volume":"/media/card","files":[{"path":"/c/a.jpg","name":"a.jpg","size":0,)"
         R"("capturedAt":null,"capturedAtEstimated":true,"cameraId":null,"kind":"photo",)"
         R"("pairKey":"A","folder":"","pending":false}],"done":1,"total":238})"},
        {"CopiedFile", json::to_json(CopiedFile{"/c/a.jpg", "/p/a (1).jpg", "a (1).jpg", 7}),
         R"({"source":"/c/a.jpg","dest":"/p/a (1).jpg","name":"a (1).jpg","size":7})"},
        {"CopyProgress", json::to_json(CopyProgress{1, 2, 3, 18446744073709551615ULL}),
         R"({"done":1,"total":2,"bytesDone":3,"bytesTotal":18446744073709551615})"},
        {"JpegProgress made", json::to_json(JpegProgress{1, 5, "/p/a.nef", std::nullopt}),
         R"({"done":1,"total":5,"source":"/p/a.nef","error":null})"},
        {"JpegProgress failed", json::to_json(JpegProgress{2, 5, "/p/b.nef", "Couldn't save /p/b.jpg: x"}),
         R"({"done":2,"total":5,"source":"/p/b.nef","error":"Couldn't save /p/b.jpg: x"})"},
        {"CardRemoved", json::to_json(CardRemoved{"1A2B-3C4D"}), R"({"volumeId":"1A2B-3C4D"})"},
        {"CardImage", json::to_json(CardImage{"data:image/jpeg;base64,/9j/", 6}),
         R"({"dataUrl":"data:image/jpeg;base64,/9j/","orientation":6})"},
        {"album previews with a gap",
         json::to_json(std::vector<std::optional<AlbumPreviewPaths>>{
             AlbumPreviewPaths{"/d.jpg", "/t.jpg"}, std::nullopt}),
         R"([{"display":"/d.jpg","thumb":"/t.jpg"},null])"},
        {"CachedAlbumImage", json::to_json(CachedAlbumImage{"k1", "/c/k1.jpg", true}),
         R"({"storage_key":"k1","path":"/c/k1.jpg","reused":true})"},
        {"video kind", json::to_json(MediaKind::Video), R"("video")"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.json, c.golden) << c.name;
}

TEST(CardRecords, ReadersAcceptTheCacheFormsAndRefuseOthers) {
    const std::string file =
        R"({"path":"/c/a.jpg","name":"a.jpg","size":1,"capturedAtEstimated":true,)"
        R"("kind":"photo","pairKey":"A","folder":"","pending":false,"extra":[1,2]})";
    // Missing capturedAt and cameraId give none; unknown keys are skipped.
    auto f = json::parse_as<CardFile>(file);
    ASSERT_TRUE(f) << f.error();
    EXPECT_FALSE(f->capturedAt);
    EXPECT_FALSE(f->cameraId);
    // A record round-trips through its own JSON.
    auto back = json::parse_as<CardFile>(json::to_json(sample_file()));
    ASSERT_TRUE(back);
    // Comparing the two as JSON covers the written fields in one go, without naming them one by
    // one.
    EXPECT_EQ(json::to_json(*back), json::to_json(sample_file()));

    // The refused rows each have one fault in mind, and the whole error text is compared. Where
    // size is wrong, file is an empty object that would fail as well, yet the error expected is
    // the one about size, which comes first in the text.
    const struct {
        const char* name;
        const char* text;
        const char* error;  // nullptr: accepted
    } entries[] = {
        {"complete", R"({"size":1,"modified":2,"file":)" R"({"path":"p","name":"n","size":1,"capturedAt":null,"capturedAtEstimated":true,"cameraId":null,"kind":"raw","pairKey":"N","folder":"","pending":false}})", nullptr},
        {"kind with a capital", R"({"size":1,"modified":2,"file":{"path":"p","name":"n","size":1,"capturedAtEstimated":true,"kind":"Photo","pairKey":"N","folder":"","pending":false}})",
         "unknown variant `Photo`, expected one of `photo`, `raw`, `video`"},
        {"missing modified", R"({"size":1,"file":{"path":"p","name":"n","size":1,"capturedAtEstimated":true,"kind":"raw","pairKey":"N","folder":"","pending":false}})",
         "missing field `modified`"},
        {"missing pending", R"({"size":1,"modified":2,"file":{"path":"p","name":"n","size":1,"capturedAtEstimated":true,"kind":"raw","pairKey":"N","folder":""}})",
         "missing field `pending`"},
        {"size as text", R"({"size":"1","modified":2,"file":{}})",
         "invalid type: string \"1\", expected u64"},
        {"negative size", R"({"size":-1,"modified":2,"file":{}})", "invalid value: integer `-1`, expected u64"},
        {"kind as number", R"({"size":1,"modified":2,"file":{"path":"p","name":"n","size":1,"capturedAtEstimated":true,"kind":0,"pairKey":"N","folder":"","pending":false}})",
         "invalid type: integer `0`, expected a string"},
    };
    for (const auto& c : entries) {
        SCOPED_TRACE(c.name);
        auto e = json::parse_as<ScanEntry>(c.text);
        if (c.error == nullptr) {
            EXPECT_TRUE(e) << e.error();
        } else {
            ASSERT_FALSE(e);
            EXPECT_EQ(e.error(), c.error);
        }
    }
}

TEST(CardRecords, TimeStampText) {
    // 1715954602 is 19860 whole days and 50602 seconds; the days lead to 2024-05-17 and the rest
    // is 14 h 3 min 22 s. For -1, flooring gives day -1 and second 86399, which is 23:59:59, while
    // truncation would give day 0 and a negative time. The last two rows are the first and last
    // seconds that fit a four-digit year.
    const struct {
        std::int64_t seconds;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00"},
        {1715954602, "2024-05-17T14:03:22"},
        {951782400, "2000-02-29T00:00:00"},   // leap day of a century leap year
        {4107542399, "2100-02-28T23:59:59"},  // 2100 is not a leap year
        {-1, "1969-12-31T23:59:59"},          // flooring division before 1970
        {-62167219200, "0000-01-01T00:00:00"},
        {253402300799, "9999-12-31T23:59:59"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_utc_timestamp(c.seconds), c.text) << c.seconds;
        // Four digits for the year, two for each of the five other parts and five separators make
        // 19 characters, with no zone mark at the end.
        EXPECT_EQ(std::string(c.text).size(), 19u);
    }
}

TEST(MediaKinds, ExtensionSet) {
    // Only the text after the last dot counts, so archive.tar.gz is looked up as gz. The match is
    // on the whole extension: jpgx and jp are both refused although they resemble jpg.
    const struct {
        const char* path;
        std::optional<MediaKind> kind;
    } cases[] = {
        {"/c/IMG_0001.JPG", MediaKind::Photo}, {"a.Jpeg", MediaKind::Photo},
        {"b.HEIC", MediaKind::Photo},          {"c.cr3", MediaKind::Raw},
        {"D.NEF", MediaKind::Raw},             {"e.3fr", MediaKind::Raw},
        {"CLIP0001.MP4", MediaKind::Video},    {"x.webm", MediaKind::Video},
        {"notes.txt", std::nullopt},           {"archive.tar.gz", std::nullopt},
        {"README", std::nullopt},              {"photo.", std::nullopt},
        {".profile", std::nullopt},            {"IMG_0001.XMP", std::nullopt},
        {"a.jpgx", std::nullopt},              {"a.jp", std::nullopt},
        // Only ASCII letters are lowered: a non-ASCII letter keeps the text out of the set.
        {"a.JPÉ", std::nullopt},               {"a.\xFF\xFEg", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto ext = lower_extension(c.path);
        // Two cases lead to no kind here: a name without an extension, and an extension that is
        // not in the set.
        const auto kind = ext ? extension_kind(*ext) : std::nullopt;
        EXPECT_EQ(kind, c.kind);
        // The yes-or-no test and the kind lookup have to agree on each name, so an extension added
        // to one and not the other shows up here.
        EXPECT_EQ(ext && is_media_extension(*ext), c.kind.has_value());
    }
    EXPECT_EQ(lower_extension("a.JPÉ"), "jpÉ");
    // A closing dot gives an empty extension, which differs from none at all. The dot that starts
    // .profile and the dots of ".." do not begin an extension.
    EXPECT_EQ(lower_extension("photo."), "");
    EXPECT_FALSE(lower_extension(".profile"));
    EXPECT_FALSE(lower_extension("/c/.."));
}

TEST(ScanCache, PathHashVectors) {
    // Known answers, computed independently from the component bytes and their total length
    // as 8 little-endian bytes.
    EXPECT_EQ(lumra::core::hex16(path_hash64("/media/card")), "9bb90d8dde4b07ee");
    // Spellings that differ by a closing slash, a doubled slash or a "." component have to hash
    // alike. The hash names the cache file, so otherwise one card could end up with several
    // caches.
    EXPECT_EQ(path_hash64("/media/card"), path_hash64("/media/card/"));
    EXPECT_EQ(path_hash64("/media/card"), path_hash64("/media//card/."));
    EXPECT_EQ(path_hash64("/media/card"), path_hash64("/media/./card"));
    EXPECT_NE(path_hash64("/media/card"), path_hash64("/media/card2"));
    // A ".." component is hashed as it stands and not resolved.
    EXPECT_NE(path_hash64("/media/card"), path_hash64("/media/card/.."));
}

// Gives each test an empty temporary directory through TMPDIR, so the cache files land there and
// tests can't see one another's.
class ScanCacheFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/lumra-scan-cache-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // This has to come after mkdtemp, since the variable takes the name that call filled in.
        tmpdir_.emplace("TMPDIR", dir_.c_str());
    }
    void TearDown() override {
        tmpdir_.reset();
        fs::remove_all(dir_);
    }
    // Replaces the whole file. An ofstream creates no folders, so the parent has to exist already.
    void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

    fs::path dir_;
    // Optional because the override can't be built until SetUp knows the directory.
    std::optional<lumra::test::ScopedEnv> tmpdir_;
};

TEST_F(ScanCacheFiles, NameIsTheRootHashInTheThumbnailFolder) {
    const auto p = scan_cache_path("/media/card/");
    ASSERT_TRUE(p);
    // The name starts with the same 16 digits that the hash test expects for /media/card, here
    // reached from a spelling with a closing slash.
    EXPECT_EQ(p->filename(), "9bb90d8dde4b07ee.scan.json");
    EXPECT_EQ(p->parent_path().filename(), "lumra-card-thumbs");
    EXPECT_EQ(scan_cache_path("/media/card"), p);
}

TEST_F(ScanCacheFiles, SaveThenLoadInAFreshProcessState) {
    const fs::path root = "/media/card";
    ScanCache first;
    {
        // The lock is held for as long as the entries are used, because load_scan_cache returns a
        // reference into the cache. The block ends before save_scan_cache, which is called here
        // without the lock.
        std::lock_guard lock(first.mutex);
        auto& entries = load_scan_cache(first, root);
        EXPECT_TRUE(entries.empty());
        // Writes into the cache itself through that reference, which is how the entry gets into
        // the saved file.
        entries[sample_file().path] = ScanEntry{31457280, 1715954602, sample_file()};
    }
    save_scan_cache(first, root);
    const auto path = *scan_cache_path(root);
    EXPECT_TRUE(fs::exists(path));
    // replace_extension swaps just the final ".json", so for process 1234 the name looked for is
    // 9bb90d8dde4b07ee.scan.tmp1234. Neither this nor a .part file may remain once the save is
    // done.
    EXPECT_FALSE(fs::exists(fs::path(path).replace_extension("tmp" + std::to_string(::getpid()))));
    for (const auto& e : fs::directory_iterator(fs::path(path).parent_path()))
        EXPECT_FALSE(e.path().filename().string().ends_with(".part")) << e.path();

    ScanCache second;  // as after a restart
    // Held to the end of the test, since both loads below need it and no save follows.
    std::lock_guard lock(second.mutex);
    const auto& entries = load_scan_cache(second, "/media/card");
    ASSERT_EQ(entries.size(), 1u);
    const auto& e = entries.at(sample_file().path);
    EXPECT_EQ(e.modified, 1715954602u);
    EXPECT_EQ(json::to_json(e.file), json::to_json(sample_file()));
    // The file is read once per root: a later change on disk is not seen.
    write(path, "{}");
    // Reading the file again would give 0 entries, because it now holds an empty object.
    EXPECT_EQ(load_scan_cache(second, "/media/card").size(), 1u);
}

TEST_F(ScanCacheFiles, UnusableFilesCountAsEmptyAndAreReplacedAtTheNextSave) {
    // Leaves out capturedAt and cameraId, which a reader accepts as absent, so this entry counts
    // as good.
    const std::string good_entry =
        R"({"size":1,"modified":0,"file":{"path":"/media/card/a.jpg","name":"a.jpg","size":1,)"
        R"("capturedAtEstimated":true,"kind":"photo","pairKey":"A","folder":"","pending":false}})";
    // entries is the count expected twice: in memory after the load, and in the file after the
    // save. The last row holds one good and one bad entry and expects 0, not 1, as a file is taken
    // whole or not at all. Its replace works on a copy, so good_entry itself stays valid.
    const struct {
        const char* name;
        std::string text;
        std::size_t entries;
    } cases[] = {
        {"empty object", "{}", 0},
        {"one good entry", R"({"/media/card/a.jpg":)" + good_entry + "}", 1},
        {"empty file", "", 0},
        {"invalid JSON", "{\"a\":", 0},
        {"an array", "[]", 0},
        {"a kind with a capital spoils the whole file",
         R"({"/media/card/a.jpg":)" + good_entry + R"(,"/media/card/b.jpg":)" +
             std::string(good_entry).replace(good_entry.find("photo"), 5, "Photo") + "}",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = "/media/card";
        const auto path = *scan_cache_path(root);
        write(path, c.text);
        // A new cache for each case, because one that has already loaded this root would not look
        // at the new text.
        ScanCache cache;
        {
            std::lock_guard lock(cache.mutex);
            EXPECT_EQ(load_scan_cache(cache, root).size(), c.entries);
        }
        save_scan_cache(cache, root);
        // The last argument turns parse exceptions off: bad text then gives a value that is no
        // object, and the next line reports it.
        const auto saved = json::Value::parse(file_text(path), nullptr, false);
        ASSERT_TRUE(saved.is_object());
        // Nothing was added after the load, so the save has to write even an empty cache. That is
        // how an unreadable file turns into a valid empty object.
        EXPECT_EQ(saved.size(), c.entries);
    }
    // A folder where the cache file should be: nothing is loaded and saving fails silently.
    const auto path = *scan_cache_path("/media/other");
    // Creates a directory at the cache file's own path, not just its parent.
    fs::create_directories(path);
    ScanCache cache;
    {
        std::lock_guard lock(cache.mutex);
        // Adds an entry so that the save has something to write when it meets the directory.
        load_scan_cache(cache, "/media/other")["k"] = ScanEntry{};
    }
    save_scan_cache(cache, "/media/other");
    EXPECT_TRUE(fs::is_directory(path));
}

}  // namespace
