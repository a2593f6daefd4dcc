#include "core/exif.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace lumra::core::exif {

namespace {

using Span = std::span<const std::uint8_t>;

// Directories hold at most 65535 entries (the count is 16-bit), so no count can make the walk
// long; the value sizes are computed in 64 bits so that a count of 2^32-1 cannot wrap.
std::uint64_t type_size(std::uint16_t t) {
    switch (t) {
    case type::kByte:
    case type::kAscii:
    case type::kSByte:
    case type::kUndefined:
        return 1;
    case type::kShort:
    case type::kSShort:
        return 2;
    case type::kLong:
    case type::kSLong:
    case type::kFloat:
    case type::kIfd:
        return 4;
    case type::kRational:
    case type::kSRational:
    case type::kDouble:
        return 8;
    default:
        return 0;
    }
}

inline std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}
inline std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}
inline std::uint64_t be64(const std::uint8_t* p) {
    return (std::uint64_t{be32(p)} << 32) | be32(p + 4);
}

inline bool has(Span s, std::size_t at, std::size_t n) { return at <= s.size() && n <= s.size() - at; }

inline bool tag_is(const std::uint8_t* p, const char (&t)[5]) { return std::memcmp(p, t, 4) == 0; }

// A TIFF block viewed with its byte order; offsets count from its header. `b` holds the
// block's bytes from offset `base` on: all of it for a block in memory, or a window read
// from further into a file.
struct Tiff {
    Span b;
    bool big_endian = false;
    std::uint64_t base = 0;

    bool has(std::uint64_t at, std::uint64_t n) const {
        return at >= base && at - base <= b.size() && n <= b.size() - (at - base);
    }
    Span sub(std::uint64_t at, std::uint64_t n) const {
        return b.subspan(static_cast<std::size_t>(at - base), static_cast<std::size_t>(n));
    }
    std::uint16_t u16(std::uint64_t at) const {
        const std::uint8_t* p = &b[static_cast<std::size_t>(at - base)];
        return big_endian ? be16(p) : le16(p);
    }
    std::uint32_t u32(std::uint64_t at) const {
        const std::uint8_t* p = &b[static_cast<std::size_t>(at - base)];
        return big_endian ? be32(p) : le32(p);
    }
};

// Reads the header of a TIFF block: its byte order and the offset of IFD0. Besides the
// standard magic 42, Olympus ORF ("IIRO", "IIRS", "MMOR") and Panasonic RW2 ("IIU\0") use
// their own numbers with the same layout.
std::optional<std::pair<Tiff, std::uint32_t>> tiff_header(Span b) {
    if (b.size() < 8) return std::nullopt;
    Tiff t{b, false};
    if (b[0] == 'I' && b[1] == 'I') {
        t.big_endian = false;
    } else if (b[0] == 'M' && b[1] == 'M') {
        t.big_endian = true;
    } else {
        return std::nullopt;
    }
    const std::uint16_t magic = t.u16(2);
    if (magic != 42 && magic != 0x4F52 && magic != 0x5352 && magic != 0x0055) return std::nullopt;
    const std::uint32_t ifd0 = t.u32(4);
    if (ifd0 < 8 || !has(b, ifd0, 2)) return std::nullopt;
    return std::pair{t, ifd0};
}

struct DirInfo {
    bool ok = false;             // the entry count could be read
    std::uint32_t entries = 0;   // complete entries read, kept or not
    std::uint32_t next = 0;      // offset of the next directory, 0 when none or cut off
    std::uint32_t exif_ifd = 0;  // the Exif IFD pointer when this directory held one
};

// Copies the entries of the directory at `at` that lie within the block. A directory cut off
// by the end of the bytes keeps the entries that are complete.
// The kept tags as a bit per tag's low six bits: most entries of a directory are told apart
// from the few kept ones without searching the list.
struct TagFilter {
    explicit TagFilter(const ParseOptions& o) : tags(o.tags) {
        for (const std::uint16_t t : tags) bits |= std::uint64_t{1} << (t & 63U);
    }
    bool operator()(std::uint16_t tg) const {
        if (tags.empty()) return true;
        if (((bits >> (tg & 63U)) & 1U) == 0) return false;
        return std::find(tags.begin(), tags.end(), tg) != tags.end();
    }
    std::span<const std::uint16_t> tags;
    std::uint64_t bits = 0;
};

