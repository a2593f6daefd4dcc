// JSON text that arrives from outside the program (a channel body, a command line argument),
// parsed with limits: a bounded nesting depth, and no object that names a key twice, except
// inside the arguments whose readers take a repeated key's last value.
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

// Whether the reader of argument `key` of `command` takes the last value of a key repeated
// anywhere inside it (the frames composition record does).
bool takes_last_repeated_key(std::string_view command, std::string_view key);

// The value of `text`, the arguments of `command`, or "<what> is not valid JSON", "<what> is
// nested too deeply" or "duplicate field `<key>`" for the first key an object repeats.
std::expected<core::json::Value, std::string> parse_request_json(std::string_view text,
                                                                 std::string_view what,
                                                                 std::string_view command = {});

} // namespace lumra::shell
