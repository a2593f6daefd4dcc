// Gallery music previews: the file behind a URL, downloaded once into the music preview cache
// and named by the URL's stable hash, and the audio file the interface plays for it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/runtime.h"

namespace lumra::media {

// The URL with white space trimmed; "URL is required" or "Preview URL must be http or https".
std::expected<std::string, std::string> check_preview_url(std::string_view url);

// mp3, mp4, m4a, ogg, wav, aac or webm from the URL's last path segment (query and fragment
// cut, any case); mp4 for anything else.
std::string media_extension(std::string_view url);

// The 16 hex digits of the URL's stable hash, ".", its media extension.
std::string media_cache_file_name(std::string_view trimmed_url);

// "gallery_music_preview" in the application cache folder.
std::expected<std::filesystem::path, std::string> music_preview_cache_dir(
    const std::expected<std::filesystem::path, std::string>& app_cache_dir);

// Largest download kept; a longer body fails its read rather than fill the disk.
inline constexpr std::uint64_t kMaxMusicBytes = std::uint64_t{1} << 30;

// Makes the URL's file present in the cache (a non-empty one there is reused) and answers its
// path. The body streams to a temporary file that gets the cache name only when whole and
// when it starts like an audio or video file. Blocking.
std::expected<std::filesystem::path, std::string> cache_remote_file(const std::filesystem::path& cache_dir,
                                                                    const std::string& trimmed_url,
                                                                    std::uint64_t max_bytes = kMaxMusicBytes);

// The commands: the cached file's path as text, or for extract_gallery_music_audio the
// cached file when it is audio, else a non-empty .mp3 of the same name beside it, else the
// cached file.
core::rt::Task<std::expected<std::string, std::string>> cache_remote_media(
    std::expected<std::filesystem::path, std::string> app_cache_dir, std::string url);
core::rt::Task<std::expected<std::string, std::string>> extract_gallery_music_audio(
    std::expected<std::filesystem::path, std::string> app_cache_dir, std::string url);

// Whether the bytes start like a file of a sound or video container (MP3, MP4/QuickTime,
// Ogg, WAV, AAC, FLAC, WebM/Matroska).
bool looks_like_media(std::string_view head);

}  // namespace lumra::media
