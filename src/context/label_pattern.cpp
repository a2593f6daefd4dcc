/*
 * Turns glob-style label patterns into tokens and runs labels through them. Text without wildcards
 * is compared byte for byte; otherwise a set of token positions is advanced by one character of
 * the label at a time. Pattern and label are both split by next_char(), so `?` stands for a whole
 * UTF-8 character rather than a byte. Malformed patterns are refused while compiling, so matching
 * itself has no error case.
 */
#include "context/label_pattern.h"

#include <array>
#include <span>

#include "core/utf8.h"

namespace lumra::context {

namespace {

// A byte that starts no valid UTF-8 sequence is a character of its own, outside Unicode, so
// it only ever equals the same byte.
constexpr char32_t kStrayByteBase = 0x110000;

// Decodes the character at s[i] and advances i past it.
char32_t next_char(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t bad = 0;
    const std::size_t n = b0 < 0x80 ? 1 : core::utf8::sequence_length(s, i, bad);
    // The byte 0xFF becomes 0x1100FF, above the last Unicode code point. Advancing by one byte
    // also guarantees that callers' loops make progress on malformed text.
    if (n == 0) {
        ++i;
        return kStrayByteBase + b0;
    }
    // The mask strips the length marker from the lead byte. For C3 A9, n is 2 and the mask 0x1F,
    // leaving 3; the loop then gives (3 << 6) | 0x29 = 0xE9.
    char32_t c = n == 1 ? b0 : b0 & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k)
        c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    return c;
}

// `at` is the byte where the offending wildcard or bracket begins, not where scanning stopped.
std::string compile_error(std::string_view text, std::size_t at, std::string_view reason) {
    std::string out = "invalid label pattern \"";
    core::utf8::append_sanitized(out, text);
    out += "\" at byte ";
    out += std::to_string(at);
    out += ": ";
    out += reason;
    return out;
}

} // namespace

std::expected<LabelPattern, std::string> LabelPattern::compile(std::string_view text) {
    LabelPattern p;
    p.text_ = text;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t at = i;
        const char b = text[i];
        if (b == '?') {
            p.tokens_.push_back({.kind = Token::Kind::AnyChar});
            ++i;
        } else if (b == '*') {
            std::size_t run = 0;
            while (i < text.size() && text[i] == '*')
                ++i, ++run;
            if (run > 2) {
                return std::unexpected(
                    compile_error(text, at, "wildcards are either regular `*` or recursive `**`"));
            }
            // Set here as well because the single `*` leaves through `continue` and skips the
            // shared assignment at the end of the loop.
            p.literal_ = false;
            if (run == 1) {
                p.tokens_.push_back({.kind = Token::Kind::AnyRun});
                continue;
            }
            const bool after_separator = at == 0 || text[at - 1] == '/' || text[at - 1] == '\\';
            const bool at_end = i == text.size();
            const bool before_separator = !at_end && (text[i] == '/' || text[i] == '\\');
            if (!after_separator || !(at_end || before_separator)) {
                return std::unexpected(compile_error(
                    text, at, "recursive wildcards must form a single path component"));
            }
            if (before_separator) {
                // `**/` is "any run ending in the separator, or nothing", so that "a/**/b"
                // also matches "a/b".
                p.tokens_.push_back({.kind = Token::Kind::OptionalRun});
                // The three tokens must stay adjacent and in this order, because skipping the
                // optional run jumps exactly three positions. The last one holds the separator as
                // written, so `**\` asks for a backslash.
                p.tokens_.push_back({.kind = Token::Kind::AnyRun});
                p.tokens_.push_back({.kind = Token::Kind::Char, .ch = char32_t(text[i])});
                ++i;
            } else {
                // At the end of a pattern `**` becomes the same token as `*`. Matching gives
                // separators no special treatment, so either one runs across '/'.
                p.tokens_.push_back({.kind = Token::Kind::AnyRun});
            }
        } else if (b == '[') {
            std::size_t j = i + 1;
            Token t{.kind = Token::Kind::Class};
            if (j < text.size() && text[j] == '!') {
                t.negated = true;
                ++j;
            }
            t.first = static_cast<std::uint32_t>(p.class_chars_.size());
            bool closed = false;
            // "[]a]" therefore lists `]` and `a`, and "[]" counts as unclosed. The same holds
            // after `!`.
            bool first_item = true; // a `]` right after the opening is a member
            while (j < text.size()) {
                if (text[j] == ']' && !first_item) {
                    closed = true;
                    ++j;
                    break;
                }
                first_item = false;
                const char32_t low = next_char(text, j);
                char32_t high = low;
                // A '-' directly before the closing bracket is an ordinary member: "[a-]" lists
                // `a` and `-`, while "[a-c]" is a range.
                if (j + 1 < text.size() && text[j] == '-' && text[j + 1] != ']') {
                    ++j;
                    high = next_char(text, j);
                    if (high < low) {
                        return std::unexpected(compile_error(text, at, "invalid range pattern"));
                    }
                }
                // A single character is stored as a range with equal ends: "[ax-z]" stores a, a,
                // x, z and counts two pairs.
                p.class_chars_.push_back(low);
                p.class_chars_.push_back(high);
                ++t.pairs;
            }
            if (!closed) {
                return std::unexpected(compile_error(text, at, "invalid range pattern"));
            }
            p.tokens_.push_back(t);
            i = j;
        } else {
            p.tokens_.push_back({.kind = Token::Kind::Char, .ch = next_char(text, i)});
            continue;
        }
        // Reached by every wildcard except the single `*`; plain characters skip it, so a pattern
        // made only of them keeps the direct comparison.
        p.literal_ = false;
    }
    return p;
}

