// YouTube music previews: a cached preview in the preview folder, or one that yt-dlp downloads
// there when a JavaScript runtime is at hand, or else a stream through the local audio server.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/process.h"
#include "core/runtime.h"
#include "media/audio_server.h"

namespace lumra::media {

// Exactly 11 ASCII letters, digits, "-" or "_".
bool validate_video_id(std::string_view id);

// https://www.youtube.com/watch?v=ID
std::string watch_page_address(std::string_view id);

struct CachedPreview {
    std::string path;
    std::uint64_t size = 0;
};

struct YoutubeCacheInfo {
    std::string path;
    std::string contentType;
    std::uint64_t size = 0;
};
constexpr auto json_fields(std::type_identity<YoutubeCacheInfo>) {
    using core::json::field;
    return std::tuple{field("path", &YoutubeCacheInfo::path), field("contentType", &YoutubeCacheInfo::contentType),
                      field("size", &YoutubeCacheInfo::size)};
}

struct ScanError {
    bool opening = false;  // the folder could not be listed at all
    std::string message;
};

// The first non-empty file in `folder` whose name begins with the id, in listing order.
// Files still being written are never taken: yt-dlp's ".part" and ".ytdl" files, and the
// audio server's hidden temporary files.
std::expected<std::optional<CachedPreview>, ScanError> find_cached_preview(const std::filesystem::path& folder,
                                                                           std::string_view id);

// Where programs are looked for: the environment children get (PATH, HOME) and the folder of
// our own executable.
struct ToolSearch {
    core::process::Environment env;
    std::optional<std::filesystem::path> own_dir;
};

// yt-dlp beside our executable, else "yt-dlp" when it starts from PATH; "yt-dlp not found".
std::expected<std::string, std::string> locate_ytdlp(const ToolSearch& search);

// "node" or "deno" when one starts from PATH, else a known install path, else the newest
// node under nvm or fnm (versions compared as numbers).
std::optional<std::string> locate_js_runtime(const ToolSearch& search);

// The download arguments; the runtime pair only for a runtime given as a path, and only when
// this yt-dlp knows --js-runtimes.
std::vector<std::string> ytdlp_download_args(const std::filesystem::path& folder, std::string_view id,
                                             const std::optional<std::string>& runtime, bool knows_js_runtimes);
std::vector<std::string> ytdlp_stream_args(std::string_view id);

struct YoutubeOptions {
    ToolSearch search;
    StreamSettings stream;
    std::chrono::milliseconds download_limit{std::chrono::minutes(5)};
};

core::rt::Task<std::expected<std::string, std::string>> preview_youtube_music(
    std::expected<std::filesystem::path, std::string> app_cache_dir, std::string video_id, YoutubeOptions options);

core::rt::Task<std::expected<std::optional<YoutubeCacheInfo>, std::string>> get_youtube_cache_info(
    std::expected<std::filesystem::path, std::string> app_cache_dir, std::string video_id);

}  // namespace lumra::media
