/*
 * Checks how text, camera identity and dates are read from Exif data, without needing any sample
 * photo. A small builder lays out a TIFF block in memory from optional texts, the real parser
 * turns it into an Exif object, and the functions under test read from that. Date conversion takes
 * plain strings and skips the first two steps. The expected values are kept in tables, with an
 * empty optional standing for no usable answer.
 */
#include "cards/photo_metadata.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>


namespace {

namespace exif = lumra::core::exif;
using namespace lumra::cards;
using Bytes = std::vector<std::uint8_t>;
using O = std::optional<std::string>;

// A little-endian TIFF block with ASCII Make and Model in IFD0 and BodySerialNumber and
// DateTimeOriginal in the Exif IFD; a field given as none is left out. Texts are stored as
// given (no NUL added), so padding can be tested.
Bytes exif_block(O make, O model, O serial, O date = std::nullopt) {
    // The text is held by pointer into the parameters of exif_block, so these entries are valid
    // only while that call runs.
    struct Text {
        std::uint16_t tag;
        const std::string* s;
        bool exif_ifd;
    };
    std::vector<Text> texts;
    if (make) texts.push_back({0x010F, &*make, false});
    if (model) texts.push_back({0x0110, &*model, false});
    if (serial) texts.push_back({0xA431, &*serial, true});
    if (date) texts.push_back({0x9003, &*date, true});
    // The block has fixed places: the header at 0, IFD0 at 8, the Exif IFD at 200 and the texts
    // from 512 on. IFD0 has at most three entries, 2 + 3 * 12 = 38 bytes, and ends well before
    // 200. The texts must fit in the remaining 512 bytes.
    Bytes b(1024, 0);
    // The low byte goes first, so tag 0x010F is stored as 0F 01.
    auto p16 = [&](std::size_t at, std::uint32_t v) {
        b[at] = static_cast<std::uint8_t>(v);
        b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    auto p32 = [&](std::size_t at, std::uint32_t v) {
        p16(at, v & 0xFFFF);
        p16(at + 2, v >> 16);
    };
    // The header consists of II for little-endian, the number 42 and the offset of the first
    // directory, which is 8.
    b[0] = b[1] = 'I';
    p16(2, 42);
    p32(4, 8);
    // Both directories draw on this one position, so the texts of the second follow those of the
    // first instead of overwriting them.
    std::size_t data = 512;
    auto dir = [&](std::size_t at, bool exif_ifd) {
        std::vector<std::pair<std::uint16_t, std::pair<std::uint32_t, std::uint32_t>>> entries;
        for (const Text& t : texts) {
            if (t.exif_ifd != exif_ifd) continue;
            std::copy(t.s->begin(), t.s->end(), b.begin() + static_cast<std::ptrdiff_t>(data));
            entries.push_back({t.tag, {static_cast<std::uint32_t>(t.s->size()),
                                       static_cast<std::uint32_t>(data)}});
            // The gap leaves at least eight zero bytes after each text. A 5-byte text at 512 puts
            // the next one at 525.
            data += t.s->size() + 8;
        }
        // This entry is how a parser finds the Exif IFD: a single LONG holding its offset, 200. It
        // is written even when that directory turns out empty.
        if (!exif_ifd) entries.push_back({0x8769, {1, 200}});
        p16(at, static_cast<std::uint32_t>(entries.size()));
        std::size_t e = at + 2;
        for (const auto& [tag, cv] : entries) {
            p16(e, tag);
            p16(e + 2, tag == 0x8769 ? 4 : 2);
            p32(e + 4, cv.first);
            // Values of up to four bytes sit in the entry itself.
            if (tag != 0x8769 && cv.first <= 4) {
                std::copy(b.begin() + cv.second, b.begin() + cv.second + cv.first,
                          b.begin() + static_cast<std::ptrdiff_t>(e + 8));
            } else {
                p32(e + 8, cv.second);
            }
            // An entry takes 2 bytes for the tag, 2 for the type, 4 for the count and 4 for the
            // value or its offset. The bytes after the last entry stay zero, which marks the end
            // of the directory chain.
            e += 12;
        }
    };
    dir(8, false);
    dir(200, true);
    return b;
}

exif::Exif parsed(const Bytes& b) {
    auto e = exif::parse(b);
    EXPECT_TRUE(e);
    // A function that returns a value cannot use ASSERT_TRUE, so a failed parse is recorded and
    // the test goes on with an empty Exif.
    return e ? *e : exif::Exif{};
}

TEST(PhotoMetadata, ExifTextAndCameraIdentity) {
    using namespace std::string_literals;
    // The make is dropped only if the model begins with all of it, ignoring case: ACME CORPORATION
    // is no prefix of ACME X1, so both are kept. A serial needs a make or model beside it to
    // count. Texts with NUL bytes use the s suffix, since a plain literal would end at the first
    // NUL.
    const struct {
        const char* name;
        O make, model, serial;
        O camera;
    } cases[] = {
        {"model begins with the make", "Canon", "Canon EOS R6", std::nullopt, "Canon EOS R6"},
        {"case-insensitive prefix", "ACME", "acme X1", std::nullopt, "acme X1"},
        {"make and model", "ACME CORPORATION", "ACME X1", std::nullopt,
         "ACME CORPORATION ACME X1"},
        {"full lower-casing", "ÉCLAIR", "éclair 5", std::nullopt, "éclair 5"},
        {"model and serial", std::nullopt, "X1", "123", "X1 #123"},
        {"make alone", "ACME", std::nullopt, std::nullopt, "ACME"},
        {"serial alone", std::nullopt, std::nullopt, "123", std::nullopt},
        {"padding trimmed", "  Canon\0\0"s, "Canon EOS 1300D\0\0"s, "223073000724 \0"s,
         "Canon EOS 1300D #223073000724"},
        {"only spaces count as absent", "   ", "X1", "\0"s, "X1"},
        {"not UTF-8 counts as absent", "\xFF\xFE", "X1", std::nullopt, "X1"},
        {"white space in the Unicode sense", "\u3000ACME\u00A0", "Z", std::nullopt, "ACME Z"},
        {"nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto e = parsed(exif_block(c.make, c.model, c.serial));
        EXPECT_EQ(camera_id_from_exif(e), c.camera);
    }
    // The text comes only from the directory asked for.
    const auto e = parsed(exif_block("ACME", "X1", "123", "2024:01:02 03:04:05"));
    EXPECT_EQ(exif_text(e, 0x010F, exif::Ifd::Ifd0), "ACME");
    // The Make tag exists in IFD0 only. Asking the other directory must give nothing instead of
    // falling back.
    EXPECT_EQ(exif_text(e, 0x010F, exif::Ifd::Exif), std::nullopt);
    EXPECT_EQ(exif_text(e, 0x9003, exif::Ifd::Exif), "2024:01:02 03:04:05");
    EXPECT_EQ(exif_text(e, 0x8769, exif::Ifd::Ifd0), std::nullopt);  // a LONG, not ASCII
}

TEST(PhotoMetadata, ExifDateToIso) {
    // Six pieces of fixed width are needed, and anything after a sixth colon-separated piece is
    // ignored. The suffix .000Z is appended as it is, even behind a fraction. Days follow the
    // leap-year rule: 2000 divides by 400 and has a 29 February, 2100 does not. Seconds may reach
    // 60, but minutes stop at 59 and hours at 23.
    const struct {
        const char* in;
        O out;
    } cases[] = {
        {"2024:01:02 03:04:05", "2024-01-02T03:04:05.000Z"},
        {"2024:01:02", std::nullopt},
        {"2024:01:02  03:04:05", std::nullopt},  // two spaces: an empty piece
        {"0000:00:00 00:00:00", std::nullopt},   // a clock never set
        {"    :  :     :  :  ", std::nullopt},   // blank, as some cameras write it
        {"2024:01:02 03:04:05:99 extra", "2024-01-02T03:04:05.000Z"},
        {"2024:01:02 03:04:05.25", "2024-01-02T03:04:05.25.000Z"},  // a fraction passes
        {"2024:01:02 03:04:05x", std::nullopt},
        {"a b c d e f", std::nullopt},
        {"2024:01:02 03:04", std::nullopt},
        {"", std::nullopt},
        {":::::", std::nullopt},
        {"24:01:02 03:04:05", std::nullopt},
        {"2024:1:02 03:04:05", std::nullopt},
        // The calendar and the clock
        {"2024:02:29 00:00:00", "2024-02-29T00:00:00.000Z"},
        {"2000:02:29 00:00:00", "2000-02-29T00:00:00.000Z"},
        {"2100:02:29 00:00:00", std::nullopt},
        {"2023:02:29 00:00:00", std::nullopt},
        {"2024:04:31 00:00:00", std::nullopt},
        {"2024:13:01 00:00:00", std::nullopt},
        {"2024:12:31 23:59:60", "2024-12-31T23:59:60.000Z"},  // a leap second
        {"2024:12:31 24:00:00", std::nullopt},
        {"2024:12:31 23:60:00", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(exif_date_to_iso(c.in), c.out) << c.in;
}

}  // namespace
