// Photo preparation for the web service: the two photo loaders (any ordinary image or camera
// RAW file as 8-bit RGB), the upload and proof JPEGs, and the four gallery renditions. All are
// synchronous and share nothing: run them on the blocking pool.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/image.h"

namespace lumra::cards {

// 8-bit sRGB, 3 bytes per pixel, rows top to bottom without gaps.
struct RgbPhoto {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

struct CompressedJpeg {
    std::vector<std::uint8_t> jpeg;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct RenditionSpec {
    std::string_view name;
    std::uint32_t long_edge;
    int quality;
};
// In the order they are made, each scaled from the one before.
inline constexpr std::array<RenditionSpec, 4> rendition_table = {{
    {"display", 1600, 90},
    {"locked_display", 900, 78},
    {"thumb", 800, 85},
    {"locked_thumb", 520, 72},
}};

using Renditions = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

// Develops RAW files (LibRaw, camera white balance) or decodes ordinary images (upright), no
// wider than max_width (0: no limit); a RAW file LibRaw cannot develop goes through its camera
// JPEG and is then scaled to exactly max_width when wider.
std::expected<RgbPhoto, std::string> load_photo_rgb(const std::filesystem::path& path,
                                                    std::uint32_t max_width);

// The photo upright by its EXIF orientation; falls back to load_photo_rgb(path, 0).
std::expected<RgbPhoto, std::string> load_oriented_rgb(const std::filesystem::path& path);

// The upload JPEG: width-limited, optionally with the preview watermark (a studio name given).
// A watermark that was asked for but cannot be drawn is an error, never an unmarked image.
std::expected<CompressedJpeg, std::string> compress_photo(
    const std::filesystem::path& path, std::uint32_t max_width, int quality,
    const std::optional<std::string>& studio_name, bool show_logo);

// The proofing JPEG: long edge at most `long_edge`.
std::expected<CompressedJpeg, std::string> compress_proof(const std::filesystem::path& path,
                                                          std::uint32_t long_edge, int quality);

// The four renditions of rendition_table, in its order.
std::expected<Renditions, std::string> make_renditions(const std::filesystem::path& path);

// Writes a prepared JPEG into `folder` under `name`, claiming the name exclusively (never
// overwrites, never follows a link); the full path, or the system's message.
std::expected<std::filesystem::path, std::string> write_upload_file(
    const std::filesystem::path& folder, const std::string& name,
    std::span<const std::uint8_t> bytes);

// The upload scratch folder "lumra_uploads" inside the private temporary base.
std::expected<std::filesystem::path, std::string> upload_temp_dir();

}  // namespace lumra::cards
