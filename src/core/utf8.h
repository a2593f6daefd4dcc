// UTF-8 validation and repair: invalid sequences become U+FFFD, one per maximal ill-formed
// subsequence, the way browsers decode.
#pragma once

#include <string>
#include <string_view>

namespace lumra::core::utf8 {

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at s[i], or 0 when it is ill-formed. On 0,
// `bad_len` is set to the number of bytes the replacement character stands for.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& bad_len);

bool is_valid(std::string_view s);

// Appends s to out with every ill-formed sequence replaced by U+FFFD.
void append_sanitized(std::string& out, std::string_view s);
std::string sanitize(std::string_view s);

}  // namespace lumra::core::utf8
