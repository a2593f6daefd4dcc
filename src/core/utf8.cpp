/*
 * Checks and repairs UTF-8 through one step: sequence_length judges the bytes at a position, and
 * is_valid and append_sanitized walk a text with it, stepping over ASCII themselves so plain text
 * costs no call.
 */
#include "core/utf8.h"

namespace lumra::core::utf8 {

std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& bad_len) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        // After E0 a second byte below A0 would spell a code point under U+0800, which has a
        // shorter form; F0 with 90 guards U+10000 the same way, and F4 with 8F stops at U+10FFFF.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        bad_len = 1;
        return 0;
    }
    std::size_t j = 1;
    for (; j <= need; ++j) {
        if (i + j >= s.size()) break;
        const auto b = static_cast<unsigned char>(s[i + j]);
        const unsigned char l = j == 1 ? lo : 0x80;
        const unsigned char h = j == 1 ? hi : 0xBF;
        if (b < l || b > h) break;
    }
    if (j == need + 1) return need + 1;
    // The byte that broke the sequence is not counted: for E2 82 41, j stops at 2, so one
    // replacement stands for E2 82 and 41 is read next as "A".
    bad_len = j;
    return 0;
}

bool is_valid(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad = 0;
        const std::size_t n = sequence_length(s, i, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

void append_sanitized(std::string& out, std::string_view s) {
    std::size_t i = 0;
    std::size_t run = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad = 0;
        const std::size_t n = sequence_length(s, i, bad);
        if (n != 0) {
            i += n;
            continue;
        }
        // Everything from run to i is valid and not yet copied, so it goes out in one piece before
        // the replacement.
        out.append(s.substr(run, i - run));
        out.append(kReplacement);
        i += bad;
        run = i;
    }
    out.append(s.substr(run));
}

std::string sanitize(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    append_sanitized(out, s);
    return out;
}

}  // namespace lumra::core::utf8
