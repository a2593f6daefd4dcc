/*
 * Holds the streaming scan cache reader to the results of a second reader built here on a parsed
 * JSON tree. The in-memory tests feed one text to both and compare the outcomes as plain text, so
 * refusals, keys and values are checked together. Their inputs are made by editing one template
 * entry, which ties them to its exact spelling. The fixture tests go through real files instead:
 * entries are loaded and filled under the cache's mutex, the lock is released, and only then is
 * the cache saved.
 */
#include "cards/scan_cache_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cards/scan_cache.h"
#include "core/files.h"
#include "scoped_env.h"
#include "support/test_dirs.h"

using lumra::test::file_text;

namespace {

namespace fs = std::filesystem;
using namespace lumra::cards;
namespace json = lumra::core::json;

// What reading a cache file through a parsed JSON tree and the records' readers gives: the
// meaning the streaming reader must keep.
std::optional<ScanEntries> read_through_tree(std::string_view text) {
    // With exceptions off, malformed text comes back as a discarded value instead of a throw, so a
    // syntax error and a top level that is not an object end in the same nullopt.
    const auto v = json::Value::parse(text, nullptr, false);
    if (v.is_discarded() || !v.is_object()) return std::nullopt;
    ScanEntries entries;
    for (const auto& [key, value] : v.items()) {
        auto entry = json::read_as<ScanEntry>(value);
        // One unreadable record refuses the whole text. A repeated key has already been reduced to
        // its last value by the parse, so {"k":7,"k":<good entry>} never shows the 7 here.
        if (!entry) return std::nullopt;
        entries.insert_or_assign(key, std::move(*entry));
    }
    return entries;
}

// Entries as one comparable text, in key order.
std::string listing(const std::optional<ScanEntries>& entries) {
    // This word cannot be mistaken for a real listing: an empty cache gives an empty string, and a
    // listing with entries has a "=" and a line end for each.
    if (!entries) return "unusable";
    std::map<std::string, const ScanEntry*> sorted;
    for (const auto& [k, e] : *entries) sorted.emplace(k, &e);
    std::string out;
    for (const auto& [k, e] : sorted) out += json::to_json(k) + "=" + json::to_json(*e) + "\n";
    return out;
}

// The spelling, member order and lack of spaces matter, since the cases find the pieces they
// change by exact text. The order is also the one the array form below follows.
const std::string kFile =
    R"({"path":"/c/a.jpg","name":"a.jpg","size":1,"capturedAt":"2024-05-17T14:03:22",)"
    R"("capturedAtEstimated":false,"cameraId":"X1","kind":"photo","pairKey":"A","folder":"",)"
    R"("pending":false})";
const std::string kEntry = R"({"size":1,"modified":2,"file":)" + kFile + "}";

// Replaces the first match only. In kEntry the text "size":1, occurs twice, in the entry and again
// in its file record, so the number cases change the entry's own size and leave the record's
// alone. A text without a match comes back unchanged, so after a change to the templates each
// pattern used in the cases must still occur in them.
std::string with(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Every case is read both ways and must give the same entries or the same refusal; `usable`
// says which, so a case that both readers get wrong the same way still fails.
TEST(ScanCacheReader, ReadsAsTheRecordsReadersDo) {
    // The same record as an array, its ten values in kFile's member order: null stands for the
    // absent capturedAt and cameraId, and "raw" for the kind.
    const std::string array_file =
        R"(["/c/a.jpg","a.jpg",1,null,true,null,"raw","A","",false])";
    // Texts holding NUL bytes are built with an explicit length, because a plain literal would end
    // at the first one: the 6 covers "{} ", two NULs and the x. The number cases sit on both sides
    // of the u64 limit: 18446744073709551615 fits, one more does not, and 1e19 is still below it.
    // In the last case the second "file" has only a path and the full record moves to the unknown
    // member "x", so the entry is refused unless members leak over from the first "file".
    const struct {
        const char* name;
        std::string text;
        bool usable;
    } cases[] = {
        {"one entry", R"({"/c/a.jpg":)" + kEntry + "}", true},
        {"white space everywhere", " \n{ \"k\" :\t" + with(kEntry, ":1,", " : 1 , ") + " }\r\n", true},
        {"byte order mark", "\xEF\xBB\xBF{}", true},
        {"half a byte order mark", "\xEF\xBB{}", false},
        {"empty", "", false},
        {"only white space", "  \n", false},
        {"not an object", "[]", false},
        {"text after the object", "{} x", false},
        {"two objects", "{}{}", false},
        {"NUL bytes after the object end the text", std::string("{} \0\0x", 6), true},
        {"a NUL byte where a value should be", std::string("{\"k\":\0}", 7), false},
        {"cut short", R"({"k":)" + kEntry.substr(0, 40), false},
        {"missing comma", R"({"a":)" + kEntry + R"( "b":)" + kEntry + "}", false},
        {"trailing comma", R"({"a":)" + kEntry + ",}", false},
        // Members
        {"optional members missing", R"({"k":)" + with(with(kEntry, R"("cameraId":"X1",)", ""),
                                                       R"("capturedAt":"2024-05-17T14:03:22",)", "") + "}", true},
        {"optional members null", R"({"k":)" + with(kEntry, R"("X1")", "null") + "}", true},
        {"required member null", R"({"k":)" + with(kEntry, R"("a.jpg")", "null") + "}", false},
        {"required member missing", R"({"k":)" + with(kEntry, R"("pending":false)", R"("x":1)") + "}", false},
        {"unknown members of every kind",
         R"({"k":)" + with(kEntry, R"("size":1,)", R"("size":1,"u":{"a":[1,{"b":null}],"c":[]},"v":[[],{}],"w":-1.5e3,"x":"\u00e9",)") + "}",
         true},
        {"a deep unknown member", R"({"k":)" + with(kEntry, R"("size":1,)", R"("u":)" + std::string(5000, '[') + std::string(5000, ']') + R"(,"size":1,)") + "}", true},
        {"a deep unknown member left open", R"({"k":)" + with(kEntry, R"("size":1,)", R"("u":)" + std::string(5000, '[') + R"(,"size":1,)") + "}", false},
        {"kind with a capital", R"({"k":)" + with(kEntry, "photo", "Photo") + "}", false},
        {"kind as a number", R"({"k":)" + with(kEntry, R"("photo")", "0") + "}", false},
        {"an entry that is a number", R"({"a":)" + kEntry + R"(,"b":7})", false},
        // Numbers
        {"size as text", R"({"k":)" + with(kEntry, R"("size":1,)", R"("size":"1",)") + "}", false},
        {"negative size", R"({"k":)" + with(kEntry, R"("size":1,)", R"("size":-1,)") + "}", false},
        {"minus zero", R"({"k":)" + with(kEntry, R"("size":1,)", R"("size":-0,)") + "}", true},
        {"whole floating forms", R"({"k":)" + with(with(kEntry, R"("size":1,)", R"("size":1.0,)"), R"("modified":2)", R"("modified":2e3)") + "}", true},
        {"a fraction", R"({"k":)" + with(kEntry, R"("size":1,)", R"("size":1.5,)") + "}", false},
        {"the largest u64", R"({"k":)" + with(kEntry, R"("size":1,)", R"("size":18446744073709551615,)") + "}", true},
        {"one past u64", R"({"k":)" + with(kEntry, R"("size":1,)", R"("size":18446744073709551616,)") + "}", false},
        {"1e19 is whole and in range", R"({"k":)" + with(kEntry, R"("size":1,)", R"("size":1e19,)") + "}", true},
        {"an underflowing exponent is zero", R"({"k":)" + with(kEntry, R"("size":1,)", R"("size":1e-400,)") + "}", true},
        {"an overflowing exponent", R"({"k":)" + with(kEntry, R"("size":1,)", R"("size":1e400,)") + "}", false},
        {"a leading zero", R"({"k":)" + with(kEntry, R"("size":1,)", R"("size":01,)") + "}", false},
        {"a bare minus", R"({"k":)" + with(kEntry, R"("size":1,)", R"("size":-,)") + "}", false},
        {"a plus sign", R"({"k":)" + with(kEntry, R"("size":1,)", R"("size":+1,)") + "}", false},
        {"a dot without digits", R"({"k":)" + with(kEntry, R"("size":1,)", R"("size":1.,)") + "}", false},
        // Texts
        {"escapes", R"({"k\"\\\/\b\f\n\r\t\u0000\u00e9\ud83d\ude00":)" + kEntry + "}", true},
        {"a lone high surrogate", R"({"\ud83d":)" + kEntry + "}", false},
        {"a lone low surrogate", R"({"\ude00":)" + kEntry + "}", false},
        {"a bad escape", R"({"\x":)" + kEntry + "}", false},
        {"a raw control character", "{\"a\tb\":" + kEntry + "}", false},
        {"UTF-8 of every length", "{\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\":" + kEntry + "}", true},
        {"an ill-formed byte", "{\"\xFF\":" + kEntry + "}", false},
        {"an overlong form", "{\"\xC0\xAF\":" + kEntry + "}", false},
        {"an encoded surrogate", "{\"\xED\xA0\x80\":" + kEntry + "}", false},
        {"past U+10FFFF", "{\"\xF4\x90\x80\x80\":" + kEntry + "}", false},
        {"a cut sequence", "{\"\xE2\x82\":" + kEntry + "}", false},
        // Array forms
        {"array forms", R"({"k":[5,6,)" + array_file + "]}", true},
        {"array form with a missing value", R"({"k":[5,6]})", false},
        {"array form with an extra value", R"({"k":[5,6,)" + array_file + ",1]}", false},
        {"record array form too short", R"({"k":[5,6,["/c/a.jpg","a.jpg",1]]})", false},
        // Repeated keys count with their last value.
        {"a repeated entry keeps the last", R"({"k":)" + kEntry + R"(,"k":)" + with(kEntry, R"("size":1,)", R"("size":9,)") + "}", true},
        {"a bad entry replaced by a good one", R"({"k":7,"k":)" + kEntry + "}", true},
        {"a good entry replaced by a bad one", R"({"k":)" + kEntry + R"(,"k":7})", false},
        {"a repeated member keeps the last", R"({"k":)" + with(kEntry, R"("size":1,)", R"("size":"x","size":3,)") + "}", true},
        {"a good member replaced by a bad one", R"({"k":)" + with(kEntry, R"("size":1,)", R"("size":3,"size":"x",)") + "}", false},
        {"a repeated record is replaced whole",
         R"({"k":)" + with(kEntry, R"("file":)", R"("file":)" + kFile + R"(,"file":)") + "}", true},
        {"a repeated record does not inherit",
         R"({"k":)" + with(kEntry, R"("file":)", R"("file":)" + kFile + R"(,"file":{"path":"p"},"x":)") + "}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tree = read_through_tree(c.text);
        const auto streamed = parse_scan_cache(c.text);
        // Only the tree reader is checked against `usable` directly. The streaming reader is bound
        // to it by the next comparison, because a refusal lists differently from any set of
        // entries.
        EXPECT_EQ(tree.has_value(), c.usable);
        EXPECT_EQ(listing(streamed), listing(tree));
    }
}

// The reader skips plain text several bytes at a time: whatever must stop it (a control
// character, an escape, a byte past ASCII, good or ill-formed) is seen at every offset in a
// long text, and so is each byte just short of or past the plain range.
TEST(ScanCacheReader, SeesEveryStoppingByteAtEveryOffsetOfALongText) {
    // The last six are neighbours that must not stop the skip: 0x7f is the last ASCII byte, the
    // space follows the control characters, "!" and "#" stand around the quote, and "[" and "]"
    // around the backslash. The two escapes are JSON escapes, so the text holds a backslash there
    // and not the character itself.
    const std::string stops[] = {"\t", "\x1f", "\\n", "\\u00e9", "\xC3\xA9", "\xFF", "\xC0\xAF",
                                 "\x7f", " ", "!", "#", "[", "]"};
    for (const std::string& stop : stops) {
        // With 24 offsets the byte falls on each position of a 2, 4 or 8 byte step several times,
        // and at least one plain byte always follows it.
        for (std::size_t at = 0; at < 24; ++at) {
            const std::string key = std::string(at, 'a') + stop + std::string(24 - at, 'b');
            // Going through unsigned char prints 0xFF as 255 and not as a negative number. Only
            // the first byte is shown, so both escapes appear as 92.
            SCOPED_TRACE(testing::Message() << "byte " << static_cast<int>(static_cast<unsigned char>(stop[0]))
                                            << " at " << at);
            const std::string text = "{\"" + key + "\":" + kEntry + "}";
            // No expected outcome is written down here: some stops make the text unusable and
            // others do not, and the tree reader decides which.
            EXPECT_EQ(listing(parse_scan_cache(text)), listing(read_through_tree(text)));
        }
    }
}

// Gives each test a fresh directory and points TMPDIR at it, so that files placed by that variable
// do not carry over from one test to the next.
class ScanCacheFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = lumra::test::fresh_test_dir("scan-cache");
        tmpdir_.emplace("TMPDIR", dir_.c_str());
    }
    void TearDown() override {
        // The variable's guard ends before the directory goes, so TMPDIR is not left naming a
        // removed directory.
        tmpdir_.reset();
        fs::remove_all(dir_);
    }

