/*
 * Makes a camera JPEG out of a RAW file, taking the cheapest source that is large enough. Metadata
 * is gathered first, from the decoder and from the file's own EXIF, because the size test and the
 * orientation depend on it. An embedded JPEG is tried next, then the decoder's preview, and last a
 * development of the sensor data. Whichever is used, its old EXIF gives way to a small block built
 * here from the gathered record, which declares the image upright; pixels that need turning are
 * therefore turned before encoding.
 */
#include "cards/raw_jpeg.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cards/photo_metadata.h"
#include "cards/raw_decoder.h"
#include "core/exif.h"
#include "core/files.h"

namespace lumra::cards {
namespace img = core::image;
namespace exif = core::exif;
namespace {

using Bytes = std::vector<std::uint8_t>;
using Span = std::span<const std::uint8_t>;

// Whole RAW files are read into memory; anything beyond this is no camera file.
constexpr std::uint64_t kMaxRawFileBytes = std::uint64_t{2} << 30;

// Each of the four texts is cut to this many bytes, so that the whole EXIF block (four texts
// with their NULs and padding plus at most 97 bytes of structure) always fits the 16-bit
// segment length: 4 x 16002 + 97 < 65527.
constexpr std::size_t kMaxExifText = 16000;

std::string unsupported(const std::filesystem::path& path) {
    return "This RAW format isn't supported yet: " + path.string();
}

bool long_edge_accepted(std::uint32_t long_edge, const CameraMetadata& record) {
    // With a known sensor edge of 6000, an image 5000 long passes and one 4000 long does not, as
    // the bar is 4800. Without a sensor size the bar is a flat 3000.
    if (record.sensor_long_edge)
        return static_cast<double>(long_edge) >= 0.8 * static_cast<double>(*record.sensor_long_edge);
    return long_edge >= 3000;
}

std::expected<core::Bytes, std::string> read_raw_file(const std::filesystem::path& path) {
    struct stat st{};
    // Asked before reading, so an oversized file is refused without filling memory. When stat
    // itself fails, the read below is left to report the error.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) > kMaxRawFileBytes)
        return std::unexpected("Couldn't read " + path.string() + ": " + std::strerror(EFBIG));
    auto bytes = core::read_whole_file(path);
    if (!bytes) return std::unexpected("Couldn't read " + path.string() + ": " + bytes.error());
    return bytes;
}

// Orientation, encoding and our EXIF block: the common end of every path but the pass-through.
std::expected<RawJpeg, std::string> finish(const img::Image& image, unsigned orientation,
                                           const CameraMetadata& record, std::string source) {
    // Turning comes before encoding because the EXIF block added below states orientation 1. The
    // returned size is that of the turned image, with the sides swapped after a quarter turn.
    const img::Image turned = img::orient(image, orientation);
    auto jpeg = encode_camera_jpeg(turned);
    if (!jpeg) return std::unexpected(jpeg.error());
    return RawJpeg{insert_exif_segment(*jpeg, record), std::move(source), turned.width,
                   turned.height};
}

bool codec_reads_jpeg_header(Span candidate) {
    return img::probe(candidate).has_value();
}

std::expected<RawJpeg, std::string> raw_to_jpeg_impl(const std::filesystem::path& path) {
    auto file = read_raw_file(path);
    if (!file) return std::unexpected(file.error());
    const Span bytes = *file;

    CameraMetadata record;
    const auto info = read_raw_info(path);
    // A decoder that looped or crashed on this file would do it again at every later step.
    if (!info) return std::unexpected(info.error());
    // An empty result only means that LibRaw doesn't open the file. The conversion goes on, since
    // the search for embedded JPEGs works on the bytes alone.
    if (*info) {
        if ((*info)->metadata) {
            record.make = (*info)->make;
            record.model = (*info)->model;
            record.body_serial = (*info)->body_serial;
            record.date_time_original = (*info)->date_time_original;
            record.orientation = (*info)->orientation;
        }
        if ((*info)->raw_width != 0 && (*info)->raw_height != 0)
            record.sensor_long_edge = std::max((*info)->raw_width, (*info)->raw_height);
    }
    // The camera's own date text wins over the decoder's, which went through a time_t.
    CameraMetadata from_exif;
    // Read into a separate record because filling skips fields that already have a value: the
    // decoder's date would otherwise keep the file's own text out. The second fill, on the main
    // record, then closes the gaps that are left.
    fill_metadata_from_exif(from_exif, bytes);
    if (from_exif.date_time_original) record.date_time_original = from_exif.date_time_original;
    fill_metadata_from_exif(record, bytes);

    if (const auto found = find_decodable_jpegs(bytes); !found.empty()) {
        // Only the first hit is considered. If it is too small, the preview is next, not another
        // embedded JPEG.
        const EmbeddedJpeg& best = found.front();
        if (long_edge_accepted(std::max(best.width, best.height), record)) {
            const Span camera_jpeg = bytes.subspan(best.start, best.end - best.start);
            // Filling from the JPEG may replace an orientation of 0 or 1, so the RAW file's value
            // is put back afterwards; the choice between the two is made explicitly below.
            const std::uint16_t orientation_of_raw = record.orientation;
            fill_metadata_from_exif(record, camera_jpeg);
            record.orientation = orientation_of_raw;

            const auto own = img::jpeg_exif_orientation(camera_jpeg);
            // The JPEG's own orientation counts unless it is missing or 1. Own 8 with RAW 6 gives
            // 8; own 1 with RAW 6 gives 6.
            const unsigned orientation = own && *own != 1 ? *own : record.orientation;
            // Nothing to turn, so the compressed image data is passed on without another lossy
            // encoding and only the metadata segments change.
            if (orientation <= 1)
                return RawJpeg{insert_exif_segment(camera_jpeg, record), "embedded", best.width,
                               best.height};
            auto decoded = img::decode(camera_jpeg);
            if (!decoded)
                return std::unexpected("Couldn't read the camera JPEG: " + decoded.error());
            return finish(*decoded, orientation, record, "embedded-rotated");
        }
    }

    auto preview = raw_preview(path);
    // An error means the decoder gave no answer and ends the conversion; a file that merely has no
    // preview goes on to the development.
    if (!preview) return std::unexpected(preview.error());
    if (*preview && long_edge_accepted(std::max((*preview)->width, (*preview)->height), record))
        return finish(**preview, record.orientation, record, "preview");

    // LibRaw has no full-size image apart from the development of the sensor data: the
    // full-image step comes down to whether LibRaw opens the file at all, which the
    // development reports as not_raw. A file it opens but cannot develop says why.
    auto developed = develop_raw(path, {});
    if (!developed) {
        switch (developed.error().kind) {
        case RawFailure::not_raw: return std::unexpected(unsupported(path));
        // Passed on without a prefix, so a cancelled call still returns exactly the
        // kDecodingCancelled text.
        case RawFailure::stopped: return std::unexpected(developed.error().message);
        default:
            return std::unexpected("Couldn't develop " + path.string() + ": " +
                                   developed.error().message);
        }
    }
    // The development ran with default options, which leave the image unturned, so this is the one
    // place where it is turned.
    return finish(*developed, record.orientation, record, "developed");
}

// Cuts a text to at most `limit` bytes without splitting a UTF-8 sequence.
std::string cut_text(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // text[end] is the first byte to be dropped. While it is a continuation byte the cut moves
    // back to its lead byte: "abcé" is 5 bytes, and a limit of 4 gives "abc".
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Low byte first, to match the "II" byte order mark at the start of the TIFF block.
void put16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// For ASCII the count includes the NUL, so it is one more than the text's size; a count of up to 4
// means at most 3 bytes of text, which fit in the entry itself.
struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::uint32_t value = 0;  // SHORT and LONG values
    std::string text;         // ASCII values, without the NUL
};

// Must agree byte for byte with what write_ifd puts out, as the position of the EXIF IFD is worked
// out from it. Make "Canon", an orientation and a pointer take 2 + 36 + 4 + 6 = 48 bytes.
std::size_t ifd_size(const std::vector<Entry>& entries) {
    std::size_t size = 2 + 12 * entries.size() + 4;
    for (const Entry& e : entries)
        if (e.type == exif::type::kAscii && e.count > 4) size += e.count + (e.count & 1);
    return size;
}

// One IFD at `offset` (from the TIFF header): count, entries, next-IFD 0, data area.
void write_ifd(Bytes& out, std::uint32_t offset, const std::vector<Entry>& entries) {
    Bytes data;
    // Longer texts follow the entry table and the next-IFD field. At offset 8 with three entries
    // they begin at 8 + 2 + 36 + 4 = 50.
    const std::uint32_t data_at = offset + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
    put16(out, static_cast<std::uint32_t>(entries.size()));
    for (const Entry& e : entries) {
        put16(out, e.tag);
        put16(out, e.type);
        put32(out, e.count);
        if (e.type == exif::type::kShort) {
            // A SHORT fills the first half of the four-byte value field; the zeros after it keep
            // the entry at 12 bytes.
            put16(out, e.value);
            put16(out, 0);
        } else if (e.type == exif::type::kLong) {
            put32(out, e.value);
        } else if (e.count <= 4) {
            std::uint8_t inline_value[4] = {};
            std::memcpy(inline_value, e.text.data(), e.text.size());
            out.insert(out.end(), inline_value, inline_value + 4);
        } else {
            put32(out, data_at + static_cast<std::uint32_t>(data.size()));
            data.insert(data.end(), e.text.begin(), e.text.end());
            data.push_back(0);
            // Keeps the next text on an even offset; ifd_size counts this byte too.
            if (e.count & 1) data.push_back(0);
        }
    }
    put32(out, 0);
    out.insert(out.end(), data.begin(), data.end());
}

Entry ascii_entry(std::uint16_t tag, const std::string& text) {
    std::string cut = cut_text(text, kMaxExifText);
    const auto count = static_cast<std::uint32_t>(cut.size() + 1);
    return Entry{tag, exif::type::kAscii, count, 0, std::move(cut)};
}

Bytes build_tiff(const CameraMetadata& record) {
    // Entries are added in ascending tag order, which TIFF requires within an IFD.
    std::vector<Entry> ifd0;
    if (record.make) ifd0.push_back(ascii_entry(exif::tag::kMake, *record.make));
    if (record.model) ifd0.push_back(ascii_entry(exif::tag::kModel, *record.model));
    ifd0.push_back(Entry{exif::tag::kOrientation, exif::type::kShort, 1, 1, {}});
    std::vector<Entry> exif_ifd;
    if (record.date_time_original)
        exif_ifd.push_back(ascii_entry(exif::tag::kDateTimeOriginal, *record.date_time_original));
    if (record.body_serial)
        exif_ifd.push_back(ascii_entry(exif::tag::kBodySerialNumber, *record.body_serial));
    // The pointer has to stay the last entry, because its value is filled in through back() once
    // the size of IFD0 is known.
    if (!exif_ifd.empty())
        ifd0.push_back(Entry{exif::tag::kExifIfdPointer, exif::type::kLong, 1, 0, {}});

    const std::size_t ifd0_size = ifd_size(ifd0);
    // The 8 is the TIFF header. With an IFD0 of 48 bytes the EXIF IFD starts at 56.
    const auto exif_at = static_cast<std::uint32_t>(8 + ifd0_size + (ifd0_size & 1));
    if (!exif_ifd.empty()) ifd0.back().value = exif_at;

    Bytes tiff{'I', 'I'};
    put16(tiff, 42);
    put32(tiff, 8);
    write_ifd(tiff, 8, ifd0);
    if (!exif_ifd.empty()) {
        if (ifd0_size & 1) tiff.push_back(0);
        write_ifd(tiff, exif_at, exif_ifd);
    }
    return tiff;
}

}  // namespace

std::vector<EmbeddedJpeg> find_decodable_jpegs(Span bytes) {
    return find_embedded_jpegs(bytes, codec_reads_jpeg_header);
}

std::expected<RawJpeg, std::string> raw_to_jpeg(const std::filesystem::path& path) {
    try {
        return raw_to_jpeg_impl(path);
    } catch (const std::bad_alloc&) {
        // This handler stands before the general one because bad_alloc derives from std::exception
        // and would be caught there first.
        return std::unexpected("Couldn't convert " + path.string() + ": " + std::strerror(ENOMEM));
    } catch (const std::exception& e) {
        return std::unexpected("Couldn't convert " + path.string() + ": " + e.what());
    }
}

// The first source to give a text wins, so the order of calls sets the priority. Blank or
// unreadable texts count as missing and leave the field open for a later source; without parsable
// EXIF the record stays as it was.
void fill_metadata_from_exif(CameraMetadata& record, Span bytes) {
    const auto data = exif::parse(bytes);
    if (!data) return;
    auto fill = [&](std::optional<std::string>& field, std::uint16_t tag, exif::Ifd ifd) {
        if (!field) field = exif_text(*data, tag, ifd);
    };
    fill(record.make, exif::tag::kMake, exif::Ifd::Ifd0);
    fill(record.model, exif::tag::kModel, exif::Ifd::Ifd0);
    fill(record.body_serial, exif::tag::kBodySerialNumber, exif::Ifd::Exif);
    fill(record.date_time_original, exif::tag::kDateTimeOriginal, exif::Ifd::Exif);
    // 0 and 1 ask for no turn and may be replaced by a later source; a larger value is kept.
    if (record.orientation > 1) return;
    const exif::Field* f = data->find(exif::Ifd::Ifd0, exif::tag::kOrientation);
    if (!f || f->count == 0) return;
    if (f->type != exif::type::kByte && f->type != exif::type::kShort &&
        f->type != exif::type::kLong)
        return;
    if (const auto v = data->unsigned_value(exif::Ifd::Ifd0, exif::tag::kOrientation))
        record.orientation = static_cast<std::uint16_t>(*v);
}

std::expected<Bytes, std::string> encode_camera_jpeg(const img::Image& image) {
    // The encoder is handed three channels, so an image with any other number is converted first.
    auto jpeg = img::encode_jpeg(image.channels == 3 ? image : img::to_rgb(image), 95);
    if (!jpeg) return std::unexpected("JPEG encode failed: " + jpeg.error());
    return jpeg;
}

Bytes insert_exif_segment(Span jpeg, const CameraMetadata& record) {
    const std::size_t n = jpeg.size();
    const std::size_t soi = std::min<std::size_t>(2, n);
    Bytes kept;
    std::size_t pos = soi;
    // Walks the header segments up to the start of scan (0xDA) or the first bytes that aren't such
    // a marker, and drops each APP1 (0xE1) on the way, whatever it holds. Everything from the
    // stopping point on is copied unchanged.
    while (n - pos >= 4 && jpeg[pos] == 0xFF && jpeg[pos + 1] >= 0xC0 && jpeg[pos + 1] <= 0xFE &&
           jpeg[pos + 1] != 0xDA) {
        const std::size_t length = (std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3];
        // The stored length counts its own two bytes but not the marker: a segment at 2 with
        // length 16 ends at 20. One that claims more than there is stops at the end of the data,
        // which keeps n - pos from wrapping.
        const std::size_t end = std::min(n, pos + 2 + length);
        if (jpeg[pos + 1] != 0xE1) kept.insert(kept.end(), jpeg.begin() + pos, jpeg.begin() + end);
        pos = end;
    }

    const Bytes tiff = build_tiff(record);
    Bytes out;
    out.reserve(soi + 10 + tiff.size() + kept.size() + (n - pos));
    out.insert(out.end(), jpeg.begin(), jpeg.begin() + soi);
    out.push_back(0xFF);
    out.push_back(0xE1);
    // The 8 covers the two length bytes and the six of the "Exif" signature: a TIFF block of 100
    // bytes gives 108. The text limit above keeps the sum within 16 bits.
    const std::size_t length = tiff.size() + 8;
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
    for (const char c : {'E', 'x', 'i', 'f', '\0', '\0'}) out.push_back(static_cast<std::uint8_t>(c));
    out.insert(out.end(), tiff.begin(), tiff.end());
    out.insert(out.end(), kept.begin(), kept.end());
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(pos), jpeg.end());
    return out;
}

}  // namespace lumra::cards
