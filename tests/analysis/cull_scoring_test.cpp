/*
 * Checks that a cull model text is parsed strictly, that a fingerprint and five measures become
 * three hints, and that analysis records survive a trip through JSON. Most parser cases start from
 * model_text, which loads as it stands, and spoil or add one thing. The scoring test writes a
 * small model whose heads read one place of the input, so the expected numbers can be worked out
 * by hand. Differences between embeddings come last, where a missing or unusable vector has no
 * answer.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "analysis/cull_model.h"
#include "analysis/cull_records.h"

namespace lumra::analysis {
namespace {

std::string weights(std::size_t n, double value = 0) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + std::to_string(value);
    return out + "]";
}

// A model text with three heads of n weights; `extra` goes inside the heads object.
std::string model_text(std::size_t features, std::size_t n, const std::string& extra = "",
                       const std::string& features_text = "") {
    // A non-empty features_text goes in as it stands, which lets a case write 4.0 or -1, forms
    // that a std::size_t cannot give.
    const std::string f = features_text.empty() ? std::to_string(features) : features_text;
    // The heads put kind in different places and write b as 0, 36 and 63.5, so a reader that
    // relied on key order or on a decimal point would refuse this text. Since extra lands after
    // the last head, it must begin with a comma.
    return R"({"version":1,"features":)" + f + R"(,"heads":{"hero":{"kind":"binary","positive":"True","w":)" +
           weights(n) + R"(,"b":0},"storyRank":{"kind":"linear","w":)" + weights(n) +
           R"(,"b":36},"emotionScore":{"w":)" + weights(n) + R"(,"b":63.5,"kind":"linear"})" + extra + "}}";
}

TEST(CullModel, TheBuiltInModelLoadsWithItsThreeHeads) {
    const auto& model = cull_model();
    ASSERT_TRUE(model);
    // 773 is 768 fingerprint floats plus five measures, so index 772 below is the last weight.
    EXPECT_EQ(model->features, 773u);
    for (const char* name : {"hero", "storyRank", "emotionScore"}) EXPECT_EQ(model->heads.at(name).w.size(), 773u);
    EXPECT_EQ(model->heads.at("hero").kind, Head::Kind::binary);
    EXPECT_DOUBLE_EQ(model->heads.at("storyRank").b, 36.483836);
    EXPECT_DOUBLE_EQ(model->heads.at("emotionScore").w[772], -2.511097);
}

TEST(CullModel, TheReaderIsStrict) {
    struct Case {
        const char* what;
        std::string text;
        bool loads;
    };
    const std::string ok = model_text(4, 4);
    // The lookup further down uses cases[2], so the repeated hero head must stay third. An extra
    // head with no weights loads although features is 4, while the three required heads are
    // refused when they hold three weights.
    const Case cases[] = {
        {"kind after w and b, a b written as an integer", ok, true},
        {"an extra head", model_text(4, 4, R"(,"other":{"kind":"linear","w":[],"b":1})"), true},
        {"a hero head given twice: the later wins",
         model_text(4, 4, R"(,"hero":{"kind":"linear","w":[1,2,3,4],"b":9})"), true},
        {"the array form of a head", model_text(4, 4, R"(,"other":["binary",[1],2])"), true},
        {"features as 773.0", model_text(4, 4, "", "4.0"), false},
        {"negative features", model_text(4, 4, "", "-1"), false},
        {"a head one weight short", model_text(4, 3), false},
        {"Binary with a capital", model_text(4, 4, R"(,"hero":{"kind":"Binary","w":[0,0,0,0],"b":0})"), false},
        {"a head's kind given twice", model_text(4, 4, R"(,"x":{"kind":"linear","kind":"linear","w":[],"b":0})"),
         false},
        {"an empty array head", model_text(4, 4, R"(,"x":[])"), false},
        {"text after the object", ok + " x", false},
        {"white space after the object", ok + " \n", true},
        {"features given twice", R"({"features":4,"features":4,"heads":{}})", false},
        {"no emotionScore", R"({"features":0,"heads":{"hero":{"kind":"binary","w":[],"b":0},)"
                            R"("storyRank":{"kind":"linear","w":[],"b":0}}})",
         false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_cull_model(c.text).has_value(), c.loads) << c.what;
    // Loading alone would not tell which hero was kept: the first is binary with b 0, the second
    // linear with b 9.
    auto twice = parse_cull_model(cases[2].text);
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->heads.at("hero").kind, Head::Kind::linear);
    EXPECT_EQ(twice->heads.at("hero").b, 9);
}

// Seven features are a fingerprint of two floats at places 0 and 1, then five measures at places 2
// to 6. The heads weight places 2, 4 and 5, so the values 3 and 4 of the fingerprint do not move
// these hints.
TEST(CullModel, ScoresFromTheFingerprintAndFiveMeasures) {
    // Heads that read one feature each, so each hint shows one place of the vector.
    auto model = parse_cull_model(R"({"features":7,"heads":{)"
                                  R"("hero":{"kind":"binary","w":[0,0,1,0,0,0,0],"b":0},)"
                                  R"("storyRank":{"kind":"linear","w":[0,0,0,0,100,0,0],"b":0},)"
                                  R"("emotionScore":{"kind":"linear","w":[0,0,0,0,0,200,0],"b":-10}}})");
    ASSERT_TRUE(model);
    ShotAnalysis a;
    a.brightness = 0.4;
    a.sharpness = 3;
    // Place 2 holds 0.2 and not 0.3, which shows the first face left out. The other two tie at an
    // area of 0.04, and 0.7 * 100 = 70 shows the later one chosen.
    a.faces = {{.w = 0.5, .h = 0.019, .eyeOpenness = 0.9},  // too small to count, however large
               {.w = 0.2, .h = 0.2, .eyeOpenness = 0.1, .quality = 0.3},
               {.w = 0.1, .h = 0.4, .eyeOpenness = 0.7}};  // equal area, later: this one
    const std::vector<float> fp = {3, 4};
    auto hints = score_shot(fp, a, model);
    ASSERT_TRUE(hints);
    EXPECT_DOUBLE_EQ(hints->keyShot, 1 / (1 + std::exp(-0.2)));  // two counted faces / 10
    EXPECT_DOUBLE_EQ(hints->story, 70);                          // eyeOpenness of the later face
    EXPECT_DOUBLE_EQ(hints->emotion, 0);                         // quality null: 0, then held at 0
    EXPECT_EQ(hints->source, "scorers");

    a.faces[2].quality = 1;
    EXPECT_DOUBLE_EQ(score_shot(fp, a, model)->emotion, 100);  // 190 held at 100
    EXPECT_FALSE(score_shot(std::nullopt, a, model));
    // Three floats and five measures would make eight values against seven weights.
    EXPECT_FALSE(score_shot(std::vector<float>{1, 2, 3}, a, model));
    EXPECT_FALSE(score_shot(fp, a, std::nullopt));

    // With the built-in model, 768 zeros give hints from the measures and biases alone.
    auto builtin = score_shot(std::vector<float>(768, 0.0f), ShotAnalysis{}, cull_model());
    ASSERT_TRUE(builtin);
    EXPECT_DOUBLE_EQ(builtin->story, 36.483836);
    EXPECT_FALSE(score_shot(std::vector<float>(767, 1.0f), ShotAnalysis{}, cull_model()));
}

TEST(CullRecords, TheAnalysisCacheReadsWhatTheWriterWroteAndRefusesTheRest) {
    ShotAnalysis a{.width = 1600, .height = 1067, .sharpness = 12.5, .brightness = 0.5};
    a.faces.push_back({.x = 0.1, .y = 0.2, .w = 0.3, .h = 0.4, .sharpness = 7});
    const std::string text = core::json::to_json(a);
    // The text is compared byte for byte, so key order, null for an empty optional and whole
    // doubles without a decimal point are part of the stored format.
    EXPECT_EQ(text, R"({"width":1600,"height":1067,"faces":[{"x":0.1,"y":0.2,"w":0.3,"h":0.4,"yaw":0,)"
                    R"("eyeOpenness":null,"quality":null,"sharpness":7,"person":null,"mainPerson":false}],)"
                    R"("sharpness":12.5,"brightness":0.5,"clippedHigh":0,"clippedLow":0})");
    auto back = read_shot_analysis(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(core::json::to_json(*back), text);

    // The first case leaves out eyeOpenness, quality, person and mainPerson and still loads, with
    // unknown keys passed over; a missing yaw or clippedLow is refused. 4294967296 is 2^32, one
    // more than a 32-bit unsigned width can hold.
    const std::pair<std::string, bool> cases[] = {
        {R"({"width":1,"height":2,"faces":[{"x":0,"y":0,"w":0,"h":0,"yaw":0,"sharpness":1,"extra":[]}],)"
         R"("sharpness":0,"brightness":0,"clippedHigh":0,"clippedLow":0,"more":{}})",
         true},
        {R"({"width":-1,"height":2,"faces":[],"sharpness":0,"brightness":0,"clippedHigh":0,"clippedLow":0})", false},
        {R"({"width":1.5,"height":2,"faces":[],"sharpness":0,"brightness":0,"clippedHigh":0,"clippedLow":0})", false},
        {R"({"width":4294967296,"height":2,"faces":[],"sharpness":0,"brightness":0,"clippedHigh":0,"clippedLow":0})",
         false},
        {R"({"width":1,"height":2,"faces":[],"sharpness":0,"brightness":0,"clippedHigh":0})", false},
        {R"({"width":1,"height":2,"faces":[{"x":0,"y":0,"w":0,"h":0,"sharpness":1}],"sharpness":0,)"
         R"("brightness":0,"clippedHigh":0,"clippedLow":0})",
         false},
        {R"({"width":1,"height":2,"faces":[{"x":0,"y":0,"w":0,"h":0,"yaw":0,"sharpness":1,"person":-2}],)"
         R"("sharpness":0,"brightness":0,"clippedHigh":0,"clippedLow":0})",
         false},
        {"{\"width\":1", false},
        {"", false},
    };
    for (const auto& [t, ok] : cases) EXPECT_EQ(read_shot_analysis(t).has_value(), ok) << t;
}

TEST(CullRecords, EmbeddingDifferences) {
    using V = std::optional<std::vector<float>>;
    // The difference is one minus the cosine of the angle: the same direction gives 0, a right
    // angle 1 and opposite directions 2.
    const V a = std::vector<float>{1, 0}, b = std::vector<float>{0, 1}, minus = std::vector<float>{-1, 0};
    EXPECT_EQ(embedding_difference(a, a), 0.0);
    EXPECT_EQ(embedding_difference(a, b), 1.0);
    EXPECT_EQ(embedding_difference(a, minus), 2.0);
    for (const V& bad : {V(), V(std::vector<float>{}), V(std::vector<float>{0, 0}), V(std::vector<float>{1, 2, 3})})
        EXPECT_FALSE(embedding_difference(a, bad));

    // 0.12345 rounds to the float nearest 0.123; halves of a thousandth go away from zero.
    const float c = std::cos(0.5f);
    // This is a unit vector half a radian from a: 1 - cos 0.5 is about 0.12242, times 1000 rounds
    // to 122, and the answer is 0.122 as a float.
    const V d = std::vector<float>{c, std::sqrt(1 - c * c)};
    // An absent embedding keeps its place as an empty answer, so position i of the result still
    // belongs to position i of the input.
    const auto diffs = recent_embedding_diffs({a, V(), b, d}, a);
    ASSERT_EQ(diffs.size(), 4u);
    EXPECT_EQ(diffs[0], 0.0f);
    EXPECT_FALSE(diffs[1]);
    EXPECT_EQ(diffs[2], 1.0f);
    EXPECT_EQ(diffs[3], static_cast<float>(std::round((1 - std::cos(0.5)) * 1000)) / 1000.0f);
    EXPECT_TRUE(recent_embedding_diffs({}, a).empty());
    EXPECT_EQ(recent_embedding_diffs(std::vector<V>(64, a), b).size(), 64u);
}

}  // namespace
}  // namespace lumra::analysis
