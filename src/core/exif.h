// EXIF reader over bytes in memory, which may be only the head of a file. It finds the TIFF
// block by content in JPEG (APP1), TIFF-based RAW files (CR2, NEF, ARW, DNG, ORF, RW2, PEF,
// SRW, MRW), ISO-BMFF (HEIF/AVIF items, CR3's CMT1/CMT2 boxes), PNG (eXIf), WebP (EXIF) and
// RAF, and gives the fields of IFD0, the Exif IFD and IFD1. Every offset and count is checked
// against the bytes given; malformed data gives no EXIF, never a read past the end.
//
// Kept free of <expected> so that the fuzz build (clang 14 with libstdc++ 12) compiles it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace lumra::core::exif {

// Which directory a field belongs to: the primary image's IFD0, its Exif IFD, or the
// thumbnail's IFD1.
enum class Ifd : std::uint8_t { Ifd0, Exif, Ifd1 };

// TIFF field types.
namespace type {
inline constexpr std::uint16_t kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5,
                               kSByte = 6, kUndefined = 7, kSShort = 8, kSLong = 9,
                               kSRational = 10, kFloat = 11, kDouble = 12, kIfd = 13;
}

namespace tag {
inline constexpr std::uint16_t kMake = 0x010F, kModel = 0x0110, kOrientation = 0x0112,
                               kThumbnailOffset = 0x0201, kThumbnailLength = 0x0202,
                               kExifIfdPointer = 0x8769, kDateTimeOriginal = 0x9003,
                               kBodySerialNumber = 0xA431;
}

struct Field {
    Ifd ifd;
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    bool big_endian;  // byte order of the value's bytes
    // Where the value's bytes were copied to; value_size 0 when they did not lie within the
    // bytes parsed (or the type is unknown).
    std::uint32_t value_at;
    std::uint32_t value_size;
};

// The IFD1 thumbnail (JPEGInterchangeFormat and its length, length not 0). `offset` counts
// from the TIFF header; `file_offset` from the start of the bytes that were parsed.
struct Thumbnail {
    std::uint64_t offset;
    std::uint64_t length;
    std::uint64_t file_offset;
};

// A parsed EXIF block. It owns copies of its field values (ASCII texts whole, the first
// component of every other value), so it outlives the bytes it was parsed from and copies
// freely.
class Exif {
public:
    // The (first) TIFF block: its offset in the parsed bytes and how many of its bytes were
    // there (for a JPEG, the APP1 segment's share; for a TIFF-based file, up to the end).
    std::size_t tiff_offset() const { return tiff_offset_; }
    std::size_t tiff_size() const { return tiff_size_; }
    // True when the block ran into the end of the bytes parsed, so that more bytes of the same
    // file could add to it; false when its container says it ended within them.
    bool clipped() const { return clipped_; }

    std::span<const Field> fields() const { return fields_; }
    const Field* find(Ifd ifd, std::uint16_t tag) const;
    // The raw bytes of a field's value in its byte order (for a type other than ASCII, its
    // first component); empty when they were not available.
    std::span<const std::uint8_t> value(const Field& f) const;

    // The first component of a BYTE, SHORT or LONG field.
    std::optional<std::uint32_t> unsigned_value(Ifd ifd, std::uint16_t tag) const;
    // The first string of an ASCII field (the bytes before its first NUL); none when the field
    // is missing, not ASCII, has no component or its bytes were not available.
    std::optional<std::string_view> ascii(Ifd ifd, std::uint16_t tag) const;
    std::optional<Thumbnail> thumbnail() const;

    // Used by the parser.
    void set_block(std::size_t offset, std::size_t size, std::size_t value_budget, bool clipped) {
        tiff_offset_ = offset;
        tiff_size_ = size;
        value_budget_ = value_budget;
        clipped_ = clipped;
    }
    void add(Ifd ifd, std::uint16_t tag, std::uint16_t type, std::uint32_t count, bool big_endian,
             std::span<const std::uint8_t> value);
    // A field that is not kept still spends its value's share of the budget, so that the
    // fields kept are the ones a parse that keeps all would give.
    void skip(std::span<const std::uint8_t> value) {
        if (value.size() <= value_budget_) value_budget_ -= value.size();
    }

private:
    std::size_t tiff_offset_ = 0;
    std::size_t tiff_size_ = 0;
    std::size_t value_budget_ = 0;
    bool clipped_ = true;
    std::vector<Field> fields_;
    std::vector<std::uint8_t> values_;
};

// What a parse keeps. A caller that reads a few tags names them: the directories are walked
// as for a full parse and the fields of those tags come out the same, but no other value is
// copied. `budget_size`, when not 0, is the length of the head that the bytes parsed stand
// for (a prefix proven to hold the whole block): the cap on copied values is reckoned from it,
// as a parse of that head would.
struct ParseOptions {
    std::span<const std::uint16_t> tags;  // empty: every tag
    std::size_t budget_size = 0;
};

// Finds the EXIF block in `bytes` by content and parses it; none without a readable block.
std::optional<Exif> parse(std::span<const std::uint8_t> bytes, const ParseOptions& options = {});

// True when no longer head of the same file, up to `reach` bytes, can change what parse(head)
// found: the block lies whole within the head; or the head is a JPEG whose markers reach its
// image data (or end) with no EXIF segment before them; or a PNG or WebP file whose chunks
// reach their end, or a chunk that ends past `reach`, with no EXIF chunk before.
bool settled(std::span<const std::uint8_t> head, const std::optional<Exif>& parsed,
             std::uint64_t reach = UINT64_MAX);

// For a JPEG head that is not settled: how many bytes from the start its marker walk needs to
// get past the segment where these ran out (the end of a cut EXIF segment, or the next
// marker's header); 0 for a head of another kind or one that did not run out.
std::uint64_t jpeg_bytes_wanted(std::span<const std::uint8_t> head);

// Where a file's EXIF block lies when its head holds only the way to it: the Exif item of a
// HEIF file (its first extent, from the iloc box) or IFD0 of a TIFF file, at or past the end
// of the head. The range is clipped to the file and to kFarWindow bytes.
struct FarBlock {
    std::uint64_t offset;
    std::uint64_t length;
    bool heif_item;
};
inline constexpr std::uint64_t kFarWindow = 64 * 1024;
std::optional<FarBlock> far_block(std::span<const std::uint8_t> head, std::uint64_t file_size);

// The EXIF read from the window that far_block named. Only its fields are meant to be used:
// its block offsets do not count within the head.
std::optional<Exif> parse_far(std::span<const std::uint8_t> head,
                              std::span<const std::uint8_t> window, const FarBlock& where);

// Parses a TIFF header that sits at `tiff_offset` and runs to the end of `bytes`.
std::optional<Exif> parse_tiff(std::span<const std::uint8_t> bytes, std::size_t tiff_offset);

}  // namespace lumra::core::exif