DirInfo read_dir(const Tiff& t, std::uint32_t at, Ifd ifd, Exif& out, const ParseOptions& o) {
    DirInfo info;
    if (!t.has(at, 2)) return info;
    info.ok = true;
    const std::uint32_t n = t.u16(at);
    const std::uint64_t first = std::uint64_t{at} + 2;
    const TagFilter wanted(o);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t e = first + std::uint64_t{i} * 12;
        if (!t.has(e, 12)) return info;
        const std::uint16_t tg = t.u16(e);
        const std::uint16_t ty = t.u16(e + 2);
        const std::uint32_t count = t.u32(e + 4);
        const std::uint64_t size = type_size(ty) * count;
        Span value;
        if (size != 0 && size <= 4) {
            value = t.sub(e + 8, size);
        } else if (size > 4) {
            const std::uint32_t off = t.u32(e + 8);
            if (t.has(off, size)) value = t.sub(off, size);
        }
        // Only ASCII texts are read whole; of the other values only the first component is
        // ever used, and copying strip tables and maker notes whole made the scan's parse cost
        // more than reading the head.
        if (ty != type::kAscii && value.size() > type_size(ty)) value = value.first(type_size(ty));
        if (wanted(tg)) {
            out.add(ifd, tg, ty, count, t.big_endian, value);
        } else {
            out.skip(value);
        }
        ++info.entries;
        if (ifd == Ifd::Ifd0 && tg == tag::kExifIfdPointer && count >= 1 &&
            (ty == type::kLong || ty == type::kIfd))
            info.exif_ifd = t.u32(e + 8);
    }
    const std::uint64_t next_at = first + std::uint64_t{n} * 12;
    if (t.has(next_at, 4)) info.next = t.u32(next_at);
    return info;
}

// IFD0, then the Exif IFD it points to and IFD1 after it. A pointer back to a directory
// already read (an IFD loop) is not followed.
std::optional<Exif> parse_block(Span bytes, std::size_t tiff_offset, std::size_t tiff_size,
                                bool clipped, const ParseOptions& o) {
    const Span b = bytes.subspan(tiff_offset, tiff_size);
    const auto header = tiff_header(b);
    if (!header) return std::nullopt;
    const auto& [t, ifd0] = *header;
    Exif out;
    const std::size_t budget = o.budget_size != 0 ? o.budget_size : bytes.size();
    out.set_block(tiff_offset, tiff_size, std::min<std::size_t>(budget, 0xFFFFFFFFU), clipped);
    const DirInfo d0 = read_dir(t, ifd0, Ifd::Ifd0, out, o);
    if (!d0.ok || d0.entries == 0) return std::nullopt;
    if (d0.exif_ifd != 0 && d0.exif_ifd != ifd0) {
        read_dir(t, d0.exif_ifd, Ifd::Exif, out, o);
    }
    if (d0.next != 0 && d0.next != ifd0 && d0.next != d0.exif_ifd) {
        read_dir(t, d0.next, Ifd::Ifd1, out, o);
    }
    return out;
}

// ---- containers ----

constexpr std::uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

bool starts_with_exif_header(Span b, std::size_t at) {
    return has(b, at, 6) && std::memcmp(&b[at], kExifHeader, 6) == 0;
}

