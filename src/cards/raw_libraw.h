// LibRaw itself: one heap instance per call, its worker threads capped at one, every LibRaw
// status and exception turned into a message here. Only the RAW worker process calls these:
// LibRaw on a hostile file can loop or crash, which must cost that process, never the program.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>

#include "cards/raw_decoder.h"

namespace lumra::cards::libraw {

std::optional<RawDecoderInfo> read_info(const std::filesystem::path& path);
std::optional<core::image::Image> preview(const std::filesystem::path& path);
std::expected<core::image::Image, RawError> develop(const std::filesystem::path& path,
                                                    const RawDevelopOptions& options);

}  // namespace lumra::cards::libraw
