#include "cards/embedded_jpegs.h"

#include <algorithm>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumra::cards {
namespace {

using Span = std::span<const std::uint8_t>;

constexpr std::uint8_t kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA, kTem = 0x01;
constexpr std::uint32_t kMaxJpegSide = 65500; // the JPEG decoder's own limit

bool is_rst(std::uint8_t m) { return m >= 0xD0 && m <= 0xD7; }

std::uint32_t be16(Span b, std::size_t at) {
    return (std::uint32_t{b[at]} << 8) | b[at + 1];
}

// Where the entropy-coded data that starts at `from` ends: the first FF whose next byte is
// neither a stuffed 00 nor a restart marker. The answer depends only on `from`, and is the same
// for every start between `from` and the answer, so the last answer is remembered: candidates
// that overlap the same scan data (a bogus FF D8 FF inside it) then cost nothing extra.
class EntropySkipper {
public:
    explicit EntropySkipper(Span bytes) : bytes_(bytes) {}

    std::optional<std::size_t> next_marker(std::size_t from) {
        if (have_ && from >= from_ && (!answer_ || from <= *answer_)) return answer_;
        std::optional<std::size_t> found;
        const std::size_t n = bytes_.size();
        std::size_t j = from;
        while (j + 1 < n) {
            if (bytes_[j] != 0xFF) {
                ++j;
                continue;
            }
            const std::uint8_t next = bytes_[j + 1];
            if (next == 0x00 || is_rst(next)) {
                j += 2;
                continue;
            }
            found = j;
            break;
        }
        have_ = true;
        from_ = from;
        answer_ = found;
        return found;
    }

private:
    Span bytes_;
    bool have_ = false;
    std::size_t from_ = 0;
    std::optional<std::size_t> answer_;
};

// Walks the marker segments of the candidate starting at `start` (FF D8 FF already checked);
// the offset just past its EOI, or none when the structure breaks. Where the walk goes from a
// marker on depends only on that marker's position, never on the candidate's start, so the
// outcome from every marker visited is remembered: candidates whose walks meet (segments that
// hide FF D8 FF in their payload) then cost nothing past the meeting point, and the scan stays
// linear in the input.
class CandidateWalker {
public:
    explicit CandidateWalker(Span bytes) : bytes_(bytes), skipper_(bytes) {}

    std::optional<std::size_t> candidate_end(std::size_t start) {
        path_.clear();
        const std::optional<std::size_t> end = walk(start + 2);
        for (const std::size_t at : path_) {
            if (end) {
                ends_.emplace(at, *end);
            } else {
                abandoned_[at / 64] |= std::uint64_t{1} << (at % 64);
            }
        }
        return end;
    }

private:
    // Abandoned walks (the common outcome, and the one hostile input repeats) take one bit per
    // byte of input; walks that found an end are rare and kept in a map.
    std::optional<std::size_t> walk(std::size_t pos) {
        const Span b = bytes_;
        const std::size_t n = b.size();
        for (;;) {
            if (pos >= n || b[pos] != 0xFF) return std::nullopt;
            if (abandoned_.empty()) abandoned_.assign(n / 64 + 1, 0);
            if ((abandoned_[pos / 64] >> (pos % 64)) & 1) return std::nullopt;
            if (const auto it = ends_.find(pos); it != ends_.end()) return it->second;
            path_.push_back(pos);
            while (pos < n && b[pos] == 0xFF)
                ++pos;
            if (pos >= n) return std::nullopt;
            const std::size_t code_at = pos;
            const std::uint8_t marker = b[code_at];
            if (marker == kTem || is_rst(marker)) {
                pos = code_at + 1;
                continue;
            }
            if (marker == kEoi) return code_at + 1;
            if (code_at + 2 >= n) return std::nullopt;
            const std::uint32_t length = be16(b, code_at + 1);
            if (length < 2) return std::nullopt;
            const std::size_t after = code_at + 1 + length;
            if (marker == kSos) {
                if (after > n) return std::nullopt;
                const auto next = skipper_.next_marker(after);
                if (!next) return std::nullopt;
                pos = *next;
            } else {
                pos = after;
            }
        }
    }

