// The album editor's disk cache of gallery images: downloads named by a stable hash of their
// cache key, display-size and thumbnail JPEGs beside them, and the decoding shared with the
// other byte commands.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cards/records.h"
#include "core/image.h"
#include "core/runtime.h"

namespace lumra::media {

// SipHash-1-3 with a zero key over the text's UTF-8 bytes and one 0xFF byte. It names files
// written by earlier runs, so it must never change.
std::uint64_t stable_hash(std::string_view text);

// The 16 hexadecimal digits of the key's stable_hash, then ".jpg".
std::string album_cache_file_name(std::string_view cache_key);

// "album_images" in the application cache folder, or "Cache dir unavailable: <reason>".
std::expected<std::filesystem::path, std::string> album_cache_dir(
    const std::expected<std::filesystem::path, std::string>& app_cache_dir);

// Decodes by content, turns the pixels upright and, when max_edge > 0 and the longer side
// exceeds it, fits them into max_edge x max_edge with Lanczos-3. Decode failures are
// described by describe_bad_image. RGB pixels, or RGBA (alpha 255 where the image has none)
// with keep_alpha. Blocking.
std::expected<core::image::Image, std::string> decode_and_fit(std::span<const std::uint8_t> bytes,
                                                              std::uint32_t max_edge,
                                                              bool keep_alpha = false);

// "file is <kind> (<error>, <n> bytes)", the kind guessed from the leading bytes.
std::string describe_bad_image(std::span<const std::uint8_t> bytes, std::string_view error);

// Encodes the image as RGB JPEG and puts it at target through a temporary file and a rename.
std::expected<void, std::string> write_jpeg_atomically(const core::image::Image& image,
                                                       const std::filesystem::path& target,
                                                       int quality);

// The display (<= 2048) and thumbnail (<= 800) JPEGs beside a cached image, made once and
// reused while both are whole JPEG files. Only an image directly in cache_dir has previews: any
// other path is "Bad cache path". Blocking.
std::expected<cards::AlbumPreviewPaths, std::string> make_album_previews(const std::filesystem::path& cache_dir,
                                                                         const std::string& path);

// The previews of each path, at most three being made at a time; null where one failed.
core::rt::Task<std::vector<std::optional<cards::AlbumPreviewPaths>>> album_image_previews(
    std::filesystem::path cache_dir, std::vector<std::string> paths);

struct AlbumImageRequest {
    std::string url;
    std::string cache_key;
    std::string storage_key;
};

// Makes one image present in the cache folder; a file already there that holds an image is
// reused, and a download that is not an image is refused.
// Blocking.
std::expected<cards::CachedAlbumImage, std::string> download_album_image(
    const std::filesystem::path& cache_dir, const AlbumImageRequest& item);

// Creates the cache folder and downloads the items, six at a time, answering them in the
// order they finished; the first failure to finish is the answer when any fails.
core::rt::Task<std::expected<std::vector<cards::CachedAlbumImage>, std::string>> cache_album_images(
    std::filesystem::path cache_dir, std::vector<AlbumImageRequest> items);

}  // namespace lumra::media
