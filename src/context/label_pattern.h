// Glob-style patterns over window and webview labels, compiled once and matched by hand.
//
// `?` is one character, `*` any run of characters, `**` any run of path components (alone
// between separators or at an end of the text), `[...]` one character of a set or range and
// `[!...]` one character outside it; everything else stands for itself. Matching is
// case-sensitive, works on UTF-8 characters, and the wildcards also match "/" and "\".
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::context {

class LabelPattern {
public:
    // The error names the byte offset in `text` where the pattern stops making sense.
    static std::expected<LabelPattern, std::string> compile(std::string_view text);

    bool matches(std::string_view label) const;

    // The text the pattern was compiled from.
    const std::string& text() const { return text_; }

private:
    struct Token {
        // OptionalRun leads either into the next two tokens (a run and its separator, the
        // form of `**/`) or past them.
        enum class Kind : std::uint8_t { Char, AnyChar, AnyRun, OptionalRun, Class };
        Kind kind = Kind::Char;
        bool negated = false;    // Class: `[!...]`
        char32_t ch = 0;         // Char
        std::uint32_t first = 0; // Class: index of its first (low, high) pair in class_chars_
        std::uint32_t pairs = 0; // Class: number of pairs
    };

    LabelPattern() = default;
    bool matches_tokens(std::string_view label) const;

    std::string text_;
    std::vector<Token> tokens_;
    std::vector<char32_t> class_chars_; // ranges of every `[...]`, as (low, high) pairs
    bool literal_ = true;               // no wildcard: matching is a comparison with text_
};

} // namespace lumra::context