// JPEG: the first APP1 segment that holds "Exif\0\0" and a readable TIFF block. The walk
// stops at the start of the entropy-coded data; `ran_off` tells whether it stopped at the end
// of the bytes instead, where more of the file could have held the segment.
std::optional<Exif> from_jpeg(Span b, std::size_t start, const ParseOptions& o,
                              bool* ran_off = nullptr, std::uint64_t* need = nullptr) {
    if (ran_off != nullptr) *ran_off = false;
    if (need != nullptr) *need = 0;
    std::size_t i = start + 2;
    while (has(b, i, 2)) {
        if (b[i] != 0xFF) return std::nullopt;
        const std::uint8_t m = b[i + 1];
        if (m == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            i += 2;
            continue;
        }
        if (m == 0xDA || m == 0xD9) return std::nullopt;
        if (!has(b, i + 2, 2)) break;
        const std::size_t len = be16(&b[i + 2]);
        if (len < 2) return std::nullopt;
        if (m == 0xE1 && starts_with_exif_header(b, i + 4) && len >= 8) {
            const std::size_t at = i + 10;
            const std::size_t size = std::min(len - 8, b.size() - at);
            const bool clipped = len - 8 > b.size() - at;
            if (auto e = parse_block(b, at, size, clipped, o)) {
                if (clipped && need != nullptr) *need = std::uint64_t{i} + 2 + len;
                return e;
            }
        }
        i += 2 + len;
    }
    if (ran_off != nullptr) *ran_off = true;
    if (need != nullptr) *need = std::uint64_t{i} + 4;
    return std::nullopt;
}

// Where a chunk walk that found no EXIF chunk stopped: at the file's own end marker, or at a
// chunk that runs past the bytes (`end` is where that chunk ends).
struct ChunkStop {
    bool at_end = false;
    std::uint64_t end = 0;
};

// PNG: the eXIf chunk.
std::optional<Exif> from_png(Span b, const ParseOptions& o, ChunkStop* stop = nullptr) {
    std::size_t i = 8;
    while (has(b, i, 8)) {
        const std::uint32_t len = be32(&b[i]);
        const std::uint8_t* type = &b[i + 4];
        if (tag_is(type, "IEND")) {
            if (stop != nullptr) stop->at_end = true;
            return std::nullopt;
        }
        if (tag_is(type, "eXIf")) {
            const std::size_t at = i + 8;
            std::size_t size = std::min<std::size_t>(len, b.size() - at);
            const bool clipped = len > b.size() - at;
            // Some writers keep the JPEG-style prefix.
            if (starts_with_exif_header(b, at) && size >= 6)
                return parse_block(b, at + 6, size - 6, clipped, o);
            return parse_block(b, at, size, clipped, o);
        }
        const std::uint64_t next = std::uint64_t{i} + 12 + len;
        if (next > b.size()) {
            if (stop != nullptr) stop->end = next;
            return std::nullopt;
        }
        i = static_cast<std::size_t>(next);
    }
    return std::nullopt;
}

// WebP (RIFF): the EXIF chunk.
std::optional<Exif> from_webp(Span b, const ParseOptions& o, ChunkStop* stop = nullptr) {
    std::size_t i = 12;
    while (has(b, i, 8)) {
        const std::uint32_t len = le32(&b[i + 4]);
        if (tag_is(&b[i], "EXIF")) {
            const std::size_t at = i + 8;
            const std::size_t size = std::min<std::size_t>(len, b.size() - at);
            const bool clipped = len > b.size() - at;
            if (starts_with_exif_header(b, at) && size >= 6)
                return parse_block(b, at + 6, size - 6, clipped, o);
            return parse_block(b, at, size, clipped, o);
        }
        const std::uint64_t next = std::uint64_t{i} + 8 + len + (len & 1U);
        if (next > b.size()) {
            if (stop != nullptr) stop->end = next;
            return std::nullopt;
        }
        i = static_cast<std::size_t>(next);
    }
    return std::nullopt;
}

// Minolta MRW: blocks of a 4-byte name and a big-endian length after the "\0MRM" header; the
// TTW block is the TIFF block.
std::optional<Exif> from_mrw(Span b, const ParseOptions& o) {
    if (!has(b, 0, 8)) return std::nullopt;
    const std::uint64_t end = std::min<std::uint64_t>(8 + std::uint64_t{be32(&b[4])}, b.size());
    std::uint64_t i = 8;
    while (i + 8 <= end) {
        const auto at = static_cast<std::size_t>(i);
        const std::uint32_t len = be32(&b[at + 4]);
        if (tag_is(&b[at], "\0TTW")) {
            const std::size_t size = std::min<std::size_t>(len, b.size() - (at + 8));
            return parse_block(b, at + 8, size, len > b.size() - (at + 8), o);
        }
        i += 8 + std::uint64_t{len};
    }
    return std::nullopt;
}

