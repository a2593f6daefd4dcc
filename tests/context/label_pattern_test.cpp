/*
 * Checks label patterns through their two steps, compiling the text and matching a label against
 * the result. Compiling gives either a pattern or an error message, so each test settles which one
 * it has before using it. One table covers what matches, a second covers what is refused and at
 * which byte, and a last test uses a pattern of several hundred wildcards.
 */
#include <string>

#include <gtest/gtest.h>

#include "context/label_pattern.h"

namespace lumra::context {
namespace {

struct GlobCase {
    std::string_view pattern;
    std::string_view label;
    bool matches;
};

TEST(LabelPattern, MatchesLikeAGlob) {
    const GlobCase cases[] = {
        // Plain text is a literal, case and all.
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "main2", false},
        {"main", "mai", false},
        {"main", "", false},
        {"", "", true},
        {"", "x", false},
        {"album-editor", "album-editor", true},
        // `?` is one character, also a separator, also a multi-byte one.
        {"m?in", "main", true},
        {"m?in", "min", false},
        {"m?in", "maain", false},
        {"a?b", "a/b", true},
        {"a?b", "a\\b", true},
        {"a?b",
         "a\xC3\xA9"
         "b",
         true},
        {"?", "\xC3\xA9", true},
        {"??", "\xC3\xA9", false},
        // `*` is any run, empty included, across separators.
        {"*", "", true},
        {"*", "anything/at all", true},
        {"editor-*", "editor-", true},
        {"editor-*", "editor-7", true},
        {"editor-*", "editor", false},
        {"*-editor", "cover-editor", true},
        {"*-editor", "cover-editorx", false},
        {"a*b*c", "abc", true},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
        {"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        {"a*", "a/b/c", true},
        {".*", ".hidden", true},
        {"*", ".hidden", true}, // a leading dot needs no literal dot
        // `**` is any run of components; `**/` may also be no component at all.
        {"**", "a/b/c", true},
        {"**", "", true},
        {"a/**/b", "a/b", true},
        {"a/**/b", "a/x/b", true},
        {"a/**/b", "a/x/y/b", true},
        {"a/**/b", "a/xb", false},
        {"a/**/b", "ab", false},
        {"**/main", "main", true},
        {"**/main", "w/main", true},
        {"**/main", "wmain", false},
        {"a/**", "a/b/c", true},
        {"a\\**\\b", "a\\b", true},
        // Sets and ranges, negated with `!`.
        {"[abc]", "b", true},
        {"[abc]", "d", false},
        {"[a-z]x", "qx", true},
        {"[a-z]x", "Qx", false},
        {"[!a-z]x", "Qx", true},
        {"[!a-z]x", "qx", false},
        {"[]]", "]", true},
        {"[!]]", "]", false},
        {"[!]]", "a", true},
        {"[a-]", "-", true},
        {"[-a]", "-", true},
        {"[*?]", "*", true},
        {"[*?]", "x", false},
        {"main[0-9]", "main2", true},
        {"main[0-9]", "main", false},
        {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true},
        {"[!a]", "/", true},
        // Bytes that are not UTF-8 stand for themselves.
        {"a\xFF*", "a\xFFz", true},
        {"a\xFF?",
         "a\xFE"
         "z",
         false},
    };
    // The row with six stars and a long run of "a" has no "b" to end on. A matcher that retried
    // every way of sharing out the run would take very long to say no.
    for (const auto& c : cases) {
        const auto p = LabelPattern::compile(c.pattern);
        ASSERT_TRUE(p) << c.pattern << ": " << p.error();
        EXPECT_EQ(p->matches(c.label), c.matches)
            << "\"" << c.pattern << "\" on \"" << c.label << "\"";
        // The text must come back byte for byte, also for the patterns that are not valid UTF-8.
        EXPECT_EQ(p->text(), c.pattern);
    }
}

TEST(LabelPattern, RefusesMalformedPatterns) {
    struct BadCase {
        std::string_view pattern;
        // A fragment of the message, searched for with find. The position is where the faulty
        // piece starts, not where parsing stopped: "main[0-9" reports 4, the offset of its
        // bracket. Only the first row spells out the opening words that quote the pattern.
        std::string_view error;
    };
    const BadCase cases[] = {
        {"***", "invalid label pattern \"***\" at byte 0: wildcards are either regular `*` or "
                "recursive `**`"},
        {"a/***", "at byte 2: wildcards are either"},
        {"a**", "at byte 1: recursive wildcards must form a single path component"},
        {"**a", "at byte 0: recursive wildcards must form a single path component"},
        {"a/**b", "at byte 2: recursive wildcards"},
        {"[", "at byte 0: invalid range pattern"},
        {"[]", "at byte 0: invalid range pattern"},
        {"[!", "at byte 0: invalid range pattern"},
        {"main[0-9", "at byte 4: invalid range pattern"},
        {"[z-a]", "at byte 0: invalid range pattern"},
    };
    for (const auto& c : cases) {
        const auto p = LabelPattern::compile(c.pattern);
        ASSERT_FALSE(p) << c.pattern;
        EXPECT_NE(p.error().find(c.error), std::string::npos) << p.error();
    }
}

TEST(LabelPattern, LongWildcardPatternsStayCorrect) {
    // More tokens than fit in one word of automaton states.
    std::string pattern;
    std::string label;
    // Each round adds one required character and one free run, so the pattern needs at least 300
    // characters before its final "z". The label grows by two per round, to 600.
    for (int i = 0; i < 300; ++i) {
        pattern += "?*";
        label += "ab";
    }
    const auto p = LabelPattern::compile(pattern + "z");
    ASSERT_TRUE(p);
    // The 300 `?` take one character each and the stars share the other 300, which leaves the "z"
    // for the literal.
    EXPECT_TRUE(p->matches(label + "z"));
    EXPECT_FALSE(p->matches(label));
    // 299 characters and a "z" are one too few: the last `?` has to take the "z", and nothing is
    // left for the literal.
    EXPECT_FALSE(p->matches(label.substr(0, 299) + "z"));
}

} // namespace
} // namespace lumra::context
