/*
 * Checks how the JSON text of a render spec is turned into a RenderSpec, or into one error string
 * that says what is wrong and where. A test builds its text, often with spec_with so that it
 * spells out just the part under test, passes it through read, and compares fields or the whole
 * message. Records are tried both as objects and as arrays with fields in a fixed order. The tests
 * share only constants, so they can run in any order.
 */
#include "media/frame_spec.h"

#include <gtest/gtest.h>

namespace lumra::media {
namespace {

using core::json::Value;

// A JSON fragment to be spliced into larger texts. The ones at positions 0, 5 and 10 make three
// rows of four that leave colours unchanged.
constexpr const char* kLook = R"({"matrix":[1,0,0,0,0,1,0,0,0,0,1,0],"contrast":1,"grain":0})";

// The texts passed in here are well-formed JSON, so an error string in the result comes from
// read_render_spec and not from parsing.
std::expected<RenderSpec, std::string> read(const std::string& text) {
    return read_render_spec(Value::parse(text));
}

// A spec with `extra` spliced into its object after the required members.
std::string spec_with(const std::string& extra, const std::string& panes = "[]") {
    // The comma is added only when there is something to follow it, because a trailing comma would
    // not be valid JSON.
    return R"({"width":1200,"height":800,"background":[1,2,3],"panes":)" + panes + R"(,"look":)" + kLook +
           (extra.empty() ? "" : "," + extra) + "}";
}

TEST(FrameSpec, ReadsObjectsWithTheirDefaults) {
    // Unknown members, here in the spec and in a pane, are passed over without an error.
    auto spec = read(spec_with(R"("ignored":{"x":1})",
                               R"([{"source":"/a.jpg","crop":[0,0,1,1],"rect":[0.5,0.25,0.5,0.75],"extra":true}])"));
    // Stops the test here on failure, since the lines below dereference the result.
    ASSERT_TRUE(spec.has_value()) << spec.error();
    EXPECT_EQ(spec->width, 1200u);
    EXPECT_EQ(spec->height, 800u);
    EXPECT_EQ(spec->background, (Rgb{1, 2, 3}));
    ASSERT_EQ(spec->panes.size(), 1u);
    EXPECT_EQ(spec->panes[0].source, "/a.jpg");
    EXPECT_EQ(spec->panes[0].rect, (Quad{0.5, 0.25, 0.5, 0.75}));
    EXPECT_FALSE(spec->panes[0].keyline.has_value());
    EXPECT_EQ(spec->panes[0].rotate, 0);
    EXPECT_TRUE(spec->overlays.empty());
    EXPECT_FALSE(spec->effect.has_value());
    // Position 5 is the second row's second weight: 1 * 4 + 1.
    EXPECT_EQ(spec->look.matrix[5], 1.0f);

    // This time the optional records are present, with unknown members inside the effect and the
    // keyline too.
    auto full = read(spec_with(R"("effect":{"kind":"ghost","x":0},"overlays":[{"png":"data:,AA==","rect":[0,0,1,1]}])",
                               R"([{"source":"s","crop":[0,0,1,1],"rect":[0,0,1,1],"rotate":180,
                                    "keyline":{"width":0.01,"color":[255,255,255],"y":2}}])"));
    ASSERT_TRUE(full.has_value()) << full.error();
    EXPECT_EQ(full->effect->kind, "ghost");
    // The reader keeps the overlay text as written, prefix included, and does not decode it.
    EXPECT_EQ(full->overlays[0].png, "data:,AA==");
    EXPECT_EQ(full->panes[0].rotate, 180);
    EXPECT_EQ(full->panes[0].keyline->width, 0.01);
    // Null is "none" for the two optional records.
    auto nulls = read(spec_with(R"("effect":null)", R"([{"source":"s","crop":[0,0,1,1],"rect":[0,0,1,1],"keyline":null}])"));
    ASSERT_TRUE(nulls.has_value()) << nulls.error();
    EXPECT_FALSE(nulls->effect.has_value());
    EXPECT_FALSE(nulls->panes[0].keyline.has_value());
}

// In an array a field is known by its position, so only fields at the end can be dropped. To reach
// the effect in seventh place, the overlays before it must be written, if only as an empty array.
TEST(FrameSpec, ReadsArrayFormsWithTrailingOptionalFieldsLeftOut) {
    // 1.5 and 0.25 are exact in single precision, so they can be compared for equality below.
    const std::string look = "[[1,0,0,0,0,1,0,0,0,0,1,0],1.5,0.25]";
    struct Case {
        std::string text;
        std::size_t panes;
        bool effect;
    } cases[] = {
        {"[10,20,[0,0,0],[],"+ look + "]", 0, false},
        {"[10,20,[0,0,0],[[\"s\",[0,0,1,1],[0,0,1,1]]]," + look + ",[]]", 1, false},
        {"[10,20,[0,0,0],[[\"s\",[0,0,1,1],[0,0,1,1],[0.1,[1,2,3]],90]]," + look + ",[[\"AA==\",[0,0,1,1]]],[\"motion\"]]", 1, true},
        {"[10,20,[0,0,0],[[\"s\",[0,0,1,1],[0,0,1,1],null]]," + look + ",[],null]", 1, false},
    };
    for (const auto& c : cases) {
        auto spec = read(c.text);
        ASSERT_TRUE(spec.has_value()) << c.text << ": " << spec.error();
        EXPECT_EQ(spec->panes.size(), c.panes);
        EXPECT_EQ(spec->effect.has_value(), c.effect);
        EXPECT_EQ(spec->look.contrast, 1.5f);
        EXPECT_EQ(spec->look.grain, 0.25f);
    }
}

// The messages are compared in full, so a change of wording in the reader has to be made here as
// well. The path after "at" is left off when the fault is in the outermost record.
TEST(FrameSpec, RefusesBadRecordsNamingWhatAndWhere) {
    // A good pane to stand before the bad one, so that the reported index has to be 1 and not just
    // the first.
    const std::string pane = R"({"source":"s","crop":[0,0,1,1],"rect":[0,0,1,1]})";
    // Integer fields refuse 1200.0 and 1e3 although both are whole numbers, and the range cases
    // sit one past the limit: 4294967296 for u32, 65536 for u16, 256 for u8. Null is refused for
    // panes and overlays, unlike for the two optional records.
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {R"({"width":1,"height":1,"background":[0,0,0],"panes":[]})", "missing field `look`"},
        {R"({"height":1,"background":[0,0,0],"panes":[],"look":)" + std::string(kLook) + "}", "missing field `width`"},
        {R"({"width":1200.0,"height":1,"background":[0,0,0],"panes":[],"look":)" + std::string(kLook) + "}",
         "invalid type: floating point `1200`, expected u32 at `width`"},
        {R"({"width":1e3,"height":1,"background":[0,0,0],"panes":[],"look":)" + std::string(kLook) + "}",
         "invalid type: floating point `1000`, expected u32 at `width`"},
        {R"({"width":-1,"height":1,"background":[0,0,0],"panes":[],"look":)" + std::string(kLook) + "}",
         "invalid value: integer `-1`, expected u32 at `width`"},
        {R"({"width":4294967296,"height":1,"background":[0,0,0],"panes":[],"look":)" + std::string(kLook) + "}",
         "invalid value: integer `4294967296`, expected u32 at `width`"},
        {R"({"width":"1","height":1,"background":[0,0,0],"panes":[],"look":)" + std::string(kLook) + "}",
         "invalid type: string \"1\", expected u32 at `width`"},
        {R"({"width":1,"height":1,"background":[0,0],"panes":[],"look":)" + std::string(kLook) + "}",
         "invalid length 2, expected an array of 3 at `background`"},
        {R"({"width":1,"height":1,"background":[0,0,256],"panes":[],"look":)" + std::string(kLook) + "}",
         "invalid value: integer `256`, expected u8 at `background[2]`"},
        {spec_with(R"("overlays":null)"), "invalid type: null, expected a sequence at `overlays`"},
        {spec_with("", "null"), "invalid type: null, expected a sequence at `panes`"},
        {spec_with("", "[" + pane + R"(,{"source":"s","crop":[0,0,1],"rect":[0,0,1,1]}])"),
         "invalid length 3, expected an array of 4 at `panes[1].crop`"},
        {spec_with("", R"([{"source":7,"crop":[0,0,1,1],"rect":[0,0,1,1]}])"),
         "invalid type: integer `7`, expected a string at `panes[0].source`"},
        {spec_with("", R"([{"source":"s","crop":[0,0,1,1],"rect":[0,0,1,1],"rotate":65536}])"),
         "invalid value: integer `65536`, expected u16 at `panes[0].rotate`"},
        {spec_with("", R"([{"source":"s","crop":[0,0,1,1],"rect":[0,0,1,1],"rotate":90.0}])"),
         "invalid type: floating point `90`, expected u16 at `panes[0].rotate`"},
        {spec_with("", R"([["s",[0,0,1,1]]])"), "invalid length 2, expected struct PaneSpec with 3 to 5 elements at `panes[0]`"},
        {spec_with("", R"([["s",[0,0,1,1],[0,0,1,1],null,0,1]])"),
         "invalid length 6, expected struct PaneSpec with 3 to 5 elements at `panes[0]`"},
        {spec_with("", R"([["s",[0,0,1,1],[0,0,1,1],{"width":1}]])"), "missing field `color` at `panes[0].keyline`"},
        {spec_with("", R"(["s"])"), "invalid type: string \"s\", expected struct PaneSpec at `panes[0]`"},
        {spec_with(R"("effect":"ghost")"), "invalid type: string \"ghost\", expected struct EffectSpec at `effect`"},
        {spec_with(R"("effect":[])"), "invalid length 0, expected struct EffectSpec with 1 element at `effect`"},
        {spec_with(R"("overlays":[["AA=="]])"), "invalid length 1, expected struct OverlaySpec with 2 elements at `overlays[0]`"},
        {R"({"width":1,"height":1,"background":[0,0,0],"panes":[],"look":{"matrix":[1],"contrast":1,"grain":0}})",
         "invalid length 1, expected an array of 12 at `look.matrix`"},
        {R"({"width":1,"height":1,"background":[0,0,0],"panes":[],"look":{"matrix":[1,0,0,0,0,1,0,0,0,0,1,0],"contrast":true,"grain":0}})",
         "invalid type: boolean `true`, expected f32 at `look.contrast`"},
        {"[1,1,[0,0,0],[]]", "invalid length 4, expected struct RenderSpec with 5 to 7 elements"},
        {"null", "invalid type: null, expected struct RenderSpec"},
    };
    for (const auto& c : cases) {
        auto spec = read(c.text);
        // Must hold before error() is called, which is valid only on a result without a value.
        ASSERT_FALSE(spec.has_value()) << c.text;
        EXPECT_EQ(spec.error(), c.error) << c.text;
    }
}

// Floating fields take integers, decimals and exponents alike, whereas the integer fields above
// insist on an integer form.
TEST(FrameSpec, NumbersOfAnyFormFillTheFloatingFields) {
    // Here the look stands before the panes: members of an object may come in a different order.
    auto spec = read(R"({"width":1,"height":1,"background":[0,0,0],"look":{"matrix":[1,0,0,0,0,1.0,0,0,0,0,1e0,0],
        "contrast":2,"grain":0.1},"panes":[{"source":"s","crop":[0,0,1,1],"rect":[-0.5,2,1e-3,1],
        "keyline":{"width":0,"color":[9,9,9]}}]})");
    ASSERT_TRUE(spec.has_value()) << spec.error();
    EXPECT_EQ(spec->look.contrast, 2.0f);
    EXPECT_EQ(spec->look.grain, 0.1f);  // nearest single-precision value
    // Positions below 0 and above 1 are read as they are; fitting them to the canvas is left to
    // the drawing.
    EXPECT_EQ(spec->panes[0].rect, (Quad{-0.5, 2, 1e-3, 1}));
    EXPECT_EQ(spec->panes[0].keyline->width, 0.0);
}

}  // namespace
}  // namespace lumra::media
