// JSON text that arrives from outside the program (a channel body, a command line argument),
// parsed with limits: a bounded nesting depth, and no object that names a key twice.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "core/json.h"

namespace lumra::shell {

// Arrays and objects nested deeper than this are refused; the copies and dumps of a value
// recurse once per level.
inline constexpr std::size_t kMaxJsonDepth = 256;

// The value of `text`, or "<what> is not valid JSON", "<what> is nested too deeply" or
// "duplicate field `<key>`" for the first key an object repeats.
std::expected<core::json::Value, std::string> parse_request_json(std::string_view text,
                                                                 std::string_view what);

} // namespace lumra::shell
