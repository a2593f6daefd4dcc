// The image codec every image feature goes through: decoding (TurboJPEG for JPEG, libvips for
// the other formats), EXIF orientation, channel conversion, exact-size resampling and JPEG
// encoding. All functions are thread-safe and never throw; failures are messages. Format
// signatures and the JPEG orientation scan live in core/image/sniff.h, included here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/image/sniff.h"

namespace lumra::core::image {

// Decoders refuse anything larger before allocating pixels, so a hostile header cannot make
// us reserve gigabytes.
inline constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;
inline constexpr std::uint32_t kMaxSide = 65535u * 4u;

// An owned 8-bit image: rows top to bottom without gaps, `channels` bytes per pixel
// (1 grey, 3 RGB, 4 RGBA), colour space sRGB.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 3;
    std::vector<std::uint8_t> pixels;

    std::size_t row_bytes() const { return std::size_t{width} * channels; }
    bool empty() const { return width == 0 || height == 0; }
};

// A blank (zero-filled) image; refused past kMaxPixels / kMaxSide or for channels other than
// 1, 3 and 4.
std::expected<Image, std::string> make_image(std::uint32_t width, std::uint32_t height,
                                             std::uint32_t channels);

// Header facts read without decoding pixels. Orientation is the EXIF code (1 when absent).
struct Info {
    Format format = Format::unknown;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t orientation = 1;
};
std::expected<Info, std::string> probe(std::span<const std::uint8_t> data);

enum class Pick {
    content,    // by the leading bytes; a file whose bytes say nothing falls back to its name
    extension,  // by the file name alone: a file whose content differs fails
};

struct DecodeOptions {
    bool apply_orientation = false;  // turn the pixels upright by the EXIF orientation
    bool keep_alpha = false;         // RGBA out (alpha 255 where the image has none); else RGB
    // The caller will fit the upright result into this box (0 = unbounded side). JPEG then
    // decodes at the smallest DCT scale whose size still covers that fit. Both 0: full size.
    std::uint32_t fit_width = 0;
    std::uint32_t fit_height = 0;
    Pick pick = Pick::content;  // only decode_file looks at it
    // For callers that only look at a photo (its size, a preview, a thumbnail): decode what a
    // damaged file holds, as viewers do, so a file cut short shows with a grey tail. Without
    // it only the slips that leave the picture whole (stray bytes between segments) pass, and
    // a file cut short fails.
    bool tolerate_damage = false;
};

// Decodes bytes, the format recognised from their content, to 8-bit sRGB RGB (or RGBA).
std::expected<Image, std::string> decode(std::span<const std::uint8_t> data,
                                         const DecodeOptions& options = {});
// Decodes a file, the decoder chosen by options.pick.
std::expected<Image, std::string> decode_file(const std::filesystem::path& path,
                                              const DecodeOptions& options = {});

// Turns or mirrors the pixels for an EXIF orientation code (2..8; any other code copies).
// 6 is a quarter turn clockwise, 8 a quarter turn counter-clockwise.
Image orient(const Image& src, unsigned orientation);

// A copy of the rectangle; it must lie inside the image and be at least 1 x 1.
std::expected<Image, std::string> crop(const Image& src, std::uint32_t x, std::uint32_t y,
                                       std::uint32_t width, std::uint32_t height);

// Channel conversions; each copies (an image already of that kind is copied unchanged).
Image to_rgb(const Image& src);   // alpha dropped, grey replicated
Image to_rgba(const Image& src);  // alpha 255 where there was none
Image to_grey(const Image& src);  // Rec. 601 luma

enum class Filter {
    box,       // area averaging: the fast thumbnail reduction
    triangle,  // linear kernel, support widened by the ratio when shrinking
    lanczos3,  // three-lobe Lanczos
};

// Resamples to exactly width x height (aspect ratio not kept). Shrinks of both axes by up to
// 8x go through libvips's reduce without a box pre-shrink; the rest through our own
// separable resampler. The size of the result is always the one asked for.
std::expected<Image, std::string> resize(const Image& src, std::uint32_t width,
                                         std::uint32_t height, Filter filter);

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// Fits w x h into a box: ratio = min(box_w / w, box_h / h) in double, sides rounded half away
// from zero and held to 1..4294967295. Without `enlarge`, images already inside stay as they
// are. A zero box side or image side leaves the size unchanged.
Size fit_within(std::uint32_t w, std::uint32_t h, std::uint32_t box_w, std::uint32_t box_h,
                bool enlarge);
// Shrinks so the longer side is at most `edge`; never enlarges; 0 means no limit.
Size fit_long_edge(std::uint32_t w, std::uint32_t h, std::uint32_t edge);
// Shrinks to width `max_width` (height = max_width / w * h) when wider; 0 means no limit.
Size limit_width(std::uint32_t w, std::uint32_t h, std::uint32_t max_width);

enum class Subsampling { s420, s422, s444 };

// Baseline JPEG in memory at a quality (0 taken as 1, above 100 as 100). RGB and grey are
// encoded as they are; RGBA loses its alpha.
std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(
    const Image& img, int quality, Subsampling subsampling = Subsampling::s420);

// A baseline JPEG made a band of rows at a time, for images that should not be held whole
// beside their encoding: start, write every row top to bottom, finish. The file has the bytes
// encode_jpeg gives for the same image, quality and subsampling. A failed write ends the
// encoder; later calls fail.
class JpegRowEncoder {
public:
    static std::expected<JpegRowEncoder, std::string> start(std::uint32_t width, std::uint32_t height,
                                                            std::uint32_t channels, int quality,
                                                            Subsampling subsampling = Subsampling::s420);
    JpegRowEncoder(JpegRowEncoder&&) noexcept;
    JpegRowEncoder& operator=(JpegRowEncoder&&) noexcept;
    ~JpegRowEncoder();

    // `count` whole rows of width x channels bytes, back to back.
    std::expected<void, std::string> write(const std::uint8_t* rows, std::uint32_t count);
    // After the last row: the whole file.
    std::expected<std::vector<std::uint8_t>, std::string> finish();

private:
    JpegRowEncoder();
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace lumra::core::image
