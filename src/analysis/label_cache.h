// The label cache: one small file beside each preview holding the model's label and caption,
// so a second labelling run over the same photos asks the model nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/moment_request.h"

namespace lumra::analysis {

// The preview's path with its extension replaced by "label.json" (IMG_0042.jpg gives
// IMG_0042.label.json, notes and .hidden get ".label.json" appended); none for a path that
// names no file ("/", "..") or holds a NUL byte.
std::optional<std::filesystem::path> label_cache_path(std::string_view preview);

// The cached answer, or none when the file is missing, unreadable, or anything but a JSON
// array of exactly two strings (label, caption).
std::optional<MomentAnswer> read_label_cache(const std::filesystem::path& cache);

// Writes [label, caption] under a temporary name and renames it into place, so a reader never
// sees half a file. False when the file could not be written.
bool write_label_cache(const std::filesystem::path& cache, const MomentAnswer& answer);

}  // namespace lumra::analysis
