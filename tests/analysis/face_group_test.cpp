#include <gtest/gtest.h>

#include <cmath>

#include "analysis/faces.h"

using lumra::analysis::FaceSample;
using lumra::analysis::group_faces;

namespace {

using Vec = std::vector<float>;

// A face alone-sized at a far corner: centrality 0, so its salience is 0.4 x its side.
FaceSample corner(const Vec& e, std::uint32_t photo, double side) {
    return {e, photo, 0, 1 - side, side, side};
}

Vec unit2(float cos) { return {cos, std::sqrt(1 - cos * cos), 0}; }

}  // namespace

TEST(FaceGroup, NoSamplesNoPersons) {
    const auto g = group_faces({});
    EXPECT_TRUE(g.persons.empty());
    EXPECT_EQ(g.mainCount, 0);
}

TEST(FaceGroup, SimilarityOfFiftyFiveHundredthsJoins) {
    const Vec a = {1, 0, 0};
    struct Case {
        float cos;
        bool joins;
    } cases[] = {{0.55f, true}, {0.5499f, false}, {0.9f, true}, {-1.0f, false}};
    for (const auto& c : cases) {
        const Vec b = unit2(c.cos);
        const FaceSample s[] = {corner(a, 0, 0.1), corner(b, 1, 0.1)};
        const auto g = group_faces(s);
        EXPECT_EQ(g.persons[0] == g.persons[1], c.joins) << c.cos;
    }
    const Vec nan = {NAN, 0, 0};
    const FaceSample s[] = {corner(a, 0, 0.1), corner(nan, 1, 0.1)};
    EXPECT_NE(group_faces(s).persons[0], group_faces(s).persons[1]);
}

TEST(FaceGroup, EqualSimilaritiesGoToTheLaterPerson) {
    const Vec a = {1, 0, 0}, b = {0, 1, 0}, both = {0.70710678f, 0.70710678f, 0};
    // Equal saliences: taken in input order, so a and b found persons first.
    const FaceSample s[] = {corner(a, 0, 0.1), corner(b, 1, 0.1), corner(both, 2, 0.1)};
    const auto g = group_faces(s);
    EXPECT_NE(g.persons[0], g.persons[1]);
    EXPECT_EQ(g.persons[2], g.persons[1]);
    EXPECT_EQ(g.persons[1], 0u);  // two faces outweigh one
}

TEST(FaceGroup, RanksAndMainPersonsFollowSummedSalience) {
    const Vec a = {1, 0, 0}, b = {0, 1, 0};
    struct Case {
        const char* what;
        std::vector<FaceSample> samples;
        std::vector<std::uint32_t> persons;
        int main;
    };
    const Case cases[] = {
        {"one face", {corner(a, 0, 0.1)}, {0}, 1},
        {"second at exactly half the weight", {corner(a, 0, 0.0625), corner(b, 1, 0.03125)}, {0, 1}, 2},
        {"second just under half", {corner(a, 0, 0.0625), {b, 1, 0, 1 - 0.03125, 0.03125, 0.0312}}, {0, 1}, 1},
        {"later person outweighs", {corner(b, 0, 0.03125), corner(a, 1, 0.0625)}, {1, 0}, 2},
        {"three faces of one against one", {corner(a, 0, 0.1), corner(a, 1, 0.1), corner(a, 2, 0.1), corner(b, 3, 0.1)},
         {0, 0, 0, 1}, 1},
        // Photo 0 holds a large face of b and a smaller one of a (size factor 0.4, then both
        // divided by the square root of 2); a's two lone faces still outweigh b.
        {"size factor and crowding",
         {corner(b, 0, 0.2), corner(a, 0, 0.19), corner(a, 1, 0.1), corner(a, 2, 0.1)},
         {1, 0, 0, 0}, 2},
    };
    for (const auto& c : cases) {
        const auto g = group_faces(c.samples);
        EXPECT_EQ(g.persons, c.persons) << c.what;
        EXPECT_EQ(g.mainCount, c.main) << c.what;
    }
}

TEST(FaceGroup, CentralLargestFaceLeadsAndStrayPhotoIndicesAreHarmless) {
    const Vec a = {1, 0, 0}, b = {0, 1, 0};
    // b's face sits at the photo's focal point (0.5, 0.45) and is the same size as a's corner
    // face: full centrality makes it the main person. The photo index is huge on purpose.
    const FaceSample s[] = {corner(a, 0, 0.1), {b, 4000000000u, 0.45, 0.4, 0.1, 0.1}};
    const auto g = group_faces(s);
    EXPECT_EQ(g.persons, (std::vector<std::uint32_t>{1, 0}));
    EXPECT_EQ(g.mainCount, 1);  // 0.04 against 0.1: below half
}

TEST(FaceGroup, ACoupleAcrossTwoPhotosMakesTwoPersons) {
    // Within-person similarity 0.9, between persons 0.2.
    const Vec p1 = {1, 0, 0}, p1b = {0.9f, std::sqrt(1 - 0.81f), 0};
    const Vec p2 = {0.2f, std::sqrt(1 - 0.04f), 0};
    const float c = 0.9f;
    // p2's second face: similarity 0.9 to p2 and low to p1.
    const Vec p2b = {0.2f * c - std::sqrt(1 - 0.04f) * std::sqrt(1 - c * c), std::sqrt(1 - 0.04f) * c + 0.2f * std::sqrt(1 - c * c), 0};
    const FaceSample s[] = {{p1, 0, 0.2, 0.3, 0.2, 0.2}, {p2, 0, 0.6, 0.3, 0.2, 0.2},
                            {p1b, 1, 0.2, 0.3, 0.2, 0.2}, {p2b, 1, 0.6, 0.3, 0.2, 0.2}};
    const auto g = group_faces(s);
    EXPECT_EQ(g.persons[0], g.persons[2]);
    EXPECT_EQ(g.persons[1], g.persons[3]);
    EXPECT_NE(g.persons[0], g.persons[1]);
    EXPECT_EQ(g.mainCount, 2);
}
