// What the program reads about a photo besides its pixels: clean EXIF texts, the camera's
// identity, the capture time in ISO form, and the pixel size with its shape class.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "core/exif.h"
#include "core/json.h"

namespace lumra::cards {

// The first string of an ASCII field of the primary image, trailing NULs removed and Unicode
// white space trimmed; none when missing, not ASCII, not UTF-8 or empty.
std::optional<std::string> exif_text(const core::exif::Exif& exif, std::uint16_t tag,
                                     core::exif::Ifd ifd);

// Model (or "make model" when the model does not begin with the make), then " #serial" when a
// body serial is recorded; none without make and model.
std::optional<std::string> camera_id_from_exif(const core::exif::Exif& exif);

// "2024:01:02 03:04:05" -> "2024-01-02T03:04:05.000Z", piece by piece (split at every space
// and colon); none with fewer than six pieces, or when they are not a calendar date and time
// of day (a blank or zeroed date, two spaces, letters).
std::optional<std::string> exif_date_to_iso(std::string_view text);

struct ImageMetadata {
    std::uint32_t width = 0;   // as stored, before any EXIF orientation
    std::uint32_t height = 0;
    std::string orientation;   // "landscape", "portrait" or "square"
    std::optional<std::string> captured_at;
    std::optional<std::string> camera_id;
};
constexpr auto json_fields(std::type_identity<ImageMetadata>) {
    namespace json = core::json;
    return std::tuple{json::field("width", &ImageMetadata::width),
                      json::field("height", &ImageMetadata::height),
                      json::field("orientation", &ImageMetadata::orientation),
                      json::field("captured_at", &ImageMetadata::captured_at),
                      json::field("camera_id", &ImageMetadata::camera_id)};
}

// Decodes the photo (format from its extension) for its size and reads its EXIF; fails only
// when the image cannot be opened or decoded: "Failed to open image '<path>': <reason>".
// Blocking: run it on the blocking pool.
std::expected<ImageMetadata, std::string> read_photo_metadata(const std::filesystem::path& path);

}  // namespace lumra::cards
