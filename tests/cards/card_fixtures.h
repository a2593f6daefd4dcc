// Small fixtures for the card tests: a private temporary folder, files with chosen times, and
// TIFF/EXIF blocks built field by field so that offsets can be put where a test needs them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "scoped_env.h"

namespace lumra::test {

using Bytes = std::vector<std::uint8_t>;

class TempDir {
public:
    TempDir() {
        // Another test may have left TMPDIR naming a folder that is gone.
        std::error_code ec;
        std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec) base = "/tmp";
        std::string pattern = (base / "lumra-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Points the private temporary base at a fresh folder for one test.
class ScopedTmpdir {
public:
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
    ScopedEnv tmpdir_{"TMPDIR", dir_.path().c_str()};
};

inline void write_file(const std::filesystem::path& p, const Bytes& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
inline void write_file(const std::filesystem::path& p, std::string_view text) {
    write_file(p, Bytes(text.begin(), text.end()));
}

inline void set_mtime(const std::filesystem::path& p, std::int64_t sec, long nsec = 0) {
    const timespec times[2] = {{static_cast<time_t>(sec), nsec}, {static_cast<time_t>(sec), nsec}};
    ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// What goes into a little-endian TIFF block.
struct TiffSpec {
    std::optional<std::string> make, model, date_time_original, body_serial;
    std::optional<std::uint16_t> orientation;
    std::optional<Bytes> thumbnail;     // IFD1 JPEGInterchangeFormat bytes
    std::size_t ifd1_at = 0;            // where IFD1 goes (0: right after what comes before)
    std::size_t thumbnail_at = 0;       // where the thumbnail bytes go (0: right after IFD1)
    std::size_t total_size = 0;         // padded to at least this length
};

namespace detail {
struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    Bytes value;
};
inline void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline Entry ascii(std::uint16_t tag, const std::string& s) {
    Bytes v(s.begin(), s.end());
    v.push_back(0);
    return {tag, 2, static_cast<std::uint32_t>(v.size()), v};
}
inline Entry long_(std::uint16_t tag, std::uint32_t x) {
    Bytes v(4);
    put32(v, 0, x);
    return {tag, 4, 1, v};
}
inline Entry short_(std::uint16_t tag, std::uint16_t x) {
    Bytes v(2);
    put16(v, 0, x);
    return {tag, 3, 1, v};
}
// Writes an IFD at the end of b with its out-of-line values after it. Returns the offsets of
// each entry's value slot and (last) of the next-IFD slot.
inline std::vector<std::size_t> put_ifd(Bytes& b, const std::vector<Entry>& es) {
    const std::size_t start = b.size();
    b.resize(start + 2 + es.size() * 12 + 4, 0);
    put16(b, start, static_cast<std::uint16_t>(es.size()));
    std::vector<std::size_t> slots;
    for (std::size_t i = 0; i < es.size(); ++i) {
        const std::size_t at = start + 2 + i * 12;
        put16(b, at, es[i].tag);
        put16(b, at + 2, es[i].type);
        put32(b, at + 4, es[i].count);
        if (es[i].value.size() <= 4) {
            std::copy(es[i].value.begin(), es[i].value.end(), b.begin() + static_cast<long>(at + 8));
        } else {
            put32(b, at + 8, static_cast<std::uint32_t>(b.size()));
            b.insert(b.end(), es[i].value.begin(), es[i].value.end());
            if (b.size() % 2) b.push_back(0);
        }
        slots.push_back(at + 8);
    }
    slots.push_back(start + 2 + es.size() * 12);
    return slots;
}
}  // namespace detail

inline Bytes make_tiff(const TiffSpec& s) {
    using namespace detail;
    Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    std::vector<Entry> ifd0;
    if (s.make) ifd0.push_back(ascii(0x010F, *s.make));
    if (s.model) ifd0.push_back(ascii(0x0110, *s.model));
    if (s.orientation) ifd0.push_back(short_(0x0112, *s.orientation));
    const bool has_exif = s.date_time_original || s.body_serial;
    if (has_exif) ifd0.push_back(long_(0x8769, 0));
    const auto slots0 = put_ifd(b, ifd0);
    if (has_exif) {
        put32(b, slots0[ifd0.size() - 1], static_cast<std::uint32_t>(b.size()));
        std::vector<Entry> ex;
        if (s.date_time_original) ex.push_back(ascii(0x9003, *s.date_time_original));
        if (s.body_serial) ex.push_back(ascii(0xA431, *s.body_serial));
        put_ifd(b, ex);
    }
    if (s.thumbnail) {
        if (s.ifd1_at > b.size()) b.resize(s.ifd1_at, 0);
        put32(b, slots0.back(), static_cast<std::uint32_t>(b.size()));
        const auto slots1 = put_ifd(b, {long_(0x0201, 0),
                                        long_(0x0202, static_cast<std::uint32_t>(s.thumbnail->size()))});
        if (s.thumbnail_at > b.size()) b.resize(s.thumbnail_at, 0);
        put32(b, slots1[0], static_cast<std::uint32_t>(b.size()));
        b.insert(b.end(), s.thumbnail->begin(), s.thumbnail->end());
    }
    if (b.size() < s.total_size) b.resize(s.total_size, 0);
    return b;
}

// The JPEG with an APP1 EXIF segment holding `tiff` right after its SOI.
inline Bytes with_exif(const Bytes& jpeg, const Bytes& tiff) {
    const std::size_t len = 2 + 6 + tiff.size();
    const std::uint8_t app1[] = {0xFF, 0xE1, static_cast<std::uint8_t>(len >> 8),
                                 static_cast<std::uint8_t>(len), 'E', 'x', 'i', 'f', 0, 0};
    Bytes out;
    out.reserve(jpeg.size() + sizeof app1 + tiff.size());
    out.push_back(jpeg[0]);
    out.push_back(jpeg[1]);
    for (const std::uint8_t b : app1) out.push_back(b);
    for (const std::uint8_t b : tiff) out.push_back(b);
    for (std::size_t i = 2; i < jpeg.size(); ++i) out.push_back(jpeg[i]);
    return out;
}

}  // namespace lumra::test
