/*
 * Checks both directions of the exchange with the moment model, without any network: the body that
 * build_moment_request writes for given preview bytes, and what parse_moment_answer makes of a
 * given reply. Requests are compared byte for byte with a body written out by hand, so key order,
 * prompt text and label list are all pinned. Most replies go through completion, which puts the
 * JSON under test as an escaped string inside an outer JSON answer. The tests share no state.
 */
#include "analysis/moment_request.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "moment_stub.h"

namespace lumra::analysis {
namespace {

using namespace std::string_literals;
using testing::base64;
using testing::completion;
using testing::golden_body;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(MomentRequest, BodyIsExactlyTheGoldenOne) {
    // The start of a JFIF file; the short lengths check Base64's padding.
    const std::string jfif = "\xFF\xD8\xFF\xE0\x00\x10"s;
    // One byte FF gives "/w==", two give "/9g=", three give "/9j/" with no padding. An empty
    // preview still yields a full body, with nothing after "base64,".
    const struct {
        std::string preview;
        std::string b64;
    } cases[] = {{jfif, "/9j/4AAQ"}, {jfif.substr(0, 1), "/w=="}, {jfif.substr(0, 2), "/9g="},
                 {jfif.substr(0, 3), "/9j/"}, {"", ""},
                 // Not a JPEG at all: still sent, and still typed image/jpeg.
                 {"\x89PNG\r\n\x1a\n", "iVBORw0KGgo="}};
    for (const auto& c : cases)
        EXPECT_EQ(build_moment_request(bytes_of(c.preview)), golden_body(c.b64)) << c.b64;
}

TEST(MomentRequest, LargePreviewEncodesWhole) {
    // Past one encoding slice, with a length that needs padding, so slice joins show.
    std::vector<std::uint8_t> preview((std::size_t{3} << 20) + 3 * 1000 + 2);
    // i * 7 alone would repeat every 256 bytes; i / 4099 shifts the pattern by one every 4099
    // bytes, so a repeated, lost or swapped slice changes the text.
    for (std::size_t i = 0; i < preview.size(); ++i) preview[i] = static_cast<std::uint8_t>(i * 7 + i / 4099);
    const std::string body = build_moment_request(preview);
    const std::string b64 = base64({reinterpret_cast<const char*>(preview.data()), preview.size()});
    EXPECT_EQ(body, golden_body(b64));
}

TEST(MomentRequest, PromptListsEveryLabelOnItsOwnLine) {
    const std::string& prompt = moment_prompt();
    std::size_t at = 0;
    for (const auto& l : kMomentLabels) {
        const std::string line = "\n- " + std::string(l.name) + ": " + std::string(l.description) + "\n";
        const auto found = prompt.find(line, at);
        ASSERT_NE(found, std::string::npos) << l.name;
        // Adjacent label lines share a newline: the one that ends this line also opens the next.
        // Moving on by one character keeps it in reach, while moving past the whole line would
        // miss the next label. Searching onwards from here also fixes the order of the labels.
        at = found + 1;
    }
    EXPECT_FALSE(prompt.ends_with("\n"));
}

TEST(MomentAnswer, LabelAndCaptionFromTheMessageContent) {
    struct Case {
        std::string body;
        std::string label;
        std::string caption;
    };
    const Case cases[] = {
        {completion(R"({"caption":"Bride laughing","label":"bride_portrait"})"), "bride_portrait", "Bride laughing"},
        {completion(R"({"label":"cake"})"), "cake", ""},
        // White space around goes, in the Unicode sense; inside it stays.
        {completion("{\"caption\":\" \\n\\u00a0Two  guests\\t\\u3000\",\"label\":\"guests\"}"), "guests", "Two  guests"},
        // Any string is taken as the label, however it is spelt.
        {completion(R"({"label":"Cake"})"), "Cake", ""},
        {completion(R"({"label":" dance "})"), " dance ", ""},
        {completion(R"({"label":"first_look","caption":"x"})"), "first_look", "x"},
        // No string label: "other"; no string caption: empty.
        {completion(R"({"label":7,"caption":["a"]})"), "other", ""},
        {completion(R"({"caption":"a toast"})"), "other", "a toast"},
        {completion(R"([1,2])"), "other", ""},
        {completion(R"("cake")"), "other", ""},
        // Bytes that are not UTF-8 become U+FFFD before parsing.
        {"{\"choices\":[{\"message\":{\"content\":\"{\\\"label\\\":\\\"dance\\\",\\\"caption\\\":\\\"a\xFF b\\\"}\"}}]}",
         "dance", "a\xEF\xBF\xBD b"},
    };
    for (const auto& c : cases) {
        auto a = parse_moment_answer(c.body);
        // ASSERT leaves the test on failure, so a result that holds an error is never dereferenced
        // below.
        ASSERT_TRUE(a) << c.body << ": " << a.error();
        EXPECT_EQ(a->label, c.label) << c.body;
        EXPECT_EQ(a->caption, c.caption) << c.body;
    }
}

// Two kinds of failure. JSON that parses but has no string at choices[0].message.content gives the
// fixed sentence; text that does not parse, be it the outer body or the content, gives the
// parser's own message. Only the start of that message is compared, since the rest varies with the
// input.
TEST(MomentAnswer, FailuresNameTheirCause) {
    const std::string none = "No answer from the moment model";
    const struct {
        std::string body;
        std::string error_start;
    } cases[] = {
        {R"({"error":{"message":"model not loaded"}})", none},
        {R"({"choices":[]})", none},
        {R"({"choices":{"0":{}}})", none},
        {R"({"choices":[{"message":{}}]})", none},
        {R"({"choices":[{"message":{"content":null}}]})", none},
        {R"({"choices":[{"message":{"content":{"label":"cake"}}}]})", none},
        {R"({"choices":[{"text":"cake"}]})", none},
        {R"([{"message":{"content":"{}"}}])", none},
        {"", "[json.exception.parse_error"},
        {"<html>Bad Gateway</html>", "[json.exception.parse_error"},
        {R"({"choices":[)", "[json.exception.parse_error"},
        {completion("label: cake"), "[json.exception.parse_error"},
        {completion(""), "[json.exception.parse_error"},
    };
    for (const auto& c : cases) {
        auto a = parse_moment_answer(c.body);
        ASSERT_FALSE(a) << c.body;
        EXPECT_TRUE(a.error().starts_with(c.error_start)) << c.body << ": " << a.error();
    }
}

}  // namespace
}  // namespace lumra::analysis