// Fujifilm RAF: a header that gives the offset and length of an embedded JPEG, whose APP1
// holds the EXIF block.
std::optional<Exif> from_raf(Span b, const ParseOptions& o) {
    if (!has(b, 84, 8)) return std::nullopt;
    const std::uint32_t off = be32(&b[84]);
    if (!has(b, off, 2) || b[off] != 0xFF || b[off + 1] != 0xD8) return std::nullopt;
    return from_jpeg(b, off, o);
}

// ---- ISO base media files (HEIF, AVIF, CR3) ----

struct Box {
    std::size_t begin = 0;  // of the payload
    std::size_t end = 0;    // clipped to the bytes at hand
    const std::uint8_t* type = nullptr;
};

// The box at `at` within [at, limit); none when its header does not fit or its size is
// impossible. A box running past the bytes at hand is clipped to them.
std::optional<Box> box_at(Span b, std::size_t at, std::size_t limit) {
    if (at > limit || limit - at < 8) return std::nullopt;
    std::uint64_t size = be32(&b[at]);
    std::size_t header = 8;
    if (size == 1) {
        if (limit - at < 16) return std::nullopt;
        size = be64(&b[at + 8]);
        header = 16;
    } else if (size == 0) {
        size = limit - at;
    }
    if (size < header) return std::nullopt;
    Box box;
    box.type = &b[at + 4];
    box.begin = at + header;
    box.end = size > limit - at ? limit : at + static_cast<std::size_t>(size);
    return box;
}

template <class F>
void for_each_box(Span b, std::size_t begin, std::size_t end, F&& f) {
    std::size_t at = begin;
    while (auto box = box_at(b, at, end)) {
        if (!f(*box)) return;
        if (box->end <= at) return;
        at = box->end;
    }
}

// Reads an unsigned big-endian number of 0, 4 or 8 bytes.
bool read_sized(Span b, std::size_t& at, std::size_t end, unsigned size, std::uint64_t& out) {
    if (size == 0) {
        out = 0;
        return true;
    }
    if (at > end || end - at < size) return false;
    if (size == 4) {
        out = be32(&b[at]);
    } else if (size == 8) {
        out = be64(&b[at]);
    } else {
        return false;
    }
    at += size;
    return true;
}

struct Extent {
    std::uint64_t start = 0;
    std::uint64_t length = 0;  // 0: to the end of the file
};

