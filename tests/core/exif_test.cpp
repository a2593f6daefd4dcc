/*
 * Checks the EXIF reader on blocks built byte by byte and on sample camera files. The builders
 * make a TIFF block and wrap it in the containers the reader must see through, so the expected
 * offsets can be worked out by hand. Broken blocks and truncated prefixes then check that parsing
 * ends with a stated answer. The sample files are compared with exiftool, whole and cut to their
 * heads. The last tests cover partial reads: which tags are kept, and when a prefix already gives
 * the answer of a longer read.
 */
#include "core/exif.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/files.h"
#include "core/text.h"

namespace {

namespace fs = std::filesystem;
namespace exif = lumra::core::exif;
using Bytes = std::vector<std::uint8_t>;

// The length of file head used by the tests of partial reads; the 32 KiB and 16 KiB prefixes below
// are cut from heads of this size.
constexpr std::size_t kHead = 128 * 1024;

// ---- small builders for crafted blocks ----

void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    // Low byte first, as in an "II" block. The put helpers overwrite in place without a bounds
    // check, so the buffer must already reach past the value.
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put32be(Bytes& b, std::size_t at, std::uint32_t v) {
    // High byte first, for the lengths of PNG chunks, ISO boxes and the RAF header: i = 0 takes
    // the top byte with a shift of 24.
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// One directory entry, 12 bytes when stored: 2 + 2 + 4 + 4. A small value sits in the last field
// itself; since the block is little-endian, a SHORT of 6 stored as the 32-bit number 6 has its two
// bytes first, where a reader looks for them.
struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;  // value or offset, as stored
};

// A little-endian TIFF block: header, then each directory at the given offset with its
// entries and next-directory link, over a zeroed buffer of `size` bytes.
struct Dir {
    std::uint32_t at;
    std::vector<Entry> entries;
    // Zero ends the chain of directories; another offset makes the next one IFD1.
    std::uint32_t next = 0;
};
// The caller picks a size that holds each directory, which takes 2 + 12 * entries + 4 bytes: three
// entries at offset 8 end at 50. Nothing checks for overlap or for a bad ifd0, which lets the
// broken cases point where they like.
Bytes tiff(std::size_t size, std::uint32_t ifd0, const std::vector<Dir>& dirs) {
    Bytes b(size, 0);
    b[0] = 'I';
    b[1] = 'I';
    put16(b, 2, 42);
    put32(b, 4, ifd0);
    for (const Dir& d : dirs) {
        put16(b, d.at, static_cast<std::uint16_t>(d.entries.size()));
        std::size_t e = d.at + 2;
        for (const Entry& x : d.entries) {
            put16(b, e, x.tag);
            put16(b, e + 2, x.type);
            put32(b, e + 4, x.count);
            put32(b, e + 8, x.value);
            e += 12;
        }
        put32(b, e, d.next);
    }
    return b;
}
void put_text(Bytes& b, std::size_t at, std::string_view s) {
    std::copy(s.begin(), s.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// A plain block: Make "ACME" at 200, Exif IFD at 100 with DateTimeOriginal at 220, IFD1 at
// 150 with a thumbnail of 10 bytes at 300.
Bytes sample_tiff() {
    // The counts include a closing NUL, 5 for "ACME" and 20 for the date, and that NUL comes from
    // the zeroed buffer, as put_text writes none. The date therefore ends at 240, the figure the
    // prefix test relies on.
    Bytes b = tiff(512, 8,
                   {{8,
                     {{0x010F, 2, 5, 200}, {0x0112, 3, 1, 6}, {0x8769, 4, 1, 100}},
                     150},
                    {100, {{0x9003, 2, 20, 220}}},
                    {150, {{0x0201, 4, 1, 300}, {0x0202, 4, 1, 10}}}});
    put_text(b, 200, "ACME");
    put_text(b, 220, "2024:01:02 03:04:05");
    return b;
}

Bytes jpeg_with(const Bytes& tiff_block) {
    // The start marker and a small APP0 segment take 8 bytes, so the APP1 length lies at 10 and
    // the TIFF block starts at 18, after "Exif" and two zeros. The APP0 segment makes the reader
    // step over a segment before it finds the EXIF.
    Bytes j = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xE1, 0, 0,
               'E',  'x',  'i',  'f',  0,    0};
    // The segment length counts its own 2 bytes and the 6 of the identifier: 512 bytes of TIFF
    // give 520, stored as 02 08. It has 16 bits, so the block can be at most 65527 bytes.
    const std::size_t len = tiff_block.size() + 8;
    j[10] = static_cast<std::uint8_t>(len >> 8);
    j[11] = static_cast<std::uint8_t>(len);
    j.insert(j.end(), tiff_block.begin(), tiff_block.end());
    j.insert(j.end(), {0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xD9});
    return j;
}

// The stored size counts the 8-byte header too, as ISO boxes require, so boxes can be nested by
// passing one as the payload of another.
Bytes box(std::string_view type, const Bytes& payload) {
    Bytes b(8, 0);
    put32be(b, 0, static_cast<std::uint32_t>(payload.size() + 8));
    put_text(b, 4, type);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// A minimal HEIF file: ftyp, then meta with iinf naming item 1 "Exif" and iloc (version 0,
// 4-byte offsets, lengths and base) pointing at the item in mdat, whose data is a 4-byte
// zero skip and the block.
Bytes heif_with(const Bytes& tiff_block) {
    Bytes f = box("ftyp", {'h', 'e', 'i', 'c', 0, 0, 0, 0, 'h', 'e', 'i', 'c'});
    const Bytes infe = box("infe", {2, 0, 0, 0, 0, 1, 0, 0, 'E', 'x', 'i', 'f', 0});
    Bytes iinf = {0, 0, 0, 0, 0, 1};
    iinf.insert(iinf.end(), infe.begin(), infe.end());
    Bytes iloc = {0, 0, 0, 0, 0x44, 0x40, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
    iloc.resize(iloc.size() + 8, 0); // extent offset and length, set below
    Bytes meta = {0, 0, 0, 0};
    const Bytes iinf_box = box("iinf", iinf);
    meta.insert(meta.end(), iinf_box.begin(), iinf_box.end());
    // Where the iloc payload will lie in the finished file: after ftyp, the meta header, what meta
    // holds so far, and the header of iloc itself. It must be taken before iloc is appended to
    // meta, or the sum would count that box twice.
    const std::size_t iloc_at = f.size() + 8 + meta.size() + 8;
    const Bytes iloc_box = box("iloc", iloc);
    meta.insert(meta.end(), iloc_box.begin(), iloc_box.end());
    const Bytes meta_box = box("meta", meta);
    f.insert(f.end(), meta_box.begin(), meta_box.end());
    Bytes item(4, 0);
    item.insert(item.end(), tiff_block.begin(), tiff_block.end());
    // The last 8 bytes of the iloc payload are the extent's offset and length. At this point f
    // ends where mdat will begin, so its size plus the 8-byte mdat header is the item's place;
    // appending mdat first would spoil the sum.
    put32be(f, iloc_at + iloc.size() - 8, static_cast<std::uint32_t>(f.size() + 8));
    put32be(f, iloc_at + iloc.size() - 4, static_cast<std::uint32_t>(item.size()));
    const Bytes mdat = box("mdat", item);
    f.insert(f.end(), mdat.begin(), mdat.end());
    return f;
}

std::optional<std::string> text(const exif::Exif& e, exif::Ifd ifd, std::uint16_t tag) {
    auto s = e.ascii(ifd, tag);
    // An absent field comes back as nullopt, so comparing it with a literal fails the check
    // instead of reading an empty optional.
    if (!s) return std::nullopt;
    return std::string(*s);
}

TEST(ExifParse, ReadsTheThreeDirectoriesOfAPlainBlockInEachContainer) {
    const Bytes t = sample_tiff();
    const Bytes j = jpeg_with(t);

    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // The 13 data bytes and 4 checksum bytes of IHDR end at 33, where the eXIf chunk starts; its
    // block follows at 41. The checksums are zero or left out, and the parse is still expected to
    // succeed.
    png.resize(png.size() + 13 + 4, 0);
    const std::size_t chunk = png.size();
    png.resize(chunk + 8, 0);
    put32be(png, chunk, static_cast<std::uint32_t>(t.size()));
    put_text(png, chunk + 4, "eXIf");
    png.insert(png.end(), t.begin(), t.end());

    Bytes webp(20, 0);
    put_text(webp, 0, "RIFF");
    // The chunk name EXIF directly follows WEBP, so the chunk size goes at 16 and the block at 20.
    // Unlike in PNG, that size is little-endian.
    put_text(webp, 8, "WEBPEXIF");
    put32(webp, 16, static_cast<std::uint32_t>(t.size()));
    webp.insert(webp.end(), t.begin(), t.end());

    Bytes orf = t;  // Olympus keeps the TIFF layout under its own magic numbers
    orf[2] = 'R';
    orf[3] = 'O';
    Bytes rw2 = t;
    rw2[2] = 'U';
    rw2[3] = 0;

    const Bytes heif = heif_with(t);

    Bytes raf(100, 0);
    put_text(raf, 0, "FUJIFILMCCD-RAW 0201");
    // The word at 84 gives the place of the embedded JPEG, here 100. The block lies 18 bytes into
    // that JPEG, which makes the 118 expected below.
    put32be(raf, 84, 100);
    raf.insert(raf.end(), j.begin(), j.end());

    const struct {
        const char* name;
        const Bytes& bytes;
        std::size_t tiff_at;
    } cases[] = {{"tiff", t, 0},          {"jpeg", j, 18},
                 {"png", png, chunk + 8}, {"webp", webp, 20},
                 {"orf", orf, 0},         {"rw2", rw2, 0},
                 {"raf", raf, 118},       {"heif", heif, heif.size() - t.size()}};
    // The same block must read alike in each wrapper; only the file positions move. Thumbnail
    // offset 300 counts from the TIFF header, so in the JPEG, whose block is at 18, the file
    // offset is 318.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto e = exif::parse(c.bytes);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->tiff_offset(), c.tiff_at);
        EXPECT_EQ(text(*e, exif::Ifd::Ifd0, 0x010F), "ACME");
        EXPECT_EQ(e->unsigned_value(exif::Ifd::Ifd0, 0x0112), 6u);
        EXPECT_EQ(text(*e, exif::Ifd::Exif, 0x9003), "2024:01:02 03:04:05");
        // Fields are looked up in their own directory only.
        EXPECT_FALSE(e->find(exif::Ifd::Ifd0, 0x9003));
        EXPECT_FALSE(e->find(exif::Ifd::Ifd1, 0x010F));
        const auto thumb = e->thumbnail();
        ASSERT_TRUE(thumb);
        EXPECT_EQ(thumb->offset, 300u);
        EXPECT_EQ(thumb->length, 10u);
        EXPECT_EQ(thumb->file_offset, c.tiff_at + 300);
    }

    // A TIFF header found inside other bytes parses from there to the end.
    Bytes inside(37, 0x55);
    // The 37 bytes ahead of the block also put it at an odd address offset, and the thumbnail's
    // file position becomes 37 + 300 = 337.
    inside.insert(inside.end(), t.begin(), t.end());
    const auto e = exif::parse_tiff(inside, 37);
    ASSERT_TRUE(e);
    EXPECT_EQ(text(*e, exif::Ifd::Ifd0, 0x010F), "ACME");
    EXPECT_EQ(e->thumbnail()->file_offset, 337u);
}

TEST(ExifParse, FieldTypesCountsAndValues) {
    // The tags are not in the ascending order TIFF asks for, and each lookup must find its field
    // all the same. The inline texts are written as little-endian numbers: 0x00312058 is stored as
    // 58 20 31 00, which reads "X 1" and a NUL.
    Bytes b = tiff(256, 8,
                   {{8,
                     {{0x0112, 1, 1, 3},             // BYTE
                      {0x0100, 4, 1, 4000},          // LONG
                      {0x011A, 5, 1, 120},           // RATIONAL, value at 120
                      {0x010F, 2, 8, 0x00454D43},    // ASCII "CME\0" inline is 4 bytes only
                      {0x0110, 2, 4, 0x00312058}}}});  // ASCII "X 1\0", inline
    // A RATIONAL is two 32-bit numbers, here 72 over 1. Its 8 bytes do not fit the 4 of the entry,
    // so they lie at the offset the entry names.
    put32(b, 120, 72);
    put32(b, 124, 1);
    const auto e = exif::parse(b);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->unsigned_value(exif::Ifd::Ifd0, 0x0112), 3u);
    EXPECT_EQ(e->unsigned_value(exif::Ifd::Ifd0, 0x0100), 4000u);
    EXPECT_FALSE(e->unsigned_value(exif::Ifd::Ifd0, 0x011A));  // not BYTE, SHORT or LONG
    const auto* r = e->find(exif::Ifd::Ifd0, 0x011A);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, exif::type::kRational);
    EXPECT_EQ(r->count, 1u);
    EXPECT_EQ(e->value(*r).size(), 8u);
    EXPECT_EQ(e->value(*r)[0], 72);
    // Count 8 does not fit inline, so its offset (0x00454D43) points far outside: no value.
    EXPECT_FALSE(e->ascii(exif::Ifd::Ifd0, 0x010F));
    // The field stays listed with its count although its value cannot be read, so a caller can
    // tell an unreadable field from an absent one.
    EXPECT_EQ(e->find(exif::Ifd::Ifd0, 0x010F)->count, 8u);
    EXPECT_EQ(text(*e, exif::Ifd::Ifd0, 0x0110), "X 1");
}

// Hostile and broken input: each case must finish without reading past the bytes (the ASan
// build checks that) and give the stated answer.
TEST(ExifParse, HostileInput) {
    auto with_make = [](Bytes b) {
        put_text(b, 200, "ACME");
        return b;
    };
    const std::vector<Entry> make = {{0x010F, 2, 5, 200}};
    struct Case {
        const char* name;
        Bytes bytes;
        bool has_exif;
        // Whether the make can be read as text from IFD0. An entry whose value is out of reach
        // still counts as EXIF, hence the cases with true, then false.
        bool has_make;
    };
    // Several numbers are picked to wrap in 32-bit arithmetic. For the RATIONAL case, 16 + 8 *
    // (2^32 - 1) would come out as 8 and seem to fit in 256 bytes; for the ASCII one, 200 + (2^32
    // - 1) would give 199. Directories that loop or lead outside must leave the make of IFD0
    // readable.
    std::vector<Case> cases = {
        {"zero-length file", {}, false, false},
        {"header only", {'I', 'I', 42, 0, 8, 0, 0, 0}, false, false},
        {"IFD0 past the end", with_make(tiff(256, 4000, {})), false, false},
        {"IFD0 inside the header", with_make(tiff(256, 2, {})), false, false},
        {"IFD0 with no entries", tiff(256, 8, {{8, {}}}), false, false},
        {"wrong magic", [] { auto b = sample_tiff(); b[2] = 43; return b; }(), false, false},
        {"count 2^32-1", with_make(tiff(256, 8, {{8, {{0x010F, 2, 0xFFFFFFFF, 200}}}})), true,
         false},
        {"count 2^32-1 of RATIONAL", tiff(256, 8, {{8, {{0x011A, 5, 0xFFFFFFFF, 16}}}}), true,
         false},
        {"value offset past the end", tiff(256, 8, {{8, {{0x010F, 2, 5, 0xFFFFFFF0}}}}), true,
         false},
        {"value running past the end", with_make(tiff(256, 8, {{8, {{0x010F, 2, 100, 200}}}})),
         true, false},
        {"ASCII with no component", tiff(256, 8, {{8, {{0x010F, 2, 0, 200}}}}), true, false},
        {"unknown field type", with_make(tiff(256, 8, {{8, {{0x010F, 99, 5, 200}}}})), true,
         false},
        {"IFD1 looping to IFD0", with_make(tiff(256, 8, {{8, make, 8}})), true, true},
        {"IFD1 looping to itself",
         with_make(tiff(256, 8, {{8, make, 100}, {100, {{0x0201, 4, 1, 0}}, 100}})), true, true},
        {"Exif IFD pointing at IFD0",
         with_make(tiff(256, 8, {{8, {{0x010F, 2, 5, 200}, {0x8769, 4, 1, 8}}}})), true, true},
        {"Exif IFD past the end",
         with_make(tiff(256, 8, {{8, {{0x010F, 2, 5, 200}, {0x8769, 4, 1, 0xFFFFFFFF}}}})), true,
         true},
        {"directory claiming 65535 entries", [&] {
             auto b = with_make(tiff(256, 8, {{8, make}}));
             // 65535 entries would need 786420 bytes in a block of 256. The one real entry comes
             // first and must still be read.
             put16(b, 8, 0xFFFF);
             return b;
         }(), true, true},
        {"65535 entries all naming one large value", [] {
             // Each entry is valid alone, but together they name 65535 * 4096 bytes, about 268 MB,
             // out of a block of some 790 KB. A reader that copied each value without a limit
             // would use that much memory. The tags run through 0x010F too, with type 7 rather
             // than ASCII, and no make is expected.
             Bytes b = tiff(8 + 2 + 65535 * 12 + 4 + 4096, 8, {});
             put16(b, 8, 0xFFFF);
             for (std::size_t i = 0; i < 65535; ++i) {
                 const std::size_t e = 10 + i * 12;
                 put16(b, e, static_cast<std::uint16_t>(i));
                 put16(b, e + 2, 7);
                 put32(b, e + 4, 4096);
                 put32(b, e + 8, static_cast<std::uint32_t>(b.size() - 4096));
             }
             return b;
         }(), true, false},
        {"JPEG segment length past the end",
         {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I'}, false, false},
        {"JPEG segment length below 2", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01, 0, 0, 0, 0}, false,
         false},
        {"PNG chunk of 2^32-1 bytes",
         {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 'e', 'X', 'I', 'f',
          'I', 'I', 42, 0, 8, 0, 0, 0},
         false, false},
        {"WebP chunk of 2^32-1 bytes",
         {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 0xFF, 0xFF,
          0xFF, 0xFF, 0, 0},
         false, false},
        {"ISO box of 2^64-1 bytes",
         {0, 0, 0, 1, 'f', 't', 'y', 'p', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0,
          8, 'm', 'e', 't', 'a'},
         false, false},
        {"ISO box smaller than its header",
         {0, 0, 0, 16, 'f', 't', 'y', 'p', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 'm', 'o', 'o',
          'v'},
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto e = exif::parse(c.bytes);
        EXPECT_EQ(e.has_value(), c.has_exif);
        if (e) {
            EXPECT_EQ(e->ascii(exif::Ifd::Ifd0, 0x010F).has_value(), c.has_make);
            // None of these blocks describes a usable thumbnail; the one with an offset tag in
            // IFD1 has no length to go with it.
            EXPECT_FALSE(e->thumbnail());
        }
    }

    // Every prefix of a JPEG, a HEIF file and a TIFF block: no read past the end, and a
    // prefix that still holds the whole block reads it all.
    const Bytes t = sample_tiff();
    const Bytes j = jpeg_with(t);
    const Bytes h = heif_with(t);
    const std::size_t heif_tiff_at = h.size() - t.size();
    for (const Bytes* whole : {&t, &j, &h}) {
        const std::size_t tiff_at = whole == &j ? 18 : whole == &h ? heif_tiff_at : 0;
        for (std::size_t n = 0; n <= whole->size(); ++n) {
            // A copy of exactly n bytes, because a span over the whole file would let a read past
            // the cut land in valid memory, where ASan sees nothing.
            const Bytes cut(whole->begin(), whole->begin() + static_cast<std::ptrdiff_t>(n));
            const auto e = exif::parse(cut);
            // The date ends 240 bytes into the block, so a JPEG must give it from 258 bytes on,
            // even though its segment length still claims 520. Shorter prefixes have no stated
            // answer; they only have to finish.
            if (n >= 240 + tiff_at) {
                ASSERT_TRUE(e) << n;
                EXPECT_EQ(text(*e, exif::Ifd::Exif, 0x9003), "2024:01:02 03:04:05") << n;
            }
        }
    }
}

// ---- against exiftool on the sample camera files ----

std::string run(const std::string& command) {
    // Collects standard output alone. A command that cannot start gives an empty string and the
    // exit status is dropped, so callers judge by the text they get.
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[65536];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

std::optional<std::string> exiftool_text(const nlohmann::json& d, const char* key) {
    const auto it = d.find(key);
    if (it == d.end()) return std::nullopt;
    // -n prints digit-only serial numbers as numbers.
    std::string s = it->is_string() ? it->get<std::string>() : it->dump();
    // Padding is trimmed and blank text counts as absent. our_text does the same to the reader's
    // answer; changing one without the other would make padded or blank fields differ.
    s = std::string(lumra::core::text::trim_white_space(s));
    if (s.empty()) return std::nullopt;
    return s;
}

std::optional<std::uint64_t> exiftool_number(const nlohmann::json& d, const char* key) {
    const auto it = d.find(key);
    // A text or a negative number counts as no answer, so get is reached only for a value that
    // fits the result type.
    if (it == d.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

std::optional<std::string> our_text(const std::optional<exif::Exif>& e, exif::Ifd ifd,
                                    std::uint16_t tag) {
    // A file without EXIF gives the same nullopt as a field that is absent, which is how
    // exiftool's JSON shows both.
    if (!e) return std::nullopt;
    auto s = e->ascii(ifd, tag);
    if (!s) return std::nullopt;
    std::string t(lumra::core::text::trim_white_space(*s));
    if (t.empty()) return std::nullopt;
    return t;
}

class ExifAgainstExiftool : public ::testing::Test {
protected:
    void SetUp() override {
        if (run("exiftool -ver 2>/dev/null").empty()) GTEST_SKIP() << "exiftool is not installed";
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/lumra-exif-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        // TearDown also runs after a skip in SetUp, when no directory was made and dir_ is still
        // empty.
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // exiftool's answer per file, keyed by the path given to it.
    std::map<std::string, nlohmann::json> exiftool(const std::vector<fs::path>& files) {
        const fs::path args = dir_ / "args.txt";
        {
            // The stream lives in its own block so that it is flushed and closed before exiftool
            // opens the list. Passing paths in a file, one per line, keeps spaces and quotes in
            // them away from the shell.
            std::ofstream a(args);
            for (const auto& f : files) a << f.string() << "\n";
        }
        // With -G1 the JSON keys carry their directory, as in "IFD0:Make", so a field found in the
        // wrong one does not match. With -n values stay raw: orientation is a number and not a
        // phrase.
        const std::string out =
            run("exiftool -j -n -G1 -IFD0:Make -IFD0:Model -ExifIFD:DateTimeOriginal "
                "-ExifIFD:SerialNumber -IFD0:Orientation -IFD1:ThumbnailOffset "
                "-IFD1:ThumbnailLength -@ " +
                args.string() + " 2>/dev/null");
        std::map<std::string, nlohmann::json> by_file;
        // With exceptions off, unreadable output gives a discarded value that is not an array. The
        // map then stays empty and the size check in compare reports it.
        const auto v = nlohmann::json::parse(out, nullptr, false);
        if (v.is_array()) {
            for (const auto& d : v) by_file[d.value("SourceFile", "")] = d;
        }
        return by_file;
    }

    void compare(const std::vector<fs::path>& files) {
        auto answers = exiftool(files);
        // One answer per path is needed before going on: the lookup below would quietly add a null
        // entry for an unknown path, which reads as a file without any of the fields.
        ASSERT_EQ(answers.size(), files.size());
        int with_exif = 0;
        for (const auto& f : files) {
            SCOPED_TRACE(f.string());
            const auto bytes = lumra::core::read_whole_file(f);
            ASSERT_TRUE(bytes);
            const auto e = exif::parse(*bytes);
            const auto& d = answers[f.string()];
            // X3F keeps its EXIF inside a preview that a directory at the end of the file
            // leads to; the reader does not know that container.
            if (f.extension() == ".x3f") {
                EXPECT_FALSE(e);
                continue;
            }
            with_exif += e ? 1 : 0;
            EXPECT_EQ(our_text(e, exif::Ifd::Ifd0, 0x010F), exiftool_text(d, "IFD0:Make"));
            EXPECT_EQ(our_text(e, exif::Ifd::Ifd0, 0x0110), exiftool_text(d, "IFD0:Model"));
            EXPECT_EQ(our_text(e, exif::Ifd::Exif, 0x9003),
                      exiftool_text(d, "ExifIFD:DateTimeOriginal"));
            EXPECT_EQ(our_text(e, exif::Ifd::Exif, 0xA431),
                      exiftool_text(d, "ExifIFD:SerialNumber"));
            const auto orientation = e ? e->unsigned_value(exif::Ifd::Ifd0, 0x0112) : std::nullopt;
            const auto their_orientation = exiftool_number(d, "IFD0:Orientation");
            EXPECT_EQ(orientation ? std::optional<std::uint64_t>(*orientation) : std::nullopt,
                      their_orientation);
            const auto thumb = e ? e->thumbnail() : std::nullopt;
            const auto their_offset = exiftool_number(d, "IFD1:ThumbnailOffset");
            // RW2 keeps its IFD1 inside the JPEG that IFD0 embeds (JpgFromRaw), not in its own
            // TIFF block; the thumbnail search falls back to that JPEG for RAW files.
            if (their_offset && f.extension() != ".rw2") {
                // Reached only where exiftool reports an offset. The assertion stops here because
                // the next lines dereference thumb.
                ASSERT_TRUE(thumb);
                // exiftool counts a PNG's offsets from the TIFF header, not the file start.
                EXPECT_EQ(f.extension() == ".png" ? thumb->offset : thumb->file_offset,
                          *their_offset);
                EXPECT_EQ(thumb->length, exiftool_number(d, "IFD1:ThumbnailLength"));
            }
        }
        // Two absent answers compare equal, so the loop could pass without testing much; this
        // demands more than 20 files in which EXIF was really found.
        EXPECT_GT(with_exif, 20);
    }

    fs::path dir_;
};

std::vector<fs::path> sample_files() {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(LUMRA_TESTDATA)) {
        // Takes files from subdirectories only and leaves out those directly in the test data
        // folder.
        if (e.is_regular_file() && e.path().parent_path() != fs::path(LUMRA_TESTDATA))
            files.push_back(e.path());
    }
    // Directory iteration has no set order; sorting keeps the order, and the numbers given to the
    // cut heads, the same between runs.
    std::sort(files.begin(), files.end());
    return files;
}

TEST_F(ExifAgainstExiftool, WholeFiles) { compare(sample_files()); }

TEST_F(ExifAgainstExiftool, HeadsCutTo128KiB) {
    std::vector<fs::path> heads;
    int i = 0;
    for (const auto& f : sample_files()) {
        const auto bytes = lumra::core::read_whole_file(f);
        ASSERT_TRUE(bytes);
        // The number keeps files of the same name from different folders apart, and the name stays
        // last because compare goes by the extension.
        const fs::path head = dir_ / (std::to_string(i++) + "_" + f.filename().string());
        // The stream is a temporary, closed at the end of this statement, so the head is on disk
        // before exiftool reads it.
        std::ofstream(head, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()),
                   static_cast<std::streamsize>(std::min(bytes->size(), kHead)));
        heads.push_back(head);
    }
    compare(heads);
}

}  // namespace

namespace {

std::optional<Bytes> head_of(const fs::path& f, std::size_t n) {
    auto bytes = lumra::core::read_whole_file(f);
    if (!bytes) return std::nullopt;
    bytes->resize(std::min(bytes->size(), n));
    return Bytes(bytes->begin(), bytes->end());
}

// The fields of `full` whose tags are listed, against all fields of `kept`: the same fields in
// the same order with the same values, and the same block.
void expect_kept(const exif::Exif& full, const exif::Exif& kept,
                 std::span<const std::uint16_t> tags) {
    EXPECT_EQ(kept.tiff_offset(), full.tiff_offset());
    EXPECT_EQ(kept.tiff_size(), full.tiff_size());
    EXPECT_EQ(kept.clipped(), full.clipped());
    // Vectors and not sets, so that order and repeated fields count. The value bytes are copied
    // in, which compares contents and not positions.
    std::vector<std::tuple<int, int, int, std::uint32_t, bool, Bytes>> want, got;
    for (const exif::Field& f : full.fields()) {
        if (std::find(tags.begin(), tags.end(), f.tag) == tags.end()) continue;
        const auto v = full.value(f);
        want.emplace_back(int(f.ifd), f.tag, f.type, f.count, f.big_endian, Bytes(v.begin(), v.end()));
    }
    for (const exif::Field& f : kept.fields()) {
        const auto v = kept.value(f);
        got.emplace_back(int(f.ifd), f.tag, f.type, f.count, f.big_endian, Bytes(v.begin(), v.end()));
    }
    EXPECT_EQ(got, want);
}

constexpr std::uint16_t kFew[] = {exif::tag::kMake,           exif::tag::kModel,
                                  exif::tag::kOrientation,    exif::tag::kExifIfdPointer,
                                  exif::tag::kDateTimeOriginal, exif::tag::kBodySerialNumber,
                                  exif::tag::kThumbnailOffset, exif::tag::kThumbnailLength};

}  // namespace

// A parse that keeps a few tags gives exactly those fields of the full parse; one over a prefix
// that settles the head (with the head's value budget) gives what the whole head would.
TEST(ExifParse, KeptTagsAndSettledPrefixesReadAsTheWholeHead) {
    int settled = 0;
    for (const auto& f : sample_files()) {
        SCOPED_TRACE(f.string());
        const auto head = head_of(f, kHead);
        ASSERT_TRUE(head);
        const auto full = exif::parse(*head);
        exif::ParseOptions few;
        few.tags = kFew;
        const auto kept = exif::parse(*head, few);
        // Filtering must not change whether EXIF is found, even in a file that holds none of the
        // listed tags.
        ASSERT_EQ(kept.has_value(), full.has_value());
        if (full) expect_kept(*full, *kept, kFew);

        const std::span<const std::uint8_t> prefix(head->data(), std::min<std::size_t>(head->size(), 32 * 1024));
        exif::ParseOptions probe = few;
        // The value budget normally follows the bytes parsed, so without this the 32 KiB prefix
        // could drop values that the 128 KiB head keeps.
        probe.budget_size = head->size();
        const auto early = exif::parse(prefix, probe);
        // An unsettled prefix promises nothing, so it is passed over. The count checked after the
        // loop makes sure that enough files get beyond this point.
        if (!exif::settled(prefix, early, 512 * 1024)) continue;
        ++settled;
        EXPECT_TRUE(exif::settled(*head, full, 512 * 1024));
        ASSERT_EQ(early.has_value(), full.has_value());
        if (full) expect_kept(*full, *early, kFew);
    }
    EXPECT_GT(settled, 10);

    // A JPEG head cut inside a segment names how far the walk needs: cut there, it gets past
    // that segment, and the cameras' EXIF segments of 16 to 64 KiB are then whole.
    int whole_at_need = 0;
    for (const auto& f : sample_files()) {
        SCOPED_TRACE(f.string());
        const auto head = head_of(f, kHead);
        ASSERT_TRUE(head);
        const std::span<const std::uint8_t> cut(head->data(), std::min<std::size_t>(head->size(), 16 * 1024));
        const auto at_cut = exif::parse(cut);
        const std::uint64_t need = exif::jpeg_bytes_wanted(cut);
        // Nothing more is wanted when the answer is settled or when the cut already holds the
        // whole file.
        if (exif::settled(cut, at_cut) || cut.size() < 16 * 1024) {
            EXPECT_EQ(need, 0u);
            continue;
        }
        if (need == 0) continue;  // not a JPEG
        ASSERT_GT(need, cut.size());
        if (need > head->size()) continue;
        const std::span<const std::uint8_t> longer(head->data(), need);
        const auto e = exif::parse(longer);
        if (exif::settled(longer, e)) {
            ++whole_at_need;
            const auto full = exif::parse(*head);
            ASSERT_TRUE(full.has_value() == e.has_value());
        } else {
            // Still unsettled, the next wish must be larger than the last. A caller that reads on
            // and asks again thus moves forward each time and cannot loop on one length.
            EXPECT_GT(exif::jpeg_bytes_wanted(longer), need);
        }
    }
    EXPECT_GE(whole_at_need, 3);

    // Entries that all name one text spend the budget of the bytes parsed: a prefix parsed
    // with its own budget loses the make that the whole head keeps.
    Bytes block = tiff(8 + 2 + 21 * 12 + 4 + 4000, 8, {});
    put16(block, 8, 21);
    for (std::size_t i = 0; i < 21; ++i) {
        const std::size_t e = 10 + i * 12;
        // The make comes last, after 20 entries that name 80000 bytes. That is more than the 32768
        // of the prefix, while all 21 entries name 84000, which the 131072 of the head cover.
        put16(block, e, static_cast<std::uint16_t>(i == 20 ? exif::tag::kMake : 0x0131 + i));
        put16(block, e + 2, exif::type::kAscii);
        put32(block, e + 4, 4000);
        put32(block, e + 8, static_cast<std::uint32_t>(block.size() - 4000));
    }
    put_text(block, block.size() - 4000, "ACME");
    Bytes file = jpeg_with(block);
    // The zeros only raise the size, and with it the budget. The EXIF ends at 4284, well inside
    // the prefix, so the two parses see the same block.
    file.resize(kHead, 0);
    const std::span<const std::uint8_t> prefix(file.data(), 32 * 1024);
    exif::ParseOptions make_only;
    const std::uint16_t make[] = {exif::tag::kMake};
    make_only.tags = make;
    ASSERT_EQ(exif::parse(file)->ascii(exif::Ifd::Ifd0, exif::tag::kMake), "ACME");
    // Only the make is asked for, yet it is lost: entries left out by the tag filter must spend
    // the budget as well, or a filtered parse would keep values that a full one drops.
    EXPECT_FALSE(exif::parse(prefix, make_only)->ascii(exif::Ifd::Ifd0, exif::tag::kMake));
    make_only.budget_size = kHead;
    EXPECT_EQ(exif::parse(prefix, make_only)->ascii(exif::Ifd::Ifd0, exif::tag::kMake), "ACME");
}

// A head of a PNG or WebP file without EXIF is settled when its chunk walk reaches the end
// marker or a chunk that runs past what a longer read would reach, and not before.
TEST(ExifParse, ChunkedHeadsSettleOnlyWhereNoLongerHeadFindsTheExif) {
    // The chunk's data starts at 20. A size of 512 * 1024 - 40 ends it at 524268, 20 bytes short
    // of the 524288 reach, so another chunk header could still be read there and the head is not
    // settled.
    auto webp = [](std::uint32_t image_chunk) {
        Bytes b(12 + 8, 0);
        put_text(b, 0, "RIFF");
        put_text(b, 8, "WEBP");
        put_text(b, 12, "VP8 ");
        put32(b, 16, image_chunk);
        b.resize(4096, 0);
        return b;
    };
    // The first chunk has its length at 8 and its type at 12. IEND is the last chunk of a PNG,
    // which settles the head even when the reach has no bound.
    auto png = [](std::uint32_t first_chunk, std::string_view type) {
        Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        b.resize(16, 0);
        put32be(b, 8, first_chunk);
        put_text(b, 12, type);
        b.resize(4096, 0);
        return b;
    };
    struct Case {
        const char* name;
        Bytes head;
        std::uint64_t reach;
        bool settled;
    };
    const Case cases[] = {
        {"WebP image chunk past the reach", webp(600 * 1024), 512 * 1024, true},
        {"WebP image chunk within the reach", webp(200 * 1024), 512 * 1024, false},
        {"WebP image chunk ending just before the reach", webp(512 * 1024 - 40), 512 * 1024,
         false},
        {"WebP with no bound on the reach", webp(600 * 1024), UINT64_MAX, false},
        {"PNG chunk past the reach", png(600 * 1024, "IDAT"), 512 * 1024, true},
        {"PNG chunk within the reach", png(200 * 1024, "IDAT"), 512 * 1024, false},
        {"PNG end marker", png(0, "IEND"), UINT64_MAX, true},
        {"neither", Bytes(4096, 0x55), 512 * 1024, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto e = exif::parse(c.head);
        // No case holds EXIF, so what settled answers rests on the chunk walk alone. Bytes of no
        // known format stay unsettled.
        EXPECT_FALSE(e);
        EXPECT_EQ(exif::settled(c.head, e, c.reach), c.settled);
    }
}
