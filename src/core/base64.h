// Base64 text of bytes and back: the standard alphabet, padded, without line breaks.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::core {

void append_base64(std::string& out, std::span<const std::uint8_t> bytes);

inline std::string base64(std::span<const std::uint8_t> bytes) {
    std::string out;
    append_base64(out, bytes);
    return out;
}

// Standard Base64 with canonical "=" padding and nothing else: no white space, no missing
// padding, no stray bits in the last symbol. The error says what and where.
std::expected<std::vector<std::uint8_t>, std::string> decode_base64_strict(std::string_view text);

}  // namespace lumra::core