// HEIF: the item of type "Exif" (from iinf) and its first extent (from iloc), wherever in the
// file that lies.
std::optional<Extent> heif_exif_extent(Span b, const Box& meta) {
    if (meta.end - meta.begin < 4) return std::nullopt;
    std::optional<std::uint32_t> exif_item;
    std::optional<Box> iloc;
    for_each_box(b, meta.begin + 4, meta.end, [&](const Box& box) {
        if (tag_is(box.type, "iinf") && box.end - box.begin >= 4) {
            const std::uint8_t version = b[box.begin];
            const std::size_t entries = box.begin + 4 + (version == 0 ? 2 : 4);
            for_each_box(b, entries, box.end, [&](const Box& infe) {
                if (!tag_is(infe.type, "infe") || infe.end - infe.begin < 4) return true;
                const std::uint8_t v = b[infe.begin];
                if (v < 2) return true;
                const std::size_t id_size = v == 2 ? 2 : 4;
                const std::size_t type_at = infe.begin + 4 + id_size + 2;
                if (!has(b, type_at, 4) || type_at + 4 > infe.end) return true;
                if (tag_is(&b[type_at], "Exif")) {
                    exif_item = v == 2 ? be16(&b[infe.begin + 4]) : be32(&b[infe.begin + 4]);
                    return false;
                }
                return true;
            });
        } else if (tag_is(box.type, "iloc")) {
            iloc = box;
        }
        return true;
    });
    if (!exif_item || !iloc) return std::nullopt;

    const std::size_t end = iloc->end;
    std::size_t at = iloc->begin;
    if (end - at < 8) return std::nullopt;
    const std::uint8_t version = b[at];
    at += 4;
    const unsigned offset_size = b[at] >> 4, length_size = b[at] & 15U;
    const unsigned base_size = b[at + 1] >> 4, index_size = version >= 1 ? (b[at + 1] & 15U) : 0;
    at += 2;
    std::uint32_t items = 0;
    if (version < 2) {
        items = be16(&b[at]);
        at += 2;
    } else {
        if (end - at < 4) return std::nullopt;
        items = be32(&b[at]);
        at += 4;
    }
    for (std::uint32_t i = 0; i < items; ++i) {
        std::uint32_t id = 0;
        if (version < 2) {
            if (end - at < 2) return std::nullopt;
            id = be16(&b[at]);
            at += 2;
        } else {
            if (end - at < 4) return std::nullopt;
            id = be32(&b[at]);
            at += 4;
        }
        std::uint16_t method = 0;
        if (version >= 1) {
            if (end - at < 2) return std::nullopt;
            method = be16(&b[at]) & 15U;
            at += 2;
        }
        if (end - at < 2) return std::nullopt;
        at += 2;  // data reference index
        std::uint64_t base = 0;
        if (!read_sized(b, at, end, base_size, base)) return std::nullopt;
        if (end - at < 2) return std::nullopt;
        const std::uint16_t extents = be16(&b[at]);
        at += 2;
        for (std::uint16_t x = 0; x < extents; ++x) {
            std::uint64_t index = 0, offset = 0, length = 0;
            if (!read_sized(b, at, end, index_size, index) ||
                !read_sized(b, at, end, offset_size, offset) ||
                !read_sized(b, at, end, length_size, length))
                return std::nullopt;
            if (id != *exif_item || x != 0) continue;
            // Only data stored in the file itself (construction method 0) is read.
            if (method != 0 || base > std::numeric_limits<std::uint64_t>::max() - offset) return std::nullopt;
            return Extent{base + offset, length};
        }
    }
    return std::nullopt;
}

// The Exif item's data, which starts with the offset of the TIFF header within it, at
// `start` in b.
std::optional<Exif> from_heif_item(Span b, std::uint64_t start, std::uint64_t length,
                                   const ParseOptions& o) {
    if (start > b.size() || b.size() - start < 4) return std::nullopt;
    const auto s = static_cast<std::size_t>(start);
    const std::uint64_t avail =
        length == 0 ? b.size() - start : std::min<std::uint64_t>(length, b.size() - start);
    const std::uint32_t skip = be32(&b[s]);
    if (std::uint64_t{skip} + 4 > avail) return std::nullopt;
    const std::size_t tiff = s + 4 + skip;
    return parse_block(b, tiff, static_cast<std::size_t>(avail - 4 - skip), true, o);
}

std::optional<Exif> from_heif_meta(Span b, const Box& meta, const ParseOptions& o) {
    const auto extent = heif_exif_extent(b, meta);
    if (!extent) return std::nullopt;
    return from_heif_item(b, extent->start, extent->length, o);
}

constexpr std::uint8_t kCanonUuid[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                         0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};

// CR3: moov holds a uuid box whose CMT1 box is a TIFF block with IFD0 and whose CMT2 box is a
// TIFF block whose first directory is the Exif IFD.
std::optional<Exif> from_cr3_moov(Span b, const Box& moov, const ParseOptions& o) {
    std::optional<Exif> out;
    for_each_box(b, moov.begin, moov.end, [&](const Box& box) {
        if (!tag_is(box.type, "uuid") || box.end - box.begin < 16 ||
            std::memcmp(&b[box.begin], kCanonUuid, 16) != 0)
            return true;
        std::optional<Box> cmt1, cmt2;
        for_each_box(b, box.begin + 16, box.end, [&](const Box& c) {
            if (tag_is(c.type, "CMT1")) cmt1 = c;
            if (tag_is(c.type, "CMT2")) cmt2 = c;
            return true;
        });
        if (!cmt1) return false;
        out = parse_block(b, cmt1->begin, cmt1->end - cmt1->begin, true, o);
        if (out && cmt2) {
            const Span c2 = b.subspan(cmt2->begin, cmt2->end - cmt2->begin);
            if (const auto h = tiff_header(c2)) read_dir(h->first, h->second, Ifd::Exif, *out, o);
        }
        return false;
    });
    return out;
}

