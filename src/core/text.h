// Unicode text helpers (full case mapping and White_Space trimming, through ICU) and the path
// name helpers that card import and uploads share. Texts are UTF-8; invalid bytes in the input
// of the case mappings come out as U+FFFD.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumra::core::text {

// Full Unicode case mapping, locale independent ("straße" upper-cases to "STRASSE").
std::string to_upper(std::string_view utf8);
std::string to_lower(std::string_view utf8);

// ASCII A-Z lowered, every other byte kept (names and extensions compared the way file
// systems and formats spell them, not as words).
std::string ascii_lower(std::string_view s);

// The text without Unicode White_Space code points at either end (U+00A0, U+3000 included).
std::string_view trim_white_space(std::string_view utf8);

// Path helpers over the bytes of a path ("/"-separated). A path's final component ignores
// trailing separators and "." components: "DCIM/100CANON/" names "100CANON". "/", "" and a
// final ".." have none.
std::optional<std::string_view> file_name(std::string_view path);
// The text after the last dot of the final component: none without a dot, for a name whose
// only dot leads (".profile") and for ".."; empty ("") for a name ending in a dot.
std::optional<std::string_view> extension(std::string_view path);
// The final component without the text from its last dot on; a name without a dot (or whose
// only dot leads) is its own stem. None when there is no final component.
std::optional<std::string_view> file_stem(std::string_view path);

}  // namespace lumra::core::text
