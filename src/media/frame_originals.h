// Photos the frames designer knows only by address, fetched once into the originals cache as
// upright JPEG files, and the detection command that this system does not offer.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/runtime.h"

namespace lumra::media {

// The 16 hexadecimal digits of the address's stable_hash; with ".jpg" the cached file's name.
std::string original_cache_name(std::string_view address);

// "frames-originals" in the application cache folder, created with its parents.
std::expected<std::filesystem::path, std::string> originals_cache_dir(
    const std::expected<std::filesystem::path, std::string>& app_cache_dir);

struct FetchOriginalOptions {
    // A download that receives nothing for this long fails.
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);
};

// The cached file's full path, downloading, decoding, turning upright and re-encoding the
// photo on the first call for an address. Each call downloads under a temporary name of its
// own and the finished file appears under its name only when whole.
core::rt::Task<std::expected<std::string, std::string>> frames_fetch_original(
    std::string url, std::expected<std::filesystem::path, std::string> app_cache_dir,
    FetchOriginalOptions options = {});

// Always "Frames is available on Mac only": there is no detection on this system.
core::rt::Task<std::expected<void, std::string>> frames_detect();

}  // namespace lumra::media