std::optional<Exif> from_isobmff(Span b, const ParseOptions& o) {
    std::optional<Exif> out;
    for_each_box(b, 0, b.size(), [&](const Box& box) {
        if (tag_is(box.type, "meta")) {
            out = from_heif_meta(b, box, o);
            if (out) return false;
        } else if (tag_is(box.type, "moov")) {
            out = from_cr3_moov(b, box, o);
            if (out) return false;
        }
        return true;
    });
    return out;
}

}  // namespace

void Exif::add(Ifd ifd, std::uint16_t tg, std::uint16_t ty, std::uint32_t count, bool big_endian,
               std::span<const std::uint8_t> value) {
    // Honest files never share value bytes between fields, so their values add up to less than
    // the bytes parsed; a crafted one whose entries all point at the same large value would
    // otherwise make us copy it 65535 times.
    if (value.size() > value_budget_) value = {};
    value_budget_ -= value.size();
    // Room for a camera's usual directories at once, rather than growing through every size.
    if (fields_.empty()) {
        fields_.reserve(32);
        values_.reserve(256);
    }
    Field f{ifd, tg, ty, count, big_endian, static_cast<std::uint32_t>(values_.size()),
            static_cast<std::uint32_t>(value.size())};
    values_.insert(values_.end(), value.begin(), value.end());
    fields_.push_back(f);
}

const Field* Exif::find(Ifd ifd, std::uint16_t tg) const {
    for (const Field& f : fields_) {
        if (f.tag == tg && f.ifd == ifd) return &f;
    }
    return nullptr;
}

std::span<const std::uint8_t> Exif::value(const Field& f) const {
    return std::span<const std::uint8_t>(values_).subspan(f.value_at, f.value_size);
}

std::optional<std::uint32_t> Exif::unsigned_value(Ifd ifd, std::uint16_t tg) const {
    const Field* f = find(ifd, tg);
    if (f == nullptr || f->count == 0) return std::nullopt;
    const auto v = value(*f);
    switch (f->type) {
    case type::kByte:
        if (!v.empty()) return v[0];
        break;
    case type::kShort:
        if (v.size() >= 2) return f->big_endian ? be16(v.data()) : le16(v.data());
        break;
    case type::kLong:
        if (v.size() >= 4) return f->big_endian ? be32(v.data()) : le32(v.data());
        break;
    default:
        break;
    }
    return std::nullopt;
}

std::optional<std::string_view> Exif::ascii(Ifd ifd, std::uint16_t tg) const {
    const Field* f = find(ifd, tg);
    if (f == nullptr || f->type != type::kAscii || f->count == 0 || f->value_size == 0)
        return std::nullopt;
    const auto v = value(*f);
    std::string_view s(reinterpret_cast<const char*>(v.data()), v.size());
    return s.substr(0, s.find('\0'));
}

std::optional<Thumbnail> Exif::thumbnail() const {
    const auto offset = unsigned_value(Ifd::Ifd1, tag::kThumbnailOffset);
    const auto length = unsigned_value(Ifd::Ifd1, tag::kThumbnailLength);
    if (!offset || !length || *length == 0) return std::nullopt;
    return Thumbnail{*offset, *length, std::uint64_t{tiff_offset_} + *offset};
}

std::optional<Exif> parse_tiff(std::span<const std::uint8_t> bytes, std::size_t tiff_offset) {
    if (tiff_offset > bytes.size()) return std::nullopt;
    return parse_block(bytes, tiff_offset, bytes.size() - tiff_offset, true, {});
}

