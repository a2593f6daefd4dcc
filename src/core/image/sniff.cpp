// Format signatures, extensions and the JPEG marker scan for the EXIF orientation: pure byte
// parsing with no library behind it, so the fuzz build compiles it alone.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "core/image/sniff.h"

namespace lumra::core::image {

namespace {

using Span = std::span<const std::uint8_t>;

// Data too short for the signature is simply no match, so callers can probe an offset without
// checking the length first. This overload takes signatures with binary bytes, the next one plain
// text.
bool starts_with(Span d, std::initializer_list<std::uint8_t> sig, std::size_t at = 0) {
    if (d.size() < at + sig.size()) return false;
    return std::equal(sig.begin(), sig.end(), d.begin() + static_cast<std::ptrdiff_t>(at));
}

bool starts_with(Span d, std::string_view sig, std::size_t at = 0) {
    if (d.size() < at + sig.size()) return false;
    return std::memcmp(d.data() + at, sig.data(), sig.size()) == 0;
}

// Does no bounds check: the caller must know that at + 4 bytes exist.
std::uint32_t le32(Span d, std::size_t at) {
    return std::uint32_t{d[at]} | std::uint32_t{d[at + 1]} << 8 | std::uint32_t{d[at + 2]} << 16 |
           std::uint32_t{d[at + 3]} << 24;
}

}  // namespace

// Looks only at leading bytes, so a match does not mean that the file will decode.
Format sniff_format(Span d) {
    if (starts_with(d, {0xFF, 0xD8, 0xFF})) return Format::jpeg;
    if (starts_with(d, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return Format::png;
    if (starts_with(d, "GIF87a") || starts_with(d, "GIF89a")) return Format::gif;
    // Both byte orders, each as classic TIFF (0x2A) and BigTIFF (0x2B).
    if (starts_with(d, {'I', 'I', 0x2A, 0x00}) || starts_with(d, {'M', 'M', 0x00, 0x2A}) ||
        starts_with(d, {'I', 'I', 0x2B, 0x00}) || starts_with(d, {'M', 'M', 0x00, 0x2B}))
        return Format::tiff;
    // Bytes 4 to 7 hold the RIFF length, which varies, and are skipped.
    if (starts_with(d, "RIFF") && starts_with(d, "WEBP", 8)) return Format::webp;
    // The first four bytes are the box length and the major brand sits at offset 8, hence the 12
    // bytes. Compatible brands further on are not read.
    if (starts_with(d, "ftyp", 4) && d.size() >= 12) {
        static constexpr std::array<std::string_view, 10> kBrands = {
            "heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1", "avif", "avis"};
        for (auto b : kBrands) {
            if (starts_with(d, b, 8)) return Format::heif;
        }
    }
    // The short signature is a bare codestream, the long one the container form.
    if (starts_with(d, {0xFF, 0x0A}) ||
        starts_with(d, {0x00, 0x00, 0x00, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A}))
        return Format::jxl;
    if (starts_with(d, {0x76, 0x2F, 0x31, 0x01})) return Format::exr;
    // "BM" alone is too weak a signature; the info header size that follows must be one of
    // the known header versions.
    if (starts_with(d, "BM") && d.size() >= 18) {
        // The file header takes 14 bytes, so the info header begins with its own size at offset
        // 14.
        const std::uint32_t info = le32(d, 14);
        if (info == 12 || info == 40 || info == 52 || info == 56 || info == 64 || info == 108 ||
            info == 124)
            return Format::bmp;
    }
    return Format::unknown;
}

Format format_from_extension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    // Lowers ASCII letters only, whatever the locale: ".JPG" matches, and other bytes pass through
    // unchanged.
    for (auto& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (ext == ".jpg" || ext == ".jpeg" || ext == ".jpe" || ext == ".jfif") return Format::jpeg;
    if (ext == ".png") return Format::png;
    if (ext == ".tif" || ext == ".tiff") return Format::tiff;
    if (ext == ".webp") return Format::webp;
    if (ext == ".heic" || ext == ".heif" || ext == ".hif" || ext == ".avif") return Format::heif;
    if (ext == ".jxl") return Format::jxl;
    if (ext == ".exr") return Format::exr;
    if (ext == ".gif") return Format::gif;
    if (ext == ".bmp" || ext == ".dib") return Format::bmp;
    return Format::unknown;
}

namespace {

// --- EXIF orientation inside a JPEG --------------------------------------------------------

std::optional<std::uint16_t> tiff_orientation(Span t) {
    // The header is 8 bytes: byte order, the number 42 and the directory offset. This minimum also
    // keeps t.size() - 2 below from wrapping.
    if (t.size() < 8) return std::nullopt;
    const bool le = t[0] == 'I' && t[1] == 'I';
    if (!le && !(t[0] == 'M' && t[1] == 'M')) return std::nullopt;
    // Neither reader checks bounds; each use below follows a test that covers the bytes it reads.
    auto u16 = [&](std::size_t at) -> std::uint32_t {
        return le ? t[at] | t[at + 1] << 8 : t[at] << 8 | t[at + 1];
    };
    auto u32 = [&](std::size_t at) -> std::uint32_t {
        return le ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    };
    if (u16(2) != 42) return std::nullopt;
    const std::size_t ifd = u32(4);
    if (ifd > t.size() - 2) return std::nullopt;
    const std::size_t count = u16(ifd);
    for (std::size_t i = 0; i < count; ++i) {
        // Entries are 12 bytes long and follow a 2-byte count: with a directory at 8 they start at
        // 10, 22, 34 and so on.
        const std::size_t e = ifd + 2 + 12 * i;
        if (e + 12 > t.size()) break;  // a block shorter than one entry must not wrap the test
        if (u16(e) != 0x0112) continue;
        const std::uint32_t type = u16(e + 2);
        if (u32(e + 4) == 0) return std::nullopt;
        // Small values sit at the front of the 4-byte value field in either byte order. A
        // big-endian short 6 is stored as 00 06 00 00, so reading two bytes gives 6 where reading
        // four would not. The value is returned without a range check.
        if (type == 1) return t[e + 8];
        if (type == 3) return static_cast<std::uint16_t>(u16(e + 8));
        if (type == 4) return static_cast<std::uint16_t>(u32(e + 8) & 0xFFFF);
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// Steps from segment to segment by their stated lengths and returns the first orientation found.
// Broken structure and a missing tag both give nullopt.
std::optional<std::uint16_t> jpeg_exif_orientation(Span d) {
    if (!starts_with(d, {0xFF, 0xD8})) return std::nullopt;
    std::size_t pos = 2;
    while (pos + 4 <= d.size()) {
        if (d[pos] != 0xFF) return std::nullopt;
        const std::uint8_t marker = d[pos + 1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        // These markers stand alone without a length field, so only their two bytes are skipped.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            pos += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // no metadata past SOS
        // The length counts its own two bytes but not the marker: a length of 16 means a body of
        // 14 bytes and a next marker 18 bytes on.
        const std::size_t len = std::size_t{d[pos + 2]} << 8 | d[pos + 3];
        // A length below 2 would wrap len - 2. The loop condition keeps the subtraction on the
        // right from wrapping.
        if (len < 2 || len > d.size() - pos - 2) return std::nullopt;
        const Span body = d.subspan(pos + 4, len - 2);
        // The six-byte prefix is cut off because offsets in the EXIF block count from the TIFF
        // header after it.
        if (marker == 0xE1 && starts_with(body, {'E', 'x', 'i', 'f', 0, 0})) {
            // A JPEG may carry XMP in another APP1 first; only an EXIF one answers.
            if (auto o = tiff_orientation(body.subspan(6))) return o;
        }
        pos += 2 + len;
    }
    return std::nullopt;
}

}  // namespace lumra::core::image
