// Small files the services keep for the user (stores, window state): read without following
// links, written whole under a temporary name in the same folder (mode 0600) and renamed.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumra::platform::services {

// The file's text; nullopt when it does not exist; an error when it is not a regular file or
// cannot be read.
std::expected<std::optional<std::string>, std::string> read_private_file(const std::filesystem::path& file);

// Creates the folder (0700) when missing, then replaces `file` atomically; nothing of a
// failed write is left behind.
std::expected<void, std::string> write_private_file(const std::filesystem::path& file, std::string_view text);

}  // namespace lumra::platform::services
