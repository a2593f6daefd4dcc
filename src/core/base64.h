// Base64 text of bytes: the standard alphabet, padded, without line breaks.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace lumra::core {

void append_base64(std::string& out, std::span<const std::uint8_t> bytes);

inline std::string base64(std::span<const std::uint8_t> bytes) {
    std::string out;
    append_base64(out, bytes);
    return out;
}

}  // namespace lumra::core
