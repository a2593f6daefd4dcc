#include "cards/scan_cache_reader.h"
#include "cards/scan_table.h"
#include <fcntl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "cards/card_fixtures.h"
#include "cards/scan.h"
#include "core/files.h"
#include "core/json.h"

namespace {

namespace fs = std::filesystem;
namespace cards = lumra::cards;
namespace json = lumra::core::json;
using cards::CardFile;
using cards::MediaKind;
using cards::ScanEntry;
using cards::ScanTable;

CardFile record(const std::string& path, const std::string& name, const std::string& pair,
                const std::string& folder) {
    CardFile f;
    f.path = path;
    f.name = name;
    f.size = path.size();
    f.capturedAt = "2024-05-17T14:03:22";
    f.capturedAtEstimated = false;
    f.cameraId = "Canon EOS R5";
    f.kind = MediaKind::Raw;
    f.pairKey = pair;
    f.folder = folder;
    return f;
}

// The table against a plain map fed the same stores: the same entry under every key, none
// under keys never stored, and the keys in the order they were first stored.
void expect_same(const ScanTable& table, const std::map<std::string, ScanEntry>& model,
                 const std::vector<std::string>& first_order) {
    ASSERT_EQ(table.size(), model.size());
    for (const auto& [key, want] : model) {
        const std::size_t at = table.find(key);
        ASSERT_NE(at, ScanTable::npos) << key;
        EXPECT_EQ(table.key(at), key);
        EXPECT_EQ(json::to_json(table.entry(at)), json::to_json(want)) << key;
        EXPECT_EQ(table.name(at), want.file.name);
        EXPECT_EQ(table.captured_at(at).has_value(), want.file.capturedAt.has_value());
    }
    std::vector<std::string> order;
    for (const auto& [key, entry] : table)
        order.emplace_back(key);
    EXPECT_EQ(order, first_order);
}

// Records whose texts share with each other the way a card's do, and ways in which they do
// not: a name that does not end the path, a pair key that does not begin the name, a path
// unlike its key, empty and absent texts, texts that only differ past a shared prefix.
TEST(ScanTable, StoresAndFindsWhatAMapWould) {
    const struct {
        const char* name;
        CardFile file;
        std::string key; // empty: the record's path
    } cases[] = {
        {"a card's record", record("/c/DCIM/IMG_1.CR3", "IMG_1.CR3", "IMG_1", "DCIM"), ""},
        {"lower-case name, upper pair key",
         record("/c/DCIM/img_2.jpg", "img_2.jpg", "IMG_2", "DCIM"), ""},
        {"a name that does not end the path", record("/c/x/a.jpg", "b.jpg", "B", "x"), ""},
        {"a key unlike the path", record("/c/y.jpg", "y.jpg", "Y", ""), "/other/key"},
        {"all texts empty", record("", "", "", ""), "empty-texts"},
        {"a prefix of another key", record("/c/DCIM/IMG_1.CR", "IMG_1.CR", "IMG_1", "DCIM"), ""},
        {"non-ASCII texts",
         record("/c/\xC3\xA9t\xC3\xA9/\xE2\x82\xAC.JPG", "\xE2\x82\xAC.JPG", "\xE2\x82\xAC",
                "\xC3\xA9t\xC3\xA9"),
         ""},
    };
    ScanTable table;
    std::map<std::string, ScanEntry> model;
    std::vector<std::string> order;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = c.key.empty() ? c.file.path : c.key;
        ScanEntry e{7, 1715954602, c.file};
        table.insert_or_assign(key, e);
        model[key] = e;
        order.push_back(key);
        expect_same(table, model, order);
    }
    // Absent optional texts and the other flags, replacing a record in place.
    CardFile bare = cases[0].file;
    bare.capturedAt.reset();
    bare.cameraId.reset();
    bare.capturedAtEstimated = true;
    bare.pending = true;
    bare.kind = MediaKind::Video;
    table[bare.path] = ScanEntry{std::numeric_limits<std::uint64_t>::max(), 0, bare};
    model[bare.path] = ScanEntry{std::numeric_limits<std::uint64_t>::max(), 0, bare};
    expect_same(table, model, order);
    for (const char* missing : {"", "/c", "/c/DCIM/IMG_1.CR33", "/c/DCIM/IMG_1.cr3"})
        EXPECT_EQ(table.find(missing), ScanTable::npos) << missing;
    EXPECT_THROW((void)table.at("/nowhere"), std::out_of_range);
    EXPECT_EQ(json::to_json(table.at(bare.path).file), json::to_json(bare));
}

