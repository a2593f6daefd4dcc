// The image codec's byte-level checks that run before any decoder: which format a file's
// bytes or name stand for, and the EXIF orientation inside a JPEG. Part of core/image.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace lumra::core::image {

enum class Format { unknown, jpeg, png, tiff, webp, heif, jxl, exr, gif, bmp };

// The format named by the leading bytes (magic numbers); unknown when none matches.
Format sniff_format(std::span<const std::uint8_t> head);
// The format a file name's extension stands for (case-insensitive); unknown otherwise.
Format format_from_extension(const std::filesystem::path& path);

// The IFD0 Orientation of a JPEG's APP1 EXIF block (BYTE, SHORT or LONG, a LONG cut to 16
// bits); nothing when the JPEG has no readable one. Bounds-checked over the whole buffer.
std::optional<std::uint16_t> jpeg_exif_orientation(std::span<const std::uint8_t> jpeg);

}  // namespace lumra::core::image
