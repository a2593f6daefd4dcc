/*
 * Checks the way from a detected face to its embedding vector. Landmarks are put in template
 * order, fit_template finds the similarity that carries them onto fixed template points,
 * align_face samples a 112 x 112 crop through it, and embed_faces feeds such crops to a network
 * and returns one optional vector per face. The alignment steps are tested on computed points and
 * gradient photos, the embedding on small generated models. A last test compares two files of one
 * portrait with a real model if the environment names one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "analysis/faces/embed.h"
#include "face_fixtures.h"

using lumra::analysis::DetectedFace;
using lumra::analysis::FaceModel;
using lumra::analysis::FacePoint;
namespace faces = lumra::analysis::faces;
namespace img = lumra::core::image;
namespace test = lumra::test;

namespace {

// Target positions in pixels of the 112 x 112 crop, in the order eyes, nose, mouth corners, with
// the smaller x first in each pair.
constexpr FacePoint kTemplate[5] = {
    {38.2946, 51.6963}, {73.5318, 51.5014}, {56.0252, 71.7366}, {41.5493, 92.3655}, {70.7299, 92.2041}};

// A face whose landmarks (in template order: eyes, nose, mouth corners) are given in pixels
// of a w x h photo; stored in the detector's order (eyes, mouth corners, nose).
DetectedFace face_at(const std::array<FacePoint, 5>& px, double w, double h, double box_w = 0.5) {
    DetectedFace f;
    // Maps a template slot to its landmark index: the nose moves from 2 to 4 and the mouth corners
    // from 3 and 4 to 2 and 3.
    const int to_record[5] = {0, 1, 4, 2, 3};
    for (int k = 0; k < 5; ++k) f.landmarks[to_record[k]] = {px[k].x / w, px[k].y / h};
    f.w = box_w;
    f.h = box_w;
    f.score = 0.9f;
    return f;
}

// Scales first, then shifts: with (2, 100, 50) the first eye lands at (2 * 38.2946 + 100, 2 *
// 51.6963 + 50) = (176.5892, 153.3926).
std::array<FacePoint, 5> template_points(double scale = 1, double dx = 0, double dy = 0) {
    std::array<FacePoint, 5> p{};
    for (int k = 0; k < 5; ++k) p[k] = {kTemplate[k].x * scale + dx, kTemplate[k].y * scale + dy};
    return p;
}

// Pixel value = position: red = x, green = y, blue = 7.
img::Image gradient(std::uint32_t w, std::uint32_t h) {
    img::Image i{w, h, 3, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = i.pixels.data() + (std::size_t{y} * w + x) * 3;
            // Wraps to 0 at x = 256, so in wider photos a value no longer names a single column;
            // the tests that read exact positions use a photo 100 pixels wide.
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = 7;
        }
    return i;
}

std::array<int, 3> at(const faces::AlignedFace& f, int x, int y) {
    const auto* p = f.data() + (std::size_t(y) * 112 + std::size_t(x)) * 3;
    return {p[0], p[1], p[2]};
}

}  // namespace

TEST(FaceAlign, FitsTheTemplateBySimilarity) {
    struct Case {
        const char* what;
        std::array<FacePoint, 5> points;
        double a, b, tx, ty;
    };
    // The fit maps photo to template as x' = a*x - b*y + tx and y' = b*x + a*y + ty. With a = 0
    // and b = -1, the turned point (-Y, X) comes back to (X, Y).
    std::array<FacePoint, 5> quarter_turn{};  // the template turned 90 degrees about the origin
    for (int k = 0; k < 5; ++k) quarter_turn[k] = {-kTemplate[k].y, kTemplate[k].x};
    std::array<FacePoint, 5> one_point{};
    one_point.fill({10, 20});
    // In the second case 0.5 * (2X + 100) - 50 = X undoes the change. Coinciding points have no
    // spread to take a scale or angle from, so the fit keeps a = 1, b = 0 and only moves the point
    // to the template's mean, (56.02616, 71.90078).
    const Case cases[] = {
        {"template itself", template_points(), 1, 0, 0, 0},
        {"twice as large, shifted", template_points(2, 100, 50), 0.5, 0, -50, -25},
        {"quarter turn", quarter_turn, 0, -1, 0, 0},
        {"all points coincide", one_point, 1, 0, 56.02616 - 10, 71.90078 - 20},
    };
    for (const auto& c : cases) {
        const auto t = faces::fit_template(c.points);
        EXPECT_NEAR(t.a, c.a, 1e-4) << c.what;
        EXPECT_NEAR(t.b, c.b, 1e-4) << c.what;
        EXPECT_NEAR(t.tx, c.tx, 1e-3) << c.what;
        EXPECT_NEAR(t.ty, c.ty, 1e-3) << c.what;
    }
}

TEST(FaceAlign, OrdersEyesAndMouthCornersLeftToRight) {
    const auto usual = face_at(template_points(2, 30, 40), 400, 300);
    DetectedFace mirrored = usual;
    // Swaps the labels and leaves the positions alone, as if the detector had named left and right
    // the other way round.
    std::swap(mirrored.landmarks[0], mirrored.landmarks[1]);
    std::swap(mirrored.landmarks[2], mirrored.landmarks[3]);
    const auto a = faces::template_order(usual, 400, 300);
    const auto b = faces::template_order(mirrored, 400, 300);
    for (int k = 0; k < 5; ++k) {
        EXPECT_DOUBLE_EQ(a[k].x, b[k].x) << k;
        EXPECT_DOUBLE_EQ(a[k].y, b[k].y) << k;
    }
    // The smaller x comes first in each pair. Without that, swapped labels would ask for a mirror
    // image, which a turn, scale and shift cannot produce.
    EXPECT_LT(a[0].x, a[1].x);
    EXPECT_LT(a[3].x, a[4].x);
    const auto photo = gradient(400, 300);
    EXPECT_EQ(faces::align_face(photo, faces::fit_template(a)), faces::align_face(photo, faces::fit_template(b)));
}

TEST(FaceAlign, SamplesBilinearlyAndBlacksOutWhatFallsOutside) {
    const auto photo = gradient(100, 60);
    {
        // Identity: aligned (X, Y) is photo (X, Y) until the last column (99) and row (59),
        // which have no neighbour to mix with.
        const auto f = faces::align_face(photo, {1, 0, 0, 0});
        EXPECT_EQ(at(f, 0, 0), (std::array<int, 3>{0, 0, 7}));
        // The last position whose right and lower neighbours, column 99 and row 59, are both
        // inside the photo.
        EXPECT_EQ(at(f, 98, 58), (std::array<int, 3>{98, 58, 7}));
        EXPECT_EQ(at(f, 99, 10), (std::array<int, 3>{0, 0, 0}));
        EXPECT_EQ(at(f, 10, 59), (std::array<int, 3>{0, 0, 0}));
        EXPECT_EQ(at(f, 111, 111), (std::array<int, 3>{0, 0, 0}));
    }
    {
        // Shifted by half a pixel: x + 0.5 mixes two columns equally, rounding 10.5 to 11.
        const auto f = faces::align_face(photo, {1, 0, -0.5, 0});
        // The transform runs from photo to crop, so sampling uses its inverse: a shift of -0.5
        // means crop column 10 reads photo column 10.5.
        EXPECT_EQ(at(f, 10, 5), (std::array<int, 3>{11, 5, 7}));
    }
    {
        // Twice as large: aligned X maps to photo X / 2.
        const auto f = faces::align_face(photo, {2, 0, 0, 0});
        EXPECT_EQ(at(f, 40, 20), (std::array<int, 3>{20, 10, 7}));
        EXPECT_EQ(at(f, 41, 20), (std::array<int, 3>{21, 10, 7}));  // 20.5 rounds away from zero
    }
    // A photo too small to mix anything is all black.
    const auto tiny = faces::align_face(test::filled(1, 1, 200, 200, 200), {1, 0, 0, 0});
    EXPECT_EQ(std::count(tiny.begin(), tiny.end(), 0), std::ptrdiff_t(tiny.size()));
}

TEST(FaceEmbed, FeedsRedGreenBlueUnscaled) {
    auto net = test::load_generated("embed_mean.onnx", FaceModel::embedder);
    ASSERT_TRUE(net);
    // One colour all over, so the result does not depend on sampling. The crop covers 80 to 302
    // across and 60 to 282 down, inside the photo, so no black border changes the colours.
    const auto photo = test::filled(400, 400, 200, 100, 50);
    const DetectedFace face = face_at(template_points(2, 80, 60), 400, 400);
    const auto out = lumra::analysis::embed_faces(net.get(), photo, std::span(&face, 1), 400);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_TRUE(out[0].has_value());
    // The expected vector is (200, 100, 50, 255) over its length of about 342.8, roughly (0.583,
    // 0.292, 0.146, 0.744). Normalising hides a common factor, so the ratio to 255, which is no
    // colour of this photo, shows whether the colours went in unscaled.
    const double n = std::sqrt(200.0 * 200 + 100 * 100 + 50 * 50 + 255 * 255);
    const std::vector<double> expect = {200 / n, 100 / n, 50 / n, 255 / n};
    ASSERT_EQ(out[0]->size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR((*out[0])[k], expect[k], 1e-5) << k;
}

TEST(FaceEmbed, SmallFacesAndUnusableNetworksGiveNoVector) {
    auto mean = test::load_generated("embed_mean.onnx", FaceModel::embedder);
    auto zero = test::load_generated("embed_zero.onnx", FaceModel::embedder);
    auto integer = test::load_generated("embed_int.onnx", FaceModel::embedder);
    ASSERT_TRUE(mean && zero && integer);
    const auto photo = test::filled(1600, 1000, 90, 90, 90);
    const auto pts = template_points(1, 700, 400);
    // The widths are fractions of 1600 pixels: 0.02 gives 32, which is too small, and 0.025 gives
    // 40, which is enough. The landmarks are the same in all three, so only the width decides.
    const DetectedFace faces_in[] = {face_at(pts, 1600, 1000, 0.02), face_at(pts, 1600, 1000, 0.025),
                                     face_at(pts, 1600, 1000, NAN)};
    const auto by_mean = lumra::analysis::embed_faces(mean.get(), photo, faces_in, 1600);
    // A refused face leaves an empty slot instead of being removed, so results can be matched to
    // faces by index.
    ASSERT_EQ(by_mean.size(), 3u);
    EXPECT_FALSE(by_mean[0].has_value());  // 32 pixels wide
    EXPECT_TRUE(by_mean[1].has_value());   // 40 pixels wide
    EXPECT_FALSE(by_mean[2].has_value());
    // The cast gives the null pointer the same type as the other two, as a braced list needs. The
    // 40-pixel face is in the input too, so its empty slot here is due to the network, not to its
    // size.
    for (const auto* net : {zero.get(), integer.get(), static_cast<const lumra::analysis::FaceNet*>(nullptr)}) {
        const auto out = lumra::analysis::embed_faces(net, photo, faces_in, 1600);
        ASSERT_EQ(out.size(), 3u);
        for (const auto& e : out) EXPECT_FALSE(e.has_value());
    }
    EXPECT_TRUE(lumra::analysis::embed_faces(mean.get(), photo, {}, 1600).empty());
}

// The real embedder, when a copy is at hand: the same person in the upright and the turned
// file of one portrait must come out as the same person.
TEST(FaceEmbedReal, SameFaceInTwoFilesIsSimilar) {
    const char* path = std::getenv("LUMRA_SFACE_MODEL");
    // Unset and empty are treated alike, and the test is skipped, not failed, so a machine without
    // the model can still run the suite.
    if (path == nullptr || *path == 0) GTEST_SKIP() << "LUMRA_SFACE_MODEL names no embedding model";
    auto embedder = lumra::analysis::load_face_net(path, FaceModel::embedder);
    ASSERT_TRUE(embedder.has_value()) << embedder.error();
    auto detector = test::corpus_detector();
    ASSERT_TRUE(detector);
    std::vector<lumra::analysis::FaceEmbedding> firsts;
    for (const char* f : {"curie_portrait.jpg", "curie_portrait_orientation6.jpg"}) {
        auto photo = img::decode_file(test::kTestdata / "faces" / f, {.apply_orientation = true});
        ASSERT_TRUE(photo.has_value());
        const auto found = lumra::analysis::detect_faces(*detector, *photo);
        ASSERT_FALSE(found.empty()) << f;
        const auto e = lumra::analysis::embed_faces(embedder->get(), *photo, found, photo->width);
        // There is one slot per detection, so e[0] exists once found is known not to be empty.
        ASSERT_TRUE(e[0].has_value()) << f;
        double len = 0;
        for (float v : *e[0]) len += double(v) * v;
        // Unit length is what lets the plain dot product below stand for the cosine of the angle
        // between the two vectors.
        EXPECT_NEAR(len, 1.0, 1e-4);
        firsts.push_back(*e[0]);
    }
    ASSERT_EQ(firsts[0].size(), firsts[1].size());
    double sim = 0;
    for (std::size_t k = 0; k < firsts[0].size(); ++k) sim += double(firsts[0][k]) * firsts[1][k];
    EXPECT_GE(sim, 0.55);
}