    fs::path dir_;
    // Optional because its value is known only once SetUp has made dir_, and because TearDown has
    // to end it at a chosen moment.
    std::optional<lumra::test::ScopedEnv> tmpdir_;
};

// What the writer saves is read back to the same entries, and saving them again gives the
// same bytes. The file is larger than the reader's chunk, with escapes and multi-byte
// characters at every offset, so that some straddle the chunks' edges.
TEST_F(ScanCacheFile, ReadsWhatTheWriterWroteAcrossChunkEdges) {
    // The test never creates this directory; the path only says which card's cache is meant.
    const fs::path root = "/media/card";
    ScanCache first;
    {
        // The lock covers the load and every use of the reference it returns. The block ends it
        // before save_scan_cache, which is called without the lock.
        std::lock_guard lock(first.mutex);
        auto& entries = load_scan_cache(first, root);
        for (int i = 0; i < 1500; ++i) {
            CardFile f;
            // Zero to six leading x's shift the bytes after them, so the escapes and multi-byte
            // characters do not keep one alignment. The number appended later keeps paths distinct
            // when the prefix repeats, as for 0 and 7.
            const std::string odd = std::string(static_cast<std::size_t>(i % 7), 'x') +
                                    "\xC3\xA9\"\\\x01\xF0\x9F\x98\x80\t\xE2\x82\xAC";
            f.path = "/media/card/DCIM/" + odd + std::to_string(i) + ".CR3";
            f.name = odd + std::to_string(i) + ".CR3";
            // Every third size is the largest u64, which has 20 digits; the others are small.
            f.size = i % 3 == 0 ? std::numeric_limits<std::uint64_t>::max() : std::uint64_t(i);
            // The periods 2, 3, 5 and 7 share no factor, so each mix of absent texts, kind and
            // prefix length comes up within 210 entries. Entry 1, for example, has neither
            // capturedAt nor cameraId.
            if (i % 2 == 0) f.capturedAt = "2024-05-17T14:03:22";
            f.capturedAtEstimated = i % 2 != 0;
            if (i % 5 == 0) f.cameraId = "Canon EOS R6 #072021007989";
            f.kind = static_cast<MediaKind>(i % 3);
            f.pairKey = std::to_string(i);
            f.folder = "DCIM";
            entries[f.path] = ScanEntry{f.size, static_cast<std::uint64_t>(i) * 1000, f};
        }
    }
    save_scan_cache(first, root);
    const auto path = *scan_cache_path(root);
    const std::string saved = file_text(path);
    // Guards the point of the test: more than 196608 bytes means that at least three 64 KiB edges
    // fall inside the file. Fewer or shorter entries could pass the rest without crossing one.
    ASSERT_GT(saved.size(), 3u * 64 * 1024);

    // A new cache holds nothing in memory, so its entries have to come from the file.
    ScanCache second;  // as after a restart
    {
        std::lock_guard lock(second.mutex);
        const auto& entries = load_scan_cache(second, root);
        ASSERT_EQ(entries.size(), 1500u);
        std::lock_guard lock1(first.mutex);
        // The first cache was loaded for one root only, so its first volume is the one wanted.
        EXPECT_EQ(listing(entries), listing(first.volumes.begin()->second));
        EXPECT_EQ(listing(entries), listing(read_through_tree(saved)));
    }
    // Without the removal, a save that wrote nothing would leave the old file in place and the
    // comparisons below would still pass.
    fs::remove(path);
    save_scan_cache(second, root);
    // The map's order is its own, so the bytes are compared entry by entry.
    EXPECT_EQ(listing(parse_scan_cache(file_text(path))), listing(parse_scan_cache(saved)));
    // Order does not change the total length, so equal sizes also catch a value written in another
    // form that reads back the same.
    EXPECT_EQ(file_text(path).size(), saved.size());
}

// What stands where the cache file should be decides nothing: the cache is empty, the scan
// goes on, and nothing waits on a FIFO.
TEST_F(ScanCacheFile, SomethingElseInThePlaceOfTheFileIsAnEmptyCache) {
    const fs::path root = "/media/card";
    const auto path = *scan_cache_path(root);
    // mkfifo does not create missing parent directories.
    fs::create_directories(path.parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    ScanCache cache;
    std::lock_guard lock(cache.mutex);
    // A plain blocking open of a FIFO for reading waits for a writer, and none ever comes here, so
    // a reader that did this would hang the test instead of failing it.
    EXPECT_TRUE(load_scan_cache(cache, root).empty());
}

}  // namespace
