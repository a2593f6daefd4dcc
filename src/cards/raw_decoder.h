// The camera RAW decoder (LibRaw) behind the RAW-to-JPEG routine and the photo loaders: one
// heap instance per call, its worker threads capped at one for the calling thread, every
// LibRaw status and exception turned into a message here.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/image.h"

namespace lumra::cards {

// Sensor images larger than this are refused before LibRaw unpacks them.
inline constexpr std::uint64_t kMaxSensorPixels = core::image::kMaxPixels;

// What the decoder tells from the file's metadata, without decoding the sensor data.
struct RawDecoderInfo {
    bool metadata = false;  // the fields below the sensor size were read
    std::optional<std::string> make, model, body_serial, date_time_original;
    std::uint16_t orientation = 1;  // EXIF code
    std::uint32_t raw_width = 0, raw_height = 0;
};

// None when LibRaw does not open the file (no source or no decoder for it).
std::optional<RawDecoderInfo> read_raw_info(const std::filesystem::path& path);

// LibRaw's own preview (thumbnail) image, as stored (no orientation applied). none when the
// file cannot be opened, has no preview or the preview cannot be decoded.
std::optional<core::image::Image> raw_preview(const std::filesystem::path& path);

struct RawDevelopOptions {
    bool camera_white_balance = false;  // the camera's as-shot multipliers, else LibRaw's default
    bool apply_orientation = false;     // let LibRaw turn the image upright
    bool half_size = false;             // develop at half size (fast, for a small target)
    // Not 0: the image comes back exactly as wide as limit_width gives for the full development
    // and this width, developed at half size when that is wide enough for it.
    std::uint32_t max_width = 0;
};

// not_raw: LibRaw does not open the file; short_buffer: the developed image holds fewer bytes
// than its stated size.
enum class RawFailure { not_raw, failed, short_buffer };
struct RawError {
    RawFailure kind;
    std::string message;
};

// The sensor data developed with LibRaw's settings into 8-bit RGB.
std::expected<core::image::Image, RawError> develop_raw(const std::filesystem::path& path,
                                                        const RawDevelopOptions& options);

}  // namespace lumra::cards
