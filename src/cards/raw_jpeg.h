// Turns one camera RAW file into one JPEG in memory: the camera's own embedded JPEG when it is
// large enough, else the RAW decoder's preview, else a development of the sensor data. The
// JPEG always carries a small EXIF block of ours (make, model, body serial, capture time,
// orientation 1). Synchronous and stateless: run it on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cards/embedded_jpegs.h"
#include "core/image.h"

namespace lumra::cards {

struct RawJpeg {
    std::vector<std::uint8_t> jpeg;  // a complete JPEG file
    std::string source;              // "embedded", "embedded-rotated", "preview" or "developed"
    std::uint32_t width = 0;         // as stored, after any rotation
    std::uint32_t height = 0;
};

// What we know of the camera while working; written into the JPEG's EXIF block.
struct CameraMetadata {
    std::optional<std::string> make;
    std::optional<std::string> model;
    std::optional<std::string> body_serial;
    std::optional<std::string> date_time_original;  // "YYYY:MM:DD HH:MM:SS" as found
    std::optional<std::uint32_t> sensor_long_edge;
    std::uint16_t orientation = 1;
};

// The JPEGs find_embedded_jpegs lists in `bytes` that the image codec, told they are JPEG,
// also reads the header of: the scan raw_to_jpeg and the card thumbnails use.
std::vector<EmbeddedJpeg> find_decodable_jpegs(std::span<const std::uint8_t> bytes);

// Errors: "Couldn't read <path>: <reason>", "Couldn't read the camera JPEG: <reason>",
// "JPEG encode failed: <reason>", "This RAW format isn't supported yet: <path>" (no decoder
// opens it), "Couldn't develop <path>: <reason>" (one opens it but its data does not decode),
// or the decoder's own text when it overran its time limit or crashed.
std::expected<RawJpeg, std::string> raw_to_jpeg(const std::filesystem::path& path);

// Fills the texts still absent (and the orientation when it is 0 or 1) from the EXIF data
// found in `bytes`, a RAW file or a JPEG. Unreadable EXIF leaves the record as it is.
void fill_metadata_from_exif(CameraMetadata& record, std::span<const std::uint8_t> bytes);

// The image as 8-bit RGB JPEG at quality 95; "JPEG encode failed: <reason>" on failure.
std::expected<std::vector<std::uint8_t>, std::string> encode_camera_jpeg(
    const core::image::Image& image);

// A copy of `jpeg` whose only APP1 segment is our EXIF block, placed right after SOI. Texts too
// long for the 16-bit segment length are cut so the segment always fits.
std::vector<std::uint8_t> insert_exif_segment(std::span<const std::uint8_t> jpeg,
                                              const CameraMetadata& record);

}  // namespace lumra::cards