std::optional<FarBlock> far_block(std::span<const std::uint8_t> head, std::uint64_t file_size) {
    const auto ends_in_file = [&](std::uint64_t at) { return at < file_size && at >= head.size(); };
    if (head.size() >= 8 && ((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M'))) {
        const Tiff t{head, head[0] == 'M'};
        const std::uint16_t magic = t.u16(2);
        if (magic != 42 && magic != 0x4F52 && magic != 0x5352 && magic != 0x0055) return std::nullopt;
        const std::uint32_t ifd0 = t.u32(4);
        if (!ends_in_file(ifd0)) return std::nullopt;
        return FarBlock{ifd0, std::min<std::uint64_t>(kFarWindow, file_size - ifd0), false};
    }
    if (head.size() < 8 || !tag_is(&head[4], "ftyp")) return std::nullopt;
    std::optional<FarBlock> out;
    for_each_box(head, 0, head.size(), [&](const Box& box) {
        if (!tag_is(box.type, "meta")) return true;
        if (const auto e = heif_exif_extent(head, box); e && ends_in_file(e->start)) {
            const std::uint64_t rest = file_size - e->start;
            out = FarBlock{e->start, std::min({kFarWindow, rest, e->length == 0 ? rest : e->length}),
                           true};
        }
        return false;
    });
    return out;
}

std::optional<Exif> parse_far(std::span<const std::uint8_t> head,
                              std::span<const std::uint8_t> window, const FarBlock& where) {
    if (where.heif_item) return from_heif_item(window, 0, window.size(), {});
    if (head.size() < 8) return std::nullopt;
    // IFD0 and whatever of its values and Exif IFD the window holds; offsets count from the
    // file's start, where the TIFF header is.
    const Tiff t{window, head[0] == 'M', where.offset};
    Exif out;
    out.set_block(0, 0, std::min<std::size_t>(window.size(), 0xFFFFFFFFU), true);
    const auto ifd0 = static_cast<std::uint32_t>(where.offset);
    const DirInfo d0 = read_dir(t, ifd0, Ifd::Ifd0, out, {});
    if (!d0.ok || d0.entries == 0) return std::nullopt;
    if (d0.exif_ifd != 0 && d0.exif_ifd != ifd0) read_dir(t, d0.exif_ifd, Ifd::Exif, out, {});
    return out;
}

bool settled(std::span<const std::uint8_t> head, const std::optional<Exif>& parsed,
             std::uint64_t reach) {
    if (parsed) return !parsed->clipped();
    if (head.size() < 8) return false;
    if (head[0] == 0xFF && head[1] == 0xD8) {
        bool ran_off = true;
        (void)from_jpeg(head, 0, {}, &ran_off);
        return !ran_off;
    }
    // The walk stopped at the end marker, or at a chunk that also runs past `reach`: a longer
    // head stops there too.
    ChunkStop stop;
    static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (std::memcmp(head.data(), kPng, 8) == 0) {
        (void)from_png(head, {}, &stop);
    } else if (head.size() >= 12 && tag_is(&head[0], "RIFF") && tag_is(&head[8], "WEBP")) {
        (void)from_webp(head, {}, &stop);
    } else {
        return false;
    }
    return stop.at_end || stop.end > reach;
}

std::uint64_t jpeg_bytes_wanted(std::span<const std::uint8_t> head) {
    if (head.size() < 8 || head[0] != 0xFF || head[1] != 0xD8) return 0;
    // The walk does not depend on which fields are kept: keep one, for speed.
    static constexpr std::uint16_t kOne[] = {tag::kMake};
    ParseOptions o;
    o.tags = kOne;
    std::uint64_t need = 0;
    (void)from_jpeg(head, 0, o, nullptr, &need);
    return need;
}

std::optional<Exif> parse(std::span<const std::uint8_t> b, const ParseOptions& o) {
    if (b.size() < 8) return std::nullopt;
    if (b[0] == 0xFF && b[1] == 0xD8) return from_jpeg(b, 0, o);
    if ((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M'))
        return parse_block(b, 0, b.size(), true, o);
    if (tag_is(&b[4], "ftyp")) return from_isobmff(b, o);
    static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (std::memcmp(b.data(), kPng, 8) == 0) return from_png(b, o);
    if (b.size() >= 12 && tag_is(&b[0], "RIFF") && tag_is(&b[8], "WEBP")) return from_webp(b, o);
    if (tag_is(&b[0], "\0MRM")) return from_mrw(b, o);
    if (b.size() >= 16 && std::memcmp(b.data(), "FUJIFILMCCD-RAW", 15) == 0) return from_raf(b, o);
    return std::nullopt;
}

}  // namespace lumra::core::exif