// Many keys grow the index through several sizes, many replacements make the arena drop its
// dead texts, and entries copied from the table's own texts survive the arena moving under
// them; through all of it every key still finds its latest entry.
TEST(ScanTable, KeepsEveryEntryThroughGrowthReplacementAndSelfCopies) {
    ScanTable table;
    std::map<std::string, ScanEntry> model;
    std::vector<std::string> order;
    const auto path = [](int i) {
        return "/media/card/DCIM/" + std::to_string(100 + i % 37) + "CANON/IMG_" +
               std::to_string(i) + ".CR3";
    };
    for (int i = 0; i < 5000; ++i) {
        const std::string p = path(i);
        const std::string name = p.substr(p.rfind('/') + 1);
        ScanEntry e{static_cast<std::uint64_t>(i), 1,
                    record(p, name, name.substr(0, name.size() - 4),
                           "DCIM/" + std::to_string(100 + i % 37) + "CANON")};
        table.insert_or_assign(p, e);
        model[p] = e;
        order.push_back(p);
    }
    expect_same(table, model, order);
    const std::size_t before = table.text_bytes();
    // Each round replaces every entry with a longer folder text: dead texts pile up past the
    // point where the arena is rewritten without them.
    std::size_t appended = 0;
    for (int round = 0; round < 6; ++round) {
        for (int i = 0; i < 5000; ++i) {
            ScanEntry e = model[path(i)];
            e.modified = static_cast<std::uint64_t>(round);
            e.file.capturedAt = std::string(60 + static_cast<std::size_t>(round), 'x');
            appended += path(i).size() + e.file.capturedAt->size();
            table[path(i)] = e;
            model[path(i)] = e;
        }
    }
    expect_same(table, model, order);
    EXPECT_LT(table.text_bytes(), before + appended / 2);
    // Copies of the table's own entries under new keys and over each other.
    for (int i = 0; i < 3000; ++i) {
        const std::string to = i % 2 ? path(i + 1) : "/copied/" + std::to_string(i);
        const std::size_t from = table.find(path(i));
        ASSERT_NE(from, ScanTable::npos);
        const ScanEntry want = model[path(i)];
        table.insert_or_assign(to, table.entry(from));
        if (!model.contains(to)) order.push_back(to);
        model[to] = want;
    }
    expect_same(table, model, order);
    // A key that is itself one of the table's texts.
    const std::size_t at = table.find(path(4999));
    table.insert_or_assign(table.key(at), table.entry(table.find(path(0))));
    model[path(4999)] = model[path(0)];
    expect_same(table, model, order);
    // A small table copying its own entry: its arena moves under the texts again and again.
    ScanTable small;
    small.insert_or_assign("/c/a.jpg", ScanEntry{1, 2, record("/c/IMG_1.JPG", "x.jpg", "Y", "D")});
    for (int i = 0; i < 200; ++i) {
        const std::string k = "/c/copy" + std::to_string(i);
        small.insert_or_assign(k, small.entry(static_cast<std::size_t>(i) / 2));
    }
    for (std::size_t i = 0; i < small.size(); ++i)
        EXPECT_EQ(json::to_json(small.entry(i)), json::to_json(small.entry(0))) << i;
    const cards::ScanEntries copy = table;
    EXPECT_EQ(copy.size(), model.size());
    table.clear();
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(table.find(path(0)), ScanTable::npos);
}

// The answer's records are written by a writer of their own: they must be the bytes the
// general JSON writer gives, for texts that need escapes, replacement or nothing at all.
TEST(ScanTable, WritesRecordsAsTheJsonWriterDoes) {
    const std::string odd[] = {
        "",
        "plain text of more than eight bytes",
        "quote \" and backslash \\",
        "controls \t\n\r\b\f\x01\x1f and DEL \x7f",
        "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 well-formed",
        "ill-formed \xFF and cut \xE2\x82",
        std::string("a NUL \0 inside", 14),
        "/slashes/stay/",
    };
    for (const std::string& text : odd) {
        for (int variant = 0; variant < 4; ++variant) {
            SCOPED_TRACE(testing::Message() << '"' << text << "\" variant " << variant);
            CardFile f = record("/c/" + text, text, text, text);
            f.size = variant == 0 ? 0 : std::numeric_limits<std::uint64_t>::max();
            if (variant & 1)
                f.capturedAt.reset();
            else
                f.capturedAt = text;
            if (variant & 2)
                f.cameraId.reset();
            else
                f.cameraId = text;
            f.capturedAtEstimated = variant % 2 == 0;
            f.pending = variant >= 2;
            f.kind = static_cast<MediaKind>(variant % 3);
            std::string out = "[";
            cards::append_card_file_json(out, cards::view_of(f));
            const std::string want = json::to_json(f);
            EXPECT_EQ(out, "[" + want);
            const bool plain = std::ranges::all_of(text, [](char ch) {
                const auto c = static_cast<unsigned char>(ch);
                return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
            });
            if (plain)
                EXPECT_EQ(cards::plain_card_file_json_size(cards::view_of(f)), want.size());
            else
                EXPECT_GE(want.size(), cards::plain_card_file_json_size(cards::view_of(f)));
        }
    }
}

