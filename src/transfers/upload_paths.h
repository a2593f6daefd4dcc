// Turns the files and folders a user dropped or picked into the flat, sorted list of media
// files to upload.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "transfers/file_records.h"

namespace lumra::transfers {

// A name worth uploading: valid UTF-8, not hidden (no leading dot), and a media extension.
bool is_upload_name(std::string_view name);

// Appends the path when its last component passes is_upload_name; the size follows links and
// is 0 when it cannot be read.
void add_media_file(const std::filesystem::path& path, std::vector<FileEntry>& out);

// Files are offered as they are; folders are walked to any depth without entering links met
// inside them. Unusable inputs and entries are skipped. Sorted by path bytes, stable, so a
// file named twice stays twice. Blocking: run it on the blocking pool.
std::vector<FileEntry> collect_upload_paths_job(const std::vector<std::string>& paths);

}  // namespace lumra::transfers
