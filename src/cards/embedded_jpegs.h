// The marker scan that finds the JPEG images a camera stored inside a RAW file (or any byte
// string), with their pixel sizes read from their own headers. It parses bytes from outside:
// every read is bounds-checked and nothing is allocated per byte of input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumra::cards {

// One JPEG found by the scan: [start, end) covers its FF D8 ... FF D9 bytes.
struct EmbeddedJpeg {
    std::size_t start = 0;
    std::size_t end = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const EmbeddedJpeg&, const EmbeddedJpeg&) = default;
};

// Every well-formed JPEG in `bytes` whose header gives a size, largest area first (stable for
// equal areas). JPEGs nested inside a listed one (EXIF thumbnails) are not listed. Never fails.
// `codec_reads`, when given, has the last word on each candidate whose header reads well here:
// the image codec's own header read, which rejects what this scan cannot tell (sampling layouts
// the decoder does not handle, say). A candidate it refuses is dropped like a malformed one.
using HeaderCheck = bool (*)(std::span<const std::uint8_t> candidate);
std::vector<EmbeddedJpeg> find_embedded_jpegs(std::span<const std::uint8_t> bytes,
                                              HeaderCheck codec_reads = nullptr);

// Width and height from a JPEG's frame header, read from the segments between SOI and the first
// SOS; none when the header is malformed, the frame is 0 pixels wide or high, or it is one the
// image codec cannot decode (lossless or hierarchical frames, samples of other than 8 bits, sides
// past 65500, components other than 1, 3 or 4).
struct JpegSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
std::optional<JpegSize> jpeg_header_size(std::span<const std::uint8_t> jpeg);

}  // namespace lumra::cards