// The scan command's answer from the walk's listing is the answer from the walked items:
// paths of plain ASCII, of other UTF-8 and of bytes that are not UTF-8 at all find their
// cached entries alike.
TEST(ScanTable, TheListingAnswersAsTheItemsDo) {
    lumra::test::ScopedTmpdir tmp;
    lumra::test::TempDir d;
    const fs::path root = d.path();
    const char* names[] = {"DCIM/IMG_1.JPG", "DCIM/\xC3\xA9t\xC3\xA9.JPG", "DCIM/\xFF\xFE.JPG",
                           "IMG_2.CR3", "CLIP.MP4"};
    for (const char* n : names)
        lumra::test::write_file(root / n, std::string(n));
    cards::ScanCache cache;
    {
        const auto items = cards::list_card_files(root);
        std::lock_guard lock(cache.mutex);
        auto& entries = cards::load_scan_cache(cache, root);
        for (const auto& it : items) {
            if (it.path.filename() == "IMG_2.CR3") continue; // left pending
            CardFile f = record(lumra::core::path_to_text(it.path), "n", "N", "DCIM");
            entries[f.path] = ScanEntry{it.size, it.modified, f};
        }
    }
    const auto items = cards::list_card_files(root);
    const auto listing = cards::list_card_paths(root);
    ASSERT_EQ(listing.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(listing.path(i), items[i].path.native());
        EXPECT_EQ(listing.item(i).path, items[i].path);
    }
    const std::string want = lumra::core::json::to_json(cards::resolve_scan_entries(cache, root, items).files);
    const auto got = cards::resolve_listing_answer(cache, root, listing);
    EXPECT_EQ(got.json, want);
    ASSERT_EQ(got.pending.size(), 1u);
    EXPECT_EQ(got.pending[0].path, root / "IMG_2.CR3");
    EXPECT_EQ(want.find("\"pending\":true"), want.rfind("\"pending\":true"));
    EXPECT_TRUE(cards::list_card_paths(root / "missing").empty());
}

// The reader takes a file in chunks and reads member names and numbers where they lie in
// the chunk: a chunk edge at every byte of an entry, white space included, must not change
// what it reads.
TEST(ScanTable, AChunkEdgeAnywhereInAnEntryReadsTheSame) {
    lumra::test::TempDir d;
    std::string body;
    for (int i = 0; i < 150; ++i) {
        CardFile f =
            record("/media/card/DCIM/IMG_" + std::to_string(i) + ".CR3",
                   "IMG_" + std::to_string(i) + ".CR3", "IMG_" + std::to_string(i), "DCIM");
        if (i % 7 == 0) f.cameraId.reset();
        body += (i ? "," : "") + json::to_json(f.path) + ":" +
                json::to_json(ScanEntry{static_cast<std::uint64_t>(i) * 1000003, 1715954602, f});
    }
    body += R"(," spaced é key" : { "size" : 12 , "modified" : 0 , "file" : )" +
            json::to_json(record("/x", "x", "X", "")) + " } }";
    const auto listing = [](const std::optional<ScanTable>& t) {
        std::string out;
        if (!t) return std::string("unusable");
        for (const auto& [k, e] : *t)
            out += std::string(k) + json::to_json(e) + "\n";
        return out;
    };
    const std::string expected = listing(cards::parse_scan_cache("{" + body));
    constexpr std::size_t kChunk = 64 * 1024;
    ASSERT_LT(body.size(), kChunk);
    // The last entry, spaced out, and the one before it cross the edge at each of their bytes.
    const std::size_t tail = body.size() - body.rfind("},\"/media") + 400;
    for (std::size_t shift = 0; shift < tail; ++shift) {
        const std::size_t pad = kChunk - (body.size() + 1) + shift;
        // A whole chunk of white space after it: the chunk after the edge is a full one.
        const std::string text = "{" + std::string(pad, ' ') + body + std::string(kChunk, ' ');
        const fs::path file = d.path() / "cache.json";
        lumra::test::write_file(file, text);
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const auto got = cards::read_scan_cache_fd(fd);
        ::close(fd);
        ASSERT_EQ(listing(got), expected) << "edge " << shift << " bytes before the end";
    }
}

} // namespace
