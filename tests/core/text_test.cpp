#include "core/text.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace text = lumra::core::text;

TEST(Text, FullCaseMapping) {
    const struct {
        const char* in;
        const char* upper;
        const char* lower;
    } cases[] = {
        {"img_0042", "IMG_0042", "img_0042"},
        {"Canon EOS @[`{~\x01", "CANON EOS @[`{~\x01", "canon eos @[`{~\x01"},  // the letters' edges
        {"straße", "STRASSE", "straße"},        // one letter becomes two
        {"ǆemal", "ǄEMAL", "ǆemal"},            // a digraph's upper case
        {"ΟΔΟΣ", "ΟΔΟΣ", "οδος"},                // final sigma in context
        {"İstanbul", "İSTANBUL", "i̇stanbul"},  // no Turkish rules: İ lowers to i + dot
        {"ﬁle", "FILE", "ﬁle"},                  // a ligature expands
        {"", "", ""},
        {"a\xFF", "A\xEF\xBF\xBD", "a\xEF\xBF\xBD"},  // invalid bytes come out as U+FFFD
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::to_upper(c.in), c.upper) << c.in;
        EXPECT_EQ(text::to_lower(c.in), c.lower) << c.in;
    }
}

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"  Canon \t\n", "Canon"},
        {"\u00A0\u3000EOS R\u2003", "EOS R"},     // no-break, ideographic and em spaces
        {"\u200BX\u200B", "\u200BX\u200B"},       // zero-width space is not White_Space
        {"\u0085X\u2028", "X"},                   // next line and line separator are
        {"   ", ""},
        {"a b", "a b"},
        {"\xFF ", "\xFF"},                        // an invalid byte stops the trim
    };
    for (const auto& c : cases) EXPECT_EQ(text::trim_white_space(c.in), c.out) << c.in;
}

TEST(Text, PathNameHelpers) {
    using O = std::optional<std::string_view>;
    const struct {
        const char* path;
        O name, ext, stem;
    } cases[] = {
        {"/card/DCIM/IMG_0001.JPG", "IMG_0001.JPG", "JPG", "IMG_0001"},
        {"DCIM/100CANON/", "100CANON", std::nullopt, "100CANON"},
        {"/card/DCIM//", "DCIM", std::nullopt, "DCIM"},
        {"/card/a.tar.gz", "a.tar.gz", "gz", "a.tar"},
        {"photo.", "photo.", "", "photo"},              // empty extension, not none
        {".profile", ".profile", std::nullopt, ".profile"},
        {"/card/._IMG_0001.JPG", "._IMG_0001.JPG", "JPG", "._IMG_0001"},
        {"README", "README", std::nullopt, "README"},
        {"/card/x/.", "x", std::nullopt, "x"},
        {"/card/..", std::nullopt, std::nullopt, std::nullopt},
        {"/", std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt},
        {".", std::nullopt, std::nullopt, std::nullopt},
        {"a..b", "a..b", "b", "a."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(text::file_name(c.path), c.name);
        EXPECT_EQ(text::extension(c.path), c.ext);
        EXPECT_EQ(text::file_stem(c.path), c.stem);
    }
}

}  // namespace
