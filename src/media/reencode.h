// Images the web view cannot show by itself, decoded here and answered as JPEG or as plain
// RGBA pixels behind an 8-byte size header.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/files.h"
#include "core/runtime.h"

namespace lumra::media {

// The "x-max-edge" header: a decimal 32-bit unsigned number with an optional "+"; anything
// else, or no header, is 0 (no limit).
std::uint32_t parse_max_edge(std::optional<std::string_view> header);

// The "x-output" header: exactly "rgba" selects the RGBA answer.
bool wants_rgba(std::optional<std::string_view> header);

// Upright, fitted into max_edge (0: no limit), RGB JPEG at quality 97. Blocking.
std::expected<core::Bytes, std::string> reencode_to_jpeg(std::span<const std::uint8_t> bytes,
                                                         std::uint32_t max_edge);

// Width and height as 32-bit little-endian, then the RGBA rows top to bottom. Blocking.
std::expected<core::Bytes, std::string> reencode_to_rgba(std::span<const std::uint8_t> bytes,
                                                         std::uint32_t max_edge);

// One of the two on the blocking pool; the bytes are released when the job ends.
core::rt::Task<std::expected<core::Bytes, std::string>> reencode_image(core::Bytes bytes,
                                                                       std::uint32_t max_edge,
                                                                       bool rgba);

}  // namespace lumra::media
