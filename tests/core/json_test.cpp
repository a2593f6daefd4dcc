/*
 * Pins the exact text the JSON writer gives for numbers, strings, records and byte vectors, and
 * the messages the reader gives when it refuses a value. Most cases are table rows compared as
 * whole strings, so a change in spacing, key order or wording fails a test. Shot and its
 * json_fields list serve as the sample record, which is written, parsed back from two forms and
 * written again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "core/files.h"
#include "core/json.h"

namespace lumra::core::json {
namespace {

TEST(JsonWriter, Numbers) {
    struct Case {
        double value;
        const char* text;
    };
    // Numbers come out in plain decimal with no exponent: 1.5e-7 gives 0.00000015 and 1e21 gives a
    // 1 with 21 zeros. JSON has no spelling for NaN or the infinities, so they become null.
    const Case cases[] = {
        {0.0, "0"},        {-0.0, "-0"},         {1.0, "1"},   {0.1, "0.1"},
        {1.5e-7, "0.00000015"}, {123456789012.5, "123456789012.5"}, {1e21, "1000000000000000000000"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_json(c.value), c.text) << c.value;
    // Single precision prints what the float holds, not its double widening.
    EXPECT_EQ(to_json(0.1f), "0.1");
    EXPECT_EQ(to_json(std::numeric_limits<float>::quiet_NaN()), "null");
    // The largest u64 must not pass through a double, which would round it up to
    // 18446744073709551616.
    EXPECT_EQ(to_json(std::uint64_t{18446744073709551615ULL}), "18446744073709551615");
    // Written as a subtraction because 9223372036854775808 does not fit a signed long long.
    EXPECT_EQ(to_json(std::int64_t{-9223372036854775807LL - 1}), "-9223372036854775808");
    // Every double reads back to itself.
    for (double v : {0.1 + 0.2, 1.0 / 3.0, 5e-324, 1.7976931348623157e308, 2.5e-10})
        EXPECT_EQ(Value::parse(to_json(v)).get<double>(), v);
}

TEST(JsonWriter, Strings) {
    struct Case {
        std::string value;
        std::string text;
    };
    // Bytes that are not valid UTF-8 become U+FFFD (ef bf bd). A sequence cut short counts once,
    // so e2 82 gives one mark, while a surrogate or overlong form is replaced byte by byte: ed a0
    // 80 gives three and c0 af gives two. The explicit length 3 keeps the NUL in its string.
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"quote\" back\\ slash/", R"("quote\" back\\ slash/")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7\""},
        {"bad \xff byte", "\"bad \xef\xbf\xbd byte\""},
        {"cut \xe2\x82", "\"cut \xef\xbf\xbd\""},
        {"surrogate \xed\xa0\x80", "\"surrogate \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        {"overlong \xc0\xaf", "\"overlong \xef\xbf\xbd\xef\xbf\xbd\""},
    };
    for (const auto& c : cases) EXPECT_EQ(to_json(c.value), c.text) << c.value;
}

struct Shot {
    std::string path;
    std::uint32_t width = 0;
    std::optional<std::string> camera;
    std::optional<double> score;
    std::vector<bool> flags;
    std::optional<std::string> note;
};
// The order here sets both the key order of the object form and the positions in the array form.
// An empty camera is written as null, but an empty note drops its key.
constexpr auto json_fields(std::type_identity<Shot>) {
    return std::tuple{field("path", &Shot::path), field("width", &Shot::width),
                      field("camera", &Shot::camera), field("score", &Shot::score),
                      field("flags", &Shot::flags), field_omit_if_none("note", &Shot::note)};
}

TEST(JsonRecords, WriteInDeclaredOrderAndReadBothForms) {
    Shot s{"/a/b.jpg", 6000, std::nullopt, 0.25, {true, false}, std::nullopt};
    const std::string text = to_json(s);
    EXPECT_EQ(text, R"({"path":"/a/b.jpg","width":6000,"camera":null,"score":0.25,"flags":[true,false]})");

    // The array form has no keys, so note keeps its place there as a trailing null.
    for (const std::string& form : {text, std::string(R"(["/a/b.jpg",6000,null,0.25,[true,false],null])")}) {
        auto back = parse_as<Shot>(form);
        ASSERT_TRUE(back) << back.error();
        // Shot has no operator==, so the values are compared by writing them again.
        EXPECT_EQ(to_json(*back), text) << form;
    }
    s.note = "n";
    EXPECT_TRUE(to_json(s).ends_with(R"(,"note":"n"})"));

    struct Refused {
        std::string text;
        std::string reason;
    };
    // The array row is measured against all 6 fields, note included, although the object form may
    // leave note out.
    const Refused refused[] = {
        {R"({"width":1,"flags":[]})", "missing field `path`"},
        {R"({"path":"p","width":-1,"flags":[]})", "invalid value: integer `-1`, expected u32"},
        {R"({"path":"p","width":1,"score":"high","flags":[]})", "invalid type: string \"high\", expected f64"},
        {R"(["p"])", "invalid length 1, expected a record of 6 fields"},
        {R"("p")", "invalid type: string \"p\", expected a record"},
    };
    for (const auto& r : refused) {
        auto back = parse_as<Shot>(r.text);
        ASSERT_FALSE(back) << r.text;
        EXPECT_EQ(back.error(), r.reason);
    }
    // A long text is quoted only in part.
    auto long_path = read_as<std::uint32_t>(Value(std::string(100000, 'x')));
    ASSERT_FALSE(long_path);
    EXPECT_EQ(long_path.error(), "invalid type: string \"" + std::string(64, 'x') + "...\", expected u32");
}

TEST(JsonWriter, ByteVectorsOfAnyAllocatorAreOneByteArray) {
    // File buffers use their own allocator; they take the byte-array path all the same.
    static_assert(is_byte_vector<Bytes>::value);
    static_assert(is_byte_vector<std::vector<std::uint8_t>>::value);
    static_assert(!is_byte_vector<std::vector<std::uint16_t>>::value);
    // 127 and 128 straddle the point where a byte read as signed would turn negative and print as
    // -128.
    const std::vector<std::uint8_t> plain{0, 1, 127, 128, 255};
    const Bytes file(plain.begin(), plain.end());
    EXPECT_EQ(to_json(plain), "[0,1,127,128,255]");
    EXPECT_EQ(to_json(file), to_json(plain));
    EXPECT_EQ(to_json(Bytes{}), "[]");
    std::string direct;
    Writer(direct).byte_array(plain);
    EXPECT_EQ(to_json(file), direct);
}

}  // namespace
}  // namespace lumra::core::json