    Span bytes_;
    EntropySkipper skipper_;
    std::vector<std::uint64_t> abandoned_;              // marker positions whose walk broke
    std::unordered_map<std::size_t, std::size_t> ends_; // marker position -> end found
    std::vector<std::size_t> path_;                     // markers of the walk under way
};

// The first position at or after `from` where FF D8 FF begins, or none. Sensor data holds a
// 0xFF every few dozen bytes, so looking for each 0xFF and checking the two after it cost a
// call per byte found; sixteen positions are tested at once instead, and blocks of 64 bytes
// without any 0xFF are passed over at the cost of one test.
std::optional<std::size_t> next_soi(Span b, std::size_t from) {
    const std::size_t n = b.size();
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i ff = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i d8 = _mm_set1_epi8(static_cast<char>(kSoi));
    const auto load = [&](std::size_t at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data() + at));
    };
    // A block needs its 64 bytes and the two after it, for the tests at its last positions.
    while (n >= 66 && i <= n - 66) {
        const __m128i any = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(load(i), ff), _mm_cmpeq_epi8(load(i + 16), ff)),
            _mm_or_si128(_mm_cmpeq_epi8(load(i + 32), ff), _mm_cmpeq_epi8(load(i + 48), ff)));
        if (_mm_movemask_epi8(any) != 0) {
            for (std::size_t at = i; at < i + 64; at += 16) {
                const __m128i hit = _mm_and_si128(
                    _mm_cmpeq_epi8(load(at), ff),
                    _mm_and_si128(_mm_cmpeq_epi8(load(at + 1), d8), _mm_cmpeq_epi8(load(at + 2), ff)));
                if (const int mask = _mm_movemask_epi8(hit); mask != 0)
                    return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
            }
        }
        i += 64;
    }
#endif
    for (; i + 2 < n; ++i) {
        if (b[i] == 0xFF && b[i + 1] == kSoi && b[i + 2] == 0xFF) return i;
    }
    return std::nullopt;
}

}  // namespace

std::optional<JpegSize> jpeg_header_size(Span jpeg) {
    const std::size_t n = jpeg.size();
    if (n < 4 || jpeg[0] != 0xFF || jpeg[1] != kSoi) return std::nullopt;
    std::size_t pos = 2;
    std::optional<JpegSize> size;
    for (;;) {
        if (pos >= n || jpeg[pos] != 0xFF) return std::nullopt;
        while (pos < n && jpeg[pos] == 0xFF) ++pos;
        if (pos >= n) return std::nullopt;
        const std::uint8_t marker = jpeg[pos];
        if (marker == kTem || is_rst(marker)) {
            ++pos;
            continue;
        }
        // A decoder reads the frame header before the first scan; an image that ends or starts
        // another image first has no usable header.
        if (marker == kEoi || marker == kSoi) return std::nullopt;
        if (pos + 2 >= n) return std::nullopt;
        const std::uint32_t length = be16(jpeg, pos + 1);
        if (length < 2 || pos + 1 + length > n) return std::nullopt;
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                         marker != 0xCC;
        if (sof) {
            if (size || length < 8) return std::nullopt;
            // What the image codec decodes: sequential and progressive frames, Huffman or
            // arithmetic coded; not lossless or hierarchical ones.
            const bool decodable = marker == 0xC0 || marker == 0xC1 || marker == 0xC2 ||
                                   marker == 0xC9 || marker == 0xCA;
            const std::size_t body = pos + 3;
            const std::uint32_t height = be16(jpeg, body + 1);
            const std::uint32_t width = be16(jpeg, body + 3);
            const std::uint32_t components = jpeg[body + 5];
            const std::uint32_t precision = jpeg[body];
            if (!decodable || precision != 8 || width == 0 || height == 0 || width > kMaxJpegSide ||
                height > kMaxJpegSide || (components != 1 && components != 3 && components != 4) ||
                length < 8 + 3 * components)
                return std::nullopt;
            size = JpegSize{width, height};
        }
        if (marker == kSos) return size;
        pos += 1 + length;
    }
}

std::vector<EmbeddedJpeg> find_embedded_jpegs(Span bytes, HeaderCheck codec_reads) {
    std::vector<EmbeddedJpeg> found;
    CandidateWalker walker(bytes);
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i + 3 < n) {
        // A candidate needs a byte after its FF D8 FF.
        const auto soi = next_soi(bytes, i);
        if (!soi || *soi + 3 >= n) break;
        i = *soi;
        const auto end = walker.candidate_end(i);
        if (end) {
            const Span candidate = bytes.subspan(i, *end - i);
            const auto size = jpeg_header_size(candidate);
            if (size && (codec_reads == nullptr || codec_reads(candidate))) {
                found.push_back({i, *end, size->width, size->height});
                i = *end;
                continue;
            }
        }
        ++i;
    }
    std::stable_sort(found.begin(), found.end(), [](const EmbeddedJpeg& a, const EmbeddedJpeg& b) {
        return std::uint64_t{a.width} * a.height > std::uint64_t{b.width} * b.height;
    });
    return found;
}

}  // namespace lumra::cards
