/*
 * Decodes image bytes and answers them as a JPEG or as raw RGBA behind a size header. The two
 * header parsers turn request text into the limit and the format, and reencode_image picks the
 * matching function and runs it on the blocking pool. Both functions get their picture from
 * decode_and_fit and differ only in the output they build.
 */
#include "media/reencode.h"

#include <charconv>
#include <cstring>

#include "media/album_cache.h"

namespace lumra::media {

std::uint32_t parse_max_edge(std::optional<std::string_view> header) {
    if (!header) return 0;
    std::string_view v = *header;
    if (v.starts_with('+')) v.remove_prefix(1);
    // from_chars would also take a second sign; only digits may follow.
    if (v.empty() || v.front() < '0' || v.front() > '9') return 0;
    std::uint32_t out = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    // Trailing text and overflow both give 0: "+800" is 800, while "800px" and "4294967296" are 0.
    if (ec != std::errc() || end != v.data() + v.size()) return 0;
    return out;
}

bool wants_rgba(std::optional<std::string_view> header) { return header && *header == "rgba"; }

std::expected<core::Bytes, std::string> reencode_to_jpeg(std::span<const std::uint8_t> bytes,
                                                         std::uint32_t max_edge) {
    auto img = decode_and_fit(bytes, max_edge);
    if (!img) return std::unexpected(std::move(img.error()));
    auto jpeg = core::image::encode_jpeg(img->channels == 3 ? *img : core::image::to_rgb(*img), 97);
    if (!jpeg) return std::unexpected("Re-encode failed: " + jpeg.error());
    return core::Bytes(jpeg->begin(), jpeg->end());
}

std::expected<core::Bytes, std::string> reencode_to_rgba(std::span<const std::uint8_t> bytes,
                                                         std::uint32_t max_edge) {
    auto img = decode_and_fit(bytes, max_edge, true);
    if (!img) return std::unexpected(std::move(img.error()));
    // Four-channel pixels are moved, not copied, since img is not used again.
    const core::image::Image rgba = img->channels == 4 ? std::move(*img) : core::image::to_rgba(*img);
    core::Bytes out(8 + rgba.pixels.size());
    // Lowest byte first: a width of 800 (0x320) is stored as 20 03 00 00.
    for (int i = 0; i < 4; ++i) {
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(rgba.width >> (8 * i));
        out[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(rgba.height >> (8 * i));
    }
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (!rgba.pixels.empty()) std::memcpy(out.data() + 8, rgba.pixels.data(), rgba.pixels.size());
    return out;
}

core::rt::Task<std::expected<core::Bytes, std::string>> reencode_image(core::Bytes bytes,
                                                                       std::uint32_t max_edge,
                                                                       bool rgba) {
    auto job = [bytes = std::move(bytes), max_edge, rgba]() mutable {
        auto out = rgba ? reencode_to_rgba(bytes, max_edge) : reencode_to_jpeg(bytes, max_edge);
        // Frees the input as soon as the result exists, without waiting for the closure to be
        // destroyed; this is why the lambda is mutable.
        bytes = {};
        return out;
    };
    auto joined = co_await core::rt::blocking(std::move(job));
    if (!joined) co_return std::unexpected("Decode task failed: " + joined.error());
    co_return std::move(*joined);
}

}  // namespace lumra::media
