#include "core/base64.h"

namespace lumra::core {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int symbol_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::string symbol_at(char c, std::size_t offset) {
    return std::to_string(static_cast<unsigned char>(c)) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

// Our own: the encoding is fixed and a dozen lines, and libcrypto, which gave it before, cost
// every process its loading at start.
void append_base64(std::string& out, std::span<const std::uint8_t> bytes) {
    const std::size_t start = out.size();
    out.resize(start + (bytes.size() + 2) / 3 * 4);
    char* o = out.data() + start;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
}

std::expected<std::vector<std::uint8_t>, std::string> decode_base64_strict(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    // Padding may only close the text: "=" as the last or the last two symbols of a full quad.
    std::size_t pad = 0;
    if (text.size() % 4 == 0 && !text.empty()) {
        if (text.back() == '=') ++pad;
        if (pad == 1 && text[text.size() - 2] == '=') ++pad;
    }
    const std::size_t data = text.size() - pad;
    for (std::size_t i = 0; i < data; ++i) {
        const char c = text[i];
        if (c == '=') return std::unexpected(std::string("Invalid padding"));
        if (symbol_value(c) < 0) return std::unexpected("Invalid symbol " + symbol_at(c, i));
    }
    if (text.size() % 4 != 0) return std::unexpected(std::string("Invalid padding"));
    for (std::size_t i = 0; i + 4 <= text.size(); i += 4) {
        std::uint32_t v = 0;
        const std::size_t symbols = i + 4 <= data ? 4 : data - i;
        for (std::size_t k = 0; k < 4; ++k)
            v = v << 6 | (k < symbols ? static_cast<std::uint32_t>(symbol_value(text[i + k])) : 0u);
        const std::size_t bytes = symbols == 4 ? 3 : symbols - 1;
        // A last symbol with bits beyond the encoded bytes is a second spelling of the same
        // data: canonical Base64 has those bits zero.
        const std::uint32_t spare = bytes == 1 ? (v & 0xFFFF) : bytes == 2 ? (v & 0xFF) : 0;
        if (spare != 0) return std::unexpected("Invalid last symbol " + symbol_at(text[i + symbols - 1], i + symbols - 1));
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (bytes > 1) out.push_back(static_cast<std::uint8_t>(v >> 8));
        if (bytes > 2) out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

}  // namespace lumra::core
