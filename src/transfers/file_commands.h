// The local file work behind the upload preparation and file inspection commands. Every step
// that touches the disk or pixels runs on the blocking pool; the tasks only wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cards/photo_metadata.h"
#include "core/runtime.h"
#include "transfers/file_records.h"

namespace lumra::transfers {

// File facts of a path (links followed); a folder is answered like a file. The error is the
// system's text.
core::rt::Task<std::expected<FileEntry, std::string>> stat_file(std::string path);

// True when the path's metadata can be read (links followed); false for every error.
core::rt::Task<bool> path_exists(std::string path);

// The size of each path in order; 0 where it cannot be read.
core::rt::Task<std::vector<std::uint64_t>> get_file_sizes(std::vector<std::string> paths);

// Removes one upload scratch file. Only a regular file lying inside the program's private
// temporary folders is removed; a link is never followed, anything else is left alone.
// Answers whether a file was removed.
bool remove_private_temp_file(const std::filesystem::path& path);

// remove_private_temp_file for each path in order, one at a time; never fails.
core::rt::Task<void> cleanup_temp_files(std::vector<std::string> paths);

// The last component of a path as the interface sees it: trailing separators and "."
// ignored, empty for a root or a path ending in "..".
std::string last_component(const std::string& path);
// The same component as the path's own bytes, a view into `path`.
std::string_view last_component_bytes(std::string_view path);

// The scratch file name parts: the stem of filePath's last component ("img" when it has none
// or it is not UTF-8), and the clock as whole milliseconds followed by the nanoseconds within
// the second.
std::string temp_stem(const std::filesystem::path& file_path);
std::string temp_id(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

struct CompressOptions {
    std::string file_path;
    std::uint32_t max_width = 0;  // 0: full decoded width
    std::uint8_t quality = 0;
    std::string studio_name;
    bool watermark = true;
    bool show_logo = false;
};

// Image jobs share six permits process-wide and each pixel job has 120 seconds; a job that
// runs out of time keeps running on the pool but its result is dropped.
inline constexpr std::chrono::seconds kImageJobLimit{120};

core::rt::Task<std::expected<CompressedImage, std::string>> compress_to_temp(CompressOptions options);
core::rt::Task<std::expected<CompressedImage, std::string>> compress_proof_to_temp(std::string file_path);
core::rt::Task<std::expected<std::vector<RenditionFile>, std::string>> make_renditions_to_temp(
    std::string file_path);

// The photo's stored size, shape, capture time and camera, read on the blocking pool.
core::rt::Task<std::expected<cards::ImageMetadata, std::string>> read_image_metadata(
    std::string file_path);

}  // namespace lumra::transfers
