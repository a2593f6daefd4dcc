// Pixel-level helpers: blank images, orientation, crops, channel conversions, fit sizes.
#include <algorithm>
#include <cstring>

#include "core/image/internal.h"
#include "core/numeric.h"

namespace lumra::core::image {

// Creates, turns, crops and converts packed 8-bit images whose rows have no padding, and works out
// target sizes. crop gets its destination from make_image and so inherits its checks, while orient
// and the channel conversions size theirs from the source. The fit functions at the end only
// calculate dimensions and touch no pixels.
std::expected<Image, std::string> make_image(std::uint32_t width, std::uint32_t height,
                                             std::uint32_t channels) {
    if (channels != 1 && channels != 3 && channels != 4)
        return std::unexpected("unsupported channel count " + std::to_string(channels));
    auto size = detail::check_size(width, height);
    if (!size) return std::unexpected(size.error());
    Image img;
    img.width = width;
    img.height = height;
    img.channels = channels;
    // Widening the first factor makes the whole product std::size_t; in 32 bits, 65536 x 65536
    // would wrap to 0.
    img.pixels.resize(std::size_t{width} * height * channels);
    return img;
}

namespace {

// Source coordinates of output pixel (x, y) for each EXIF code, with w x h the source size.
template <unsigned Ch>
void orient_pixels(const Image& src, Image& dst, unsigned code) {
    const std::size_t w = src.width;
    const std::size_t h = src.height;
    const std::uint8_t* in = src.pixels.data();
    std::uint8_t* out = dst.pixels.data();
    const std::size_t ow = dst.width;
    const std::size_t oh = dst.height;
    for (std::size_t y = 0; y < oh; ++y) {
        std::uint8_t* row = out + y * ow * Ch;
        for (std::size_t x = 0; x < ow; ++x) {
            std::size_t sx = x;
            std::size_t sy = y;
            // Each case maps an output position back to its source. With code 6 and a 3x2 source
            // the output is 2x3: output (0, 0) reads source (0, 1), the bottom left pixel, and
            // output (1, 0) reads (0, 0).
            switch (code) {
            case 2: sx = w - 1 - x; sy = y; break;
            case 3: sx = w - 1 - x; sy = h - 1 - y; break;
            case 4: sx = x; sy = h - 1 - y; break;
            case 5: sx = y; sy = x; break;
            case 6: sx = y; sy = h - 1 - x; break;
            case 7: sx = w - 1 - y; sy = h - 1 - x; break;
            case 8: sx = w - 1 - y; sy = x; break;
            default: break;
            }
            std::memcpy(row + x * Ch, in + (sy * w + sx) * Ch, Ch);
        }
    }
}

}  // namespace

// Code 1, codes out of range and images whose buffer does not match their size come back as an
// unchanged copy, with no error reported.
Image orient(const Image& src, unsigned orientation) {
    if (orientation < 2 || orientation > 8 || src.empty() ||
        src.pixels.size() != src.row_bytes() * src.height)
        return src;
    Image dst;
    dst.channels = src.channels;
    // Codes 5 to 8 exchange the axes, so 600x400 becomes 400x600. The pixel count stays the same,
    // which is why the buffer size can be taken from src.
    const bool swap = orientation >= 5;
    dst.width = swap ? src.height : src.width;
    dst.height = swap ? src.width : src.height;
    dst.pixels.resize(src.pixels.size());
    switch (src.channels) {
    case 1: orient_pixels<1>(src, dst, orientation); break;
    case 3: orient_pixels<3>(src, dst, orientation); break;
    case 4: orient_pixels<4>(src, dst, orientation); break;
    default: return src;
    }
    return dst;
}

std::expected<Image, std::string> crop(const Image& src, std::uint32_t x, std::uint32_t y,
                                       std::uint32_t width, std::uint32_t height) {
    // The order matters: once x < src.width holds, src.width - x cannot wrap. Testing x + width
    // instead could: 10 + 4294967290 is 4 in 32 bits and would pass.
    if (width == 0 || height == 0 || x >= src.width || y >= src.height ||
        width > src.width - x || height > src.height - y)
        return std::unexpected("crop " + std::to_string(width) + "x" + std::to_string(height) +
                               "+" + std::to_string(x) + "+" + std::to_string(y) +
                               " lies outside the " + std::to_string(src.width) + "x" +
                               std::to_string(src.height) + " image");
    auto dst = make_image(width, height, src.channels);
    if (!dst) return dst;
    const std::size_t ch = src.channels;
    for (std::uint32_t r = 0; r < height; ++r) {
        std::memcpy(dst->pixels.data() + std::size_t{r} * dst->row_bytes(),
                    src.pixels.data() + (std::size_t{y} + r) * src.row_bytes() + x * ch,
                    dst->row_bytes());
    }
    return dst;
}

namespace {

Image convert(const Image& src, std::uint32_t channels) {
    Image dst;
    dst.width = src.width;
    dst.height = src.height;
    dst.channels = channels;
    const std::size_t n = std::size_t{src.width} * src.height;
    // The dimensions are already set here, so a result can have a width and height but no pixels.
    if (src.pixels.size() < n * src.channels) return dst;  // malformed: leave it empty
    dst.pixels.resize(n * channels);
    const std::uint8_t* in = src.pixels.data();
    std::uint8_t* out = dst.pixels.data();
    const std::uint32_t sc = src.channels;
    for (std::size_t i = 0; i < n; ++i, in += sc, out += channels) {
        std::uint8_t r = in[0];
        // Sources with fewer than three channels repeat their first byte as red, green and blue.
        std::uint8_t g = sc >= 3 ? in[1] : in[0];
        std::uint8_t b = sc >= 3 ? in[2] : in[0];
        if (channels == 1) {
            // The weights add up to 65536 and 32768 rounds to nearest, so white stays exactly 255
            // and pure red gives 76. The largest sum fits in 32 bits.
            out[0] = static_cast<std::uint8_t>((19595u * r + 38470u * g + 7471u * b + 32768u) >> 16);
            continue;
        }
        out[0] = r;
        out[1] = g;
        out[2] = b;
        // Alpha is copied from a four-channel source and is opaque otherwise. Conversions to one
        // or three channels discard it without blending.
        if (channels == 4) out[3] = sc == 4 ? in[3] : 255;
    }
    return dst;
}

}  // namespace

Image to_rgb(const Image& src) { return src.channels == 3 ? src : convert(src, 3); }
Image to_rgba(const Image& src) { return src.channels == 4 ? src : convert(src, 4); }
Image to_grey(const Image& src) { return src.channels == 1 ? src : convert(src, 1); }

Size fit_within(std::uint32_t w, std::uint32_t h, std::uint32_t box_w, std::uint32_t box_h,
                bool enlarge) {
    if (w == 0 || h == 0 || box_w == 0 || box_h == 0) return {w, h};
    // The tighter side decides: 4000x3000 in a 1000x1000 box has ratios 0.25 and 0.333, so 0.25
    // applies and gives 1000x750.
    const double ratio = std::min(static_cast<double>(box_w) / w, static_cast<double>(box_h) / h);
    if (!enlarge && ratio >= 1.0) return {w, h};
    return {pixel_size(w * ratio), pixel_size(h * ratio)};
}

// An edge of 0 means no limit, and the image is never enlarged. 3000x2000 with edge 1500 scales by
// 0.5 to 1500x1000.
Size fit_long_edge(std::uint32_t w, std::uint32_t h, std::uint32_t edge) {
    const std::uint32_t longer = std::max(w, h);
    if (edge == 0 || longer <= edge) return {w, h};
    const double s = static_cast<double>(edge) / longer;
    return {pixel_size(w * s), pixel_size(h * s)};
}

Size limit_width(std::uint32_t w, std::uint32_t h, std::uint32_t max_width) {
    if (max_width == 0 || w <= max_width) return {w, h};
    // The width is returned as given rather than recomputed, so rounding cannot move it off the
    // limit.
    return {max_width, pixel_size(static_cast<double>(max_width) / w * h)};
}

}  // namespace lumra::core::image