bool LabelPattern::matches(std::string_view label) const {
    if (literal_) return label == text_;
    return matches_tokens(label);
}

// Runs the pattern as a little automaton whose states are the token positions, so no input
// can make it backtrack: the cost is tokens times characters.
bool LabelPattern::matches_tokens(std::string_view label) const {
    // State k means that the first k tokens are satisfied, and the extra last state means that the
    // whole pattern is.
    const std::size_t states = tokens_.size() + 1;
    const std::size_t words = (states + 63) / 64;
    std::array<std::uint64_t, 8> small{};
    std::vector<std::uint64_t> large;
    std::span<std::uint64_t> cur, next;
    // Both sets fit the eight words on the stack up to 256 states, that is 255 tokens; longer
    // patterns use the heap.
    if (2 * words <= small.size()) {
        cur = std::span(small).subspan(0, words);
        next = std::span(small).subspan(words, words);
    } else {
        large.assign(2 * words, 0);
        cur = std::span(large).subspan(0, words);
        next = std::span(large).subspan(words, words);
    }
    const auto has = [](std::span<std::uint64_t> s, std::size_t k) {
        return (s[k / 64] >> (k % 64)) & 1U;
    };
    const auto put = [](std::span<std::uint64_t> s, std::size_t k) {
        s[k / 64] |= std::uint64_t{1} << (k % 64);
    };
    // A run may match nothing, so being before one is also being after it; an optional run
    // is entered or skipped whole. Every such step leads forward, so one pass settles it.
    const auto close = [&](std::span<std::uint64_t> s) {
        for (std::size_t k = 0; k < tokens_.size(); ++k) {
            if (!has(s, k)) continue;
            if (tokens_[k].kind == Token::Kind::AnyRun) put(s, k + 1);
            if (tokens_[k].kind == Token::Kind::OptionalRun) put(s, k + 1), put(s, k + 3);
        }
    };
    const auto in_class = [&](const Token& t, char32_t c) {
        for (std::uint32_t k = 0; k < t.pairs; ++k) {
            const std::size_t at = 2 * std::size_t{t.first + k};
            if (class_chars_[at] <= c && c <= class_chars_[at + 1]) return true;
        }
        return false;
    };

    put(cur, 0);
    close(cur);
    std::size_t i = 0;
    while (i < label.size()) {
        const char32_t c = next_char(label, i);
        bool alive = false;
        // After a swap `next` still holds an older set, whose bits would otherwise count as
        // reached.
        for (auto& w : next)
            w = 0;
        for (std::size_t k = 0; k < tokens_.size(); ++k) {
            if (!has(cur, k)) continue;
            const Token& t = tokens_[k];
            switch (t.kind) {
            case Token::Kind::Char:
                if (c == t.ch) put(next, k + 1), alive = true;
                break;
            case Token::Kind::AnyChar:
                put(next, k + 1), alive = true;
                break;
            case Token::Kind::AnyRun:
                // The run takes the character and stays where it is; close() adds the position
                // behind it.
                put(next, k), alive = true;
                break;
            case Token::Kind::OptionalRun:
                break; // consumes nothing itself
            case Token::Kind::Class:
                if (in_class(t, c) != t.negated) put(next, k + 1), alive = true;
                break;
            }
        }
        // With no state left, no later character could bring one back.
        if (!alive) return false;
        close(next);
        // Swaps only the views, not the words they refer to.
        std::swap(cur, next);
    }
    // The pattern must cover the whole label. An empty label skips the loop and matches only if
    // close() already reached the end from the start, as it does for "*".
    return has(cur, tokens_.size());
}

} // namespace lumra::context
