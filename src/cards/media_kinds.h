// Which files are photos, RAW files or videos, decided by extension alone (46 extensions).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumra::cards {

// The `kind` of a card file; written as "photo", "raw" or "video".
enum class MediaKind : std::uint8_t { Photo, Raw, Video };

// The extension of the path's final component with ASCII A-Z lowered (other bytes kept);
// none without a final component or extension, or when the extension is not valid UTF-8.
std::optional<std::string> lower_extension(const std::filesystem::path& path);

// True for the 46 members of the media set (the text must already be lower case).
bool is_media_extension(std::string_view lower);

// The kind a member of the set sorts into; none for a text outside the set.
std::optional<MediaKind> extension_kind(std::string_view lower);

}  // namespace lumra::cards
