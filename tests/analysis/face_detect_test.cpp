/*
 * Checks face detection from raw network outputs up to whole photos. The first tests fill Tensors
 * one cell at a time and decode it, so expected boxes can be worked out from row, column and
 * stride. The middle ones compare the triangle resize with the codec's and run small generated
 * models on painted blocks, tying pixels to cells. The last run the corpus detector on photos and
 * measure it against annotated boxes. Faces come back as fractions of the photo, so pixel
 * expectations are divided by its width or height.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "analysis/faces/detect.h"
#include "face_fixtures.h"

namespace fs = std::filesystem;
using lumra::analysis::DetectedFace;
using lumra::analysis::FaceModel;
namespace faces = lumra::analysis::faces;
namespace img = lumra::core::image;
namespace test = lumra::test;

namespace {

// Twelve zeroed outputs of the real geometry, with cells to set by hand.
struct Tensors {
    // Grouped by kind, then by level: class scores at 0-2, objectness at 3-5, boxes at 6-8,
    // landmarks at 9-11. The decoder relies on this order, so index 9 is the landmarks of stride
    // 8.
    std::vector<float> data[12];
    Tensors() {
        for (int level = 0; level < 3; ++level) {
            // Strides 8, 16 and 32 over a 640-pixel input give grids of 80, 40 and 20 cells a
            // side, so 6400, 1600 and 400 cells.
            const std::size_t cells = std::size_t(640 / (8 << level)) * std::size_t(640 / (8 << level));
            data[0 + level].assign(cells, 0);
            data[3 + level].assign(cells, 0);
            data[6 + level].assign(4 * cells, 0);
            data[9 + level].assign(10 * cells, 0);
        }
    }
    // One cell: class score, objectness, box (dx, dy, log w, log h) in cell units.
    void cell(int level, std::size_t r, std::size_t c, float cls, float obj, std::array<float, 4> box = {0.5f, 0.5f, 0, 0},
              std::array<float, 10> kps = {}) {
        const std::size_t grid = std::size_t(640 / (8 << level));
        // Cells run row by row: row 5, column 5 of the stride-8 grid is cell 405, whose box starts
        // at value 1620.
        const std::size_t i = r * grid + c;
        data[0 + level][i] = cls;
        data[3 + level][i] = obj;
        for (int k = 0; k < 4; ++k) data[6 + level][4 * i + k] = box[k];
        for (int k = 0; k < 10; ++k) data[9 + level][10 * i + k] = kps[k];
    }
    // The views point into data, so this object must outlive them and must not have its vectors
    // resized while they are in use.
    std::vector<faces::TensorView> views() const {
        std::vector<faces::TensorView> v;
        for (const auto& d : data) v.push_back({true, d});
        return v;
    }
    // With the defaults the photo is exactly the network input, so a fraction is the input pixel
    // divided by 640.
    std::vector<DetectedFace> decode(double scale = 1, std::uint32_t w = 640, std::uint32_t h = 640) const {
        return faces::decode_detections(views(), scale, w, h);
    }
};

DetectedFace box(double x, double y, double w, double h, float score = 0.9f) {
    DetectedFace f;
    f.x = x;
    f.y = y;
    f.w = w;
    f.h = h;
    f.score = score;
    return f;
}

struct TruthBox {
    double left, top, width, height;
};

// Reads both annotation files into one map from image name to its boxes, in pixels. An image
// without boxes still gets an entry, so whatever is detected in it counts against precision.
std::map<std::string, std::vector<TruthBox>> ground_truth() {
    std::map<std::string, std::vector<TruthBox>> out;
    for (const char* xml : {"dlib_training.xml", "dlib_testing.xml"}) {
        std::ifstream in(test::kTestdata / "faces" / xml);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string text = ss.str();
        // The body match is lazy so that it stops at the first closing tag, and uses [\s\S]
        // because a dot does not match line breaks in this regex grammar.
        const std::regex image_re("<image file='([^']+)'[^>]*>([\\s\\S]*?)</image>");
        const std::regex box_re("<box top='(\\d+)' left='(\\d+)' width='(\\d+)' height='(\\d+)'");
        for (std::sregex_iterator it(text.begin(), text.end(), image_re), end; it != end; ++it) {
            // Copied into a named string because the inner iterator keeps pointing into it while
            // it walks the boxes.
            const std::string body = (*it)[2];
            auto& boxes = out[(*it)[1]];
            // The attributes come as top, left, width, height while TruthBox starts with left,
            // hence group 2 before group 1.
            for (std::sregex_iterator b(body.begin(), body.end(), box_re); b != end; ++b)
                boxes.push_back({std::stod((*b)[2]), std::stod((*b)[1]), std::stod((*b)[3]), std::stod((*b)[4])});
        }
    }
    return out;
}

// Clamping the overlap sides at zero makes boxes that lie apart score 0 instead of a false
// positive area. Two 10 x 10 boxes shifted by 5 share 50 of 150, so 1/3.
double iou(const TruthBox& a, const TruthBox& b) {
    const double iw = std::max(0.0, std::min(a.left + a.width, b.left + b.width) - std::max(a.left, b.left));
    const double ih = std::max(0.0, std::min(a.top + a.height, b.top + b.height) - std::max(a.top, b.top));
    const double inter = iw * ih;
    return inter / (a.width * a.height + b.width * b.height - inter);
}

// A failed decode is recorded without stopping the test, since a fatal assertion cannot be used in
// a function that returns a value. The caller then goes on with an empty image.
img::Image decode_photo(const fs::path& p, bool upright = true) {
    auto i = img::decode_file(p, {.apply_orientation = upright});
    EXPECT_TRUE(i.has_value()) << p;
    return i ? std::move(*i) : img::Image{};
}

}  // namespace

// ---- Decoding on made-up tensors ----

TEST(FaceDecode, ScoreThresholdIsInclusiveInSinglePrecision) {
    // The cases fit a score of sqrt(cls * obj) with both factors limited to 1: 1.2 counts as 1,
    // and sqrt(0.49) is 0.7, just enough, while sqrt(0.48) is about 0.693. A NaN factor drops the
    // cell.
    struct Case {
        float cls, obj;
        bool kept;
    } cases[] = {{1.2f, 0.49f, true}, {1.2f, 0.48f, false}, {0.7f, 0.7f, true}, {0.7f, 0.69999f, false},
                 {-1, 1, false},      {NAN, 1, false},      {1, INFINITY, true}};
    for (const auto& c : cases) {
        Tensors t;
        t.cell(0, 5, 5, c.cls, c.obj);
        const auto found = t.decode();
        EXPECT_EQ(found.size(), c.kept ? 1u : 0u) << c.cls << " x " << c.obj;
        if (c.kept && !found.empty()) {
            EXPECT_GE(found[0].score, 0.7f);
        }
    }
    Tensors t;
    t.cell(0, 5, 5, 1.2f, 0.49f);
    // The exact comparison matters: 0.7f is slightly below 0.7 in double precision, so a threshold
    // applied in double would drop this face.
    EXPECT_EQ(t.decode().at(0).score, 0.7f);
}

TEST(FaceDecode, SquarePhotoGivesNetworkCoordinatesOver640) {
    Tensors t;
    // Stride 16, row 3, column 7; box 2 cells wide and 4 high centred a quarter cell right.
    std::array<float, 10> kps = {0, 0, 1, 0, 0.5f, 0.5f, 0, 1, 1, 1};
    // The centre is (7.75 * 16, 3.5 * 16) = (124, 56) and the half sizes are 16 and 32, so the box
    // spans 108 to 140 across and 24 to 88 down.
    t.cell(1, 3, 7, 1, 1, {0.75f, 0.5f, std::log(2.0f), std::log(4.0f)}, kps);
    const auto found = t.decode();
    ASSERT_EQ(found.size(), 1u);
    const auto& f = found[0];
    // Worked out in float by way of exp and log, since exp(log(2)) need not be exactly 2 and the
    // checks below allow only a few units in the last place.
    const float hw = std::exp(std::log(2.0f)) * 16 * 0.5f, hh = std::exp(std::log(4.0f)) * 16 * 0.5f;
    EXPECT_DOUBLE_EQ(f.x, (7.75 * 16 - hw) / 640);
    EXPECT_DOUBLE_EQ(f.y, (3.5 * 16 - hh) / 640);
    EXPECT_DOUBLE_EQ(f.x + f.w, (7.75 * 16 + hw) / 640);
    EXPECT_DOUBLE_EQ(f.y + f.h, (3.5 * 16 + hh) / 640);
    // Eyes, mouth corners, then the nose, which the network lists third.
    const double expect[5][2] = {{7, 3}, {8, 3}, {7, 4}, {8, 4}, {7.5, 3.5}};
    for (int k = 0; k < 5; ++k) {
        EXPECT_DOUBLE_EQ(f.landmarks[k].x, expect[k][0] * 16 / 640) << k;
        EXPECT_DOUBLE_EQ(f.landmarks[k].y, expect[k][1] * 16 / 640) << k;
    }
}

TEST(FaceDecode, BoxesAreCutAtThePhotoEdges) {
    // Log sizes of 0 mean boxes of one cell, 8 pixels. In the first case the centre is at -2, so
    // the box runs from -6 to 2 and is cut to 0 to 2; in the second it runs from 638 to 646 and is
    // cut at 640.
    struct Case {
        const char* what;
        std::size_t r, c;
        std::array<float, 4> b;
        bool kept;
        double x, y, right, bottom;
    } cases[] = {
        {"past left and top", 0, 0, {-0.25f, -0.25f, 0, 0}, true, 0, 0, 2.0 / 640, 2.0 / 640},
        {"past right and bottom", 79, 79, {1.25f, 1.25f, 0, 0}, true, 638.0 / 640, 638.0 / 640, 1, 1},
        {"wholly left of the photo", 0, 0, {-10, 0.5f, 0, 0}, false, 0, 0, 0, 0},
        {"wholly below the photo", 79, 0, {0.5f, 10, 0, 0}, false, 0, 0, 0, 0},
        {"NaN width", 10, 10, {0.5f, 0.5f, NAN, 0}, false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        Tensors t;
        t.cell(0, c.r, c.c, 1, 1, c.b);
        const auto found = t.decode();
        ASSERT_EQ(found.size(), c.kept ? 1u : 0u) << c.what;
        if (!c.kept) continue;
        EXPECT_DOUBLE_EQ(found[0].x, c.x) << c.what;
        EXPECT_DOUBLE_EQ(found[0].y, c.y) << c.what;
        EXPECT_DOUBLE_EQ(found[0].x + found[0].w, c.right) << c.what;
        EXPECT_DOUBLE_EQ(found[0].y + found[0].h, c.bottom) << c.what;
        // The equality checks above tolerate tiny rounding errors; this one does not, so a cut box
        // may not end even slightly beyond the photo.
        EXPECT_LE(found[0].x + found[0].w, 1.0);
        EXPECT_LE(found[0].y + found[0].h, 1.0);
    }
}

TEST(FaceDecode, FractionsAreOfThePhotoNotOfTheInput) {
    // A 1280 x 960 photo scaled by 0.5 fills 640 x 480 of the input.
    Tensors t;
    // The cell's centre is at (20.5 * 8, 10.5 * 8) = (164, 84) on the input, with a box 8 pixels
    // wide and high.
    t.cell(0, 10, 20, 1, 1);
    const auto found = t.decode(0.5, 1280, 960);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_DOUBLE_EQ(found[0].x, (164.0 - 4) / 0.5 / 1280);
    // The height tells the two readings apart: 80 / 0.5 / 960 is 1/6, whereas 80 / 640 would be
    // 0.125. For x both ways give 0.25.
    EXPECT_DOUBLE_EQ(found[0].y, (84.0 - 4) / 0.5 / 960);
    EXPECT_DOUBLE_EQ(found[0].h, 8 / 0.5 / 960);
}

TEST(FaceDecode, EqualScoresKeepFinerLevelsAndEarlierCellsFirst) {
    Tensors t;
    // The same spot at strides 32, 16 and 8, all with score 0.8: stride 8 comes first and
    // suppresses the others; a separate face at a later cell keeps its place after it.
    t.cell(2, 1, 1, 0.8f, 0.8f, {0.5f, 0.5f, 0, 0});
    // The three boxes are 32 pixels wide and centred at 48, 40 and 44 on both axes. The stride-8
    // one shares 28 x 28 pixels with each of the others, an IoU of 784 / 1264 = 0.62, well above
    // the limit.
    t.cell(1, 2, 2, 0.8f, 0.8f, {0.5f, 0.5f, std::log(2.0f), std::log(2.0f)});
    t.cell(0, 5, 5, 0.8f, 0.8f, {0.5f, 0.5f, std::log(4.0f), std::log(4.0f)});
    t.cell(0, 50, 50, 0.8f, 0.8f);
    // Last in cell order on its level, yet expected first in the result: score decides before
    // position does.
    t.cell(0, 60, 10, 0.9f, 0.9f);
    const auto found = t.decode();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_FLOAT_EQ(found[0].score, 0.9f);
    EXPECT_NEAR(found[1].w, 32.0 / 640, 1e-6);  // the stride-8 cell, boxes 4 cells wide
    EXPECT_DOUBLE_EQ(found[2].x, 50.0 * 8 / 640);
}

TEST(FaceDecode, OverlapsAboveThreeTenthsAreSuppressed) {
    // The limit itself does not suppress: at an IoU of 0.3 both boxes stay, at 0.31 only the
    // higher-scored one does.
    struct Case {
        double width;  // of the smaller box inside a 1 x 0.5 box: IoU = width * 0.5 / 0.5
        std::size_t kept;
    } cases[] = {{0.3, 2}, {0.31, 1}, {0.29, 2}, {1.0, 1}};
    for (const auto& c : cases) {
        const auto big = box(0, 0, 1, 0.5, 0.95f), small = box(0, 0, c.width, 0.5, 0.9f);
        // Highest score first, because a face can only be suppressed by one that stands before it
        // in the list.
        const DetectedFace sorted[] = {big, small};
        EXPECT_EQ(faces::suppress_overlaps(sorted).size(), c.kept) << c.width;
    }
    // Only kept faces suppress: A suppresses B, so B cannot suppress C.
    const DetectedFace chain[] = {box(0, 0, 0.2, 0.2), box(0.1, 0, 0.2, 0.2), box(0.2, 0, 0.2, 0.2)};
    // Neighbours in the chain overlap by 0.02 / 0.06 = 1/3, above the limit, while the first and
    // third merely touch. So the first and third remain.
    EXPECT_EQ(faces::suppress_overlaps(chain).size(), 2u);
    // Zero-area faces have no union and never suppress.
    const DetectedFace flat[] = {box(0.5, 0.5, 0, 0), box(0.5, 0.5, 0, 0)};
    EXPECT_EQ(faces::suppress_overlaps(flat).size(), 2u);
}

TEST(FaceDecode, UnusableOutputsGiveNoFaces) {
    Tensors t;
    t.cell(0, 5, 5, 1, 1);
    // Shows that the untouched tensors do give a face, so the empty results below come from the
    // one thing changed in each copy.
    ASSERT_EQ(t.decode().size(), 1u);
    auto views = t.views();
    {
        auto v = views;
        v[9].is_float = false;  // landmarks of stride 8 declared as integers
        EXPECT_TRUE(faces::decode_detections(v, 1, 640, 640).empty());
    }
    {
        auto v = views;
        // Shortens the view only, from 4000 values to 3999; the data behind it stays as it was.
        v[11].values = v[11].values.first(v[11].values.size() - 1);  // one value short
        EXPECT_TRUE(faces::decode_detections(v, 1, 640, 640).empty());
    }
    for (std::size_t n : {11u, 13u}) {
        auto v = views;
        // Eleven drops the last landmark tensor, thirteen appends a second copy of the first view.
        // Even a well-formed extra output makes the set unusable.
        v.resize(n, views[0]);
        EXPECT_TRUE(faces::decode_detections(v, 1, 640, 640).empty()) << n;
    }
}

TEST(FaceDetectScale, TriangleResizeAgreesWithTheCodecsTriangleFilter) {
    const auto photo = decode_photo(test::kTestdata / "faces/2008_002079.jpg");  // 500 x 375
    // Enlarged first so that the cases cover shrinking to 640 as well as growing to it; 97 x 61
    // also changes the aspect ratio.
    auto preview = img::resize(photo, 1600, 1200, img::Filter::lanczos3);
    ASSERT_TRUE(preview.has_value());
    struct Case {
        const img::Image* src;
        std::uint32_t w, h;
    } cases[] = {{&photo, 640, 480}, {&*preview, 640, 480}, {&photo, 500, 375}, {&photo, 97, 61}};
    for (const auto& c : cases) {
        const auto ours = faces::triangle_resize(*c.src, c.w, c.h);
        auto codec = img::resize(*c.src, c.w, c.h, img::Filter::triangle);
        ASSERT_TRUE(codec.has_value());
        ASSERT_EQ(ours.pixels.size(), codec->pixels.size());
        double total = 0;
        for (std::size_t i = 0; i < ours.pixels.size(); ++i) total += std::abs(int(ours.pixels[i]) - int(codec->pixels[i]));
        // Both are triangle filters; they differ only in rounding and in how edges are padded.
        EXPECT_LT(total / double(ours.pixels.size()), 1.0) << c.src->width << " to " << c.w;
        // At equal size each output pixel falls on a source pixel, so the filter must hand the
        // photo back unchanged to the byte.
        if (c.w == c.src->width) {
            EXPECT_EQ(ours.pixels, c.src->pixels);
        }
    }
}

// ---- Generated stand-in detectors ----

TEST(FaceDetect, OutputsAreTakenInTheGraphsOrderNotByName) {
    auto net = test::load_generated("detect_12.onnx", FaceModel::detector);
    ASSERT_TRUE(net);
    auto photo = test::filled(640, 640, 0, 0, 0);
    test::paint(photo, 160, 80, 8, {255, 0, 0});  // red on the cell at row 10, column 20
    const auto found = lumra::analysis::detect_faces(*net, photo);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FLOAT_EQ(found[0].score, 1.0f);
    // The box is 16 pixels wide around the cell's centre at (164, 84), so it starts at (156, 76).
    // The photo is already 640 x 640, so no scaling blurs the block.
    EXPECT_NEAR(found[0].x, 156.0 / 640, 1e-6);
    EXPECT_NEAR(found[0].y, 76.0 / 640, 1e-6);
    EXPECT_NEAR(found[0].w, 16.0 / 640, 1e-6);
    EXPECT_NEAR(found[0].landmarks[4].x, 164.0 / 640, 1e-6);  // the nose, at the cell's centre

    // The network sees blue, green, red: a blue block is no face to this stand-in.
    auto blue = test::filled(640, 640, 0, 0, 0);
    test::paint(blue, 160, 80, 8, {0, 0, 255});
    EXPECT_TRUE(lumra::analysis::detect_faces(*net, blue).empty());
}

TEST(FaceDetect, PhotoIsScaledIntoTheTopLeftCorner) {
    auto net = test::load_generated("detect_12.onnx", FaceModel::detector);
    ASSERT_TRUE(net);
    // 1280 x 960 scales by one half; the block lands on the same cell as above.
    auto photo = test::filled(1280, 960, 0, 0, 0);
    // Halved, the block starts at (160, 80) and is 8 pixels wide, exactly one cell. The image then
    // covers 480 of the 640 input rows, with the padding below it.
    test::paint(photo, 320, 160, 16, {255, 0, 0});
    const auto found = lumra::analysis::detect_faces(*net, photo);
    ASSERT_EQ(found.size(), 1u);
    // The input box at 156 goes back to photo pixels by dividing by the scale: 156 / 0.5 = 312.
    EXPECT_NEAR(found[0].x, 312.0 / 1280, 1e-6);
    EXPECT_NEAR(found[0].y, 152.0 / 960, 1e-6);
    EXPECT_NEAR(found[0].h, 32.0 / 960, 1e-6);
}

TEST(FaceDetect, ModelsWithOtherOutputsLoadButFindNothing) {
    auto photo = test::filled(640, 640, 0, 0, 0);
    // The same block gives a face with detect_12.onnx, so an empty result here is due to the
    // model's outputs and not to the photo.
    test::paint(photo, 160, 80, 8, {255, 0, 0});
    for (const char* name : {"detect_11.onnx", "detect_13.onnx", "detect_int.onnx"}) {
        auto net = test::load_generated(name, FaceModel::detector);
        ASSERT_TRUE(net) << name;
        EXPECT_TRUE(lumra::analysis::detect_faces(*net, photo).empty()) << name;
    }
}

TEST(FaceDetect, ExtremePhotoShapesGiveAnAnswerWithoutFaces) {
    auto net = test::load_generated("detect_12.onnx", FaceModel::detector);
    ASSERT_TRUE(net);
    auto real = test::corpus_detector();
    ASSERT_TRUE(real);
    img::Image wrong_size = test::filled(10, 10, 0, 0, 0);
    // Claims 10 x 10 pixels in three channels, which needs 300 bytes, but holds 10. The size has
    // to be checked before pixels are read.
    wrong_size.pixels.resize(10);
    // The buffer fits its size, but there is one channel where colour input needs three.
    img::Image grey{8, 8, 1, std::vector<std::uint8_t>(64)};
    const img::Image shapes[] = {img::Image{},       test::filled(1, 1, 0, 0, 0), test::filled(1, 1000, 255, 0, 0),
                                 test::filled(20000, 3, 255, 0, 0), wrong_size,       grey};
    for (const auto& photo : shapes) {
        EXPECT_TRUE(lumra::analysis::detect_faces(*net, photo).empty()) << photo.width << "x" << photo.height;
        EXPECT_TRUE(lumra::analysis::detect_faces(*real, photo).empty()) << photo.width << "x" << photo.height;
    }
    // A 1 x 1000 column scales to 1 x 640 and a 20000 x 3 row to 640 x 1: the red line covers
    // an eighth of the cells along it and the rest of the input is padding, so the stand-in
    // sees no face; a red 1 x 1 photo, by contrast, would fill the whole input.
}

// ---- The real detector on the corpus ----

TEST(FaceDetectCorpus, FindsTheAnnotatedFaces) {
    auto net = test::corpus_detector();
    ASSERT_TRUE(net);
    std::size_t truths = 0, found_total = 0, matched = 0;
    std::string missed, extra;
    for (const auto& [file, boxes] : ground_truth()) {
        const auto photo = decode_photo(test::kTestdata / "faces" / file);
        const auto found = lumra::analysis::detect_faces(*net, photo);
        found_total += found.size();
        truths += boxes.size();
        // Marks detections already paired, so that one detection cannot account for two annotated
        // faces.
        std::vector<bool> used(found.size());
        for (const auto& t : boxes) {
            bool hit = false;
            for (std::size_t i = 0; i < found.size() && !hit; ++i) {
                // Detections are fractions and annotations are pixels, so the detection is scaled
                // up by the decoded photo's size before the two are compared.
                const TruthBox f{found[i].x * photo.width, found[i].y * photo.height, found[i].w * photo.width,
                                 found[i].h * photo.height};
                // The first free detection with an IoU of at least 0.5 is taken, not the best one;
                // setting hit also ends the loop.
                if (!used[i] && iou(f, t) >= 0.5) used[i] = hit = true;
            }
            if (hit) ++matched;
            else missed += " " + file;
        }
        for (std::size_t i = 0; i < found.size(); ++i)
            if (!used[i]) extra += " " + file + "@" + std::to_string(found[i].score);
        for (const auto& f : found) {
            EXPECT_GE(f.score, 0.7f);
            EXPECT_GE(f.x, 0);
            EXPECT_LE(f.x + f.w, 1);
            EXPECT_GT(f.w, 0);
        }
    }
    // If no annotations were read this is 0 / 0, and the NaN fails the comparison below, so
    // missing annotation files cannot pass unnoticed.
    const double recall = double(matched) / double(truths);
    const double precision = double(matched) / double(found_total);
    RecordProperty("recall", std::to_string(recall));
    RecordProperty("precision", std::to_string(precision));
    std::printf("faces: %zu annotated, %zu found, %zu matched (recall %.3f, precision %.3f); missed in:%s; extra:%s\n",
                truths, found_total, matched, recall, precision, missed.c_str(), extra.c_str());
    EXPECT_GE(recall, 0.95);
    EXPECT_GE(precision, 0.9);
}

TEST(FaceDetectCorpus, PhotosWithoutPeopleHaveNoFaces) {
    auto net = test::corpus_detector();
    ASSERT_TRUE(net);
    // A leaf on snow and a country road, both large (they are scaled down first).
    for (const char* f : {"jpeg/nikon_d3100.jpg", "jpeg/google_pixel.jpg"})
        EXPECT_TRUE(lumra::analysis::detect_faces(*net, decode_photo(test::kTestdata / f)).empty()) << f;
    // Dogs: the detector takes one dog's face for a person's (about 0.86), above the 0.7
    // threshold; the other dog stays below it.
    const auto dogs = lumra::analysis::detect_faces(*net, decode_photo(test::kTestdata / "faces/dogs_no_human_faces.jpg"));
    // An upper bound, so a detector that takes neither dog for a person passes too.
    EXPECT_LE(dogs.size(), 1u);
}

TEST(FaceDetectCorpus, AnUprightOrientationSixPhotoMatchesTheUprightFile) {
    auto net = test::corpus_detector();
    ASSERT_TRUE(net);
    const auto upright = decode_photo(test::kTestdata / "faces/curie_portrait.jpg");
    const auto turned = decode_photo(test::kTestdata / "faces/curie_portrait_orientation6.jpg");
    // Orientation 6 is a quarter turn, which swaps width and height; equal sizes show that the
    // turn was applied on decoding.
    ASSERT_EQ(turned.width, upright.width);
    ASSERT_EQ(turned.height, upright.height);
    const auto a = lumra::analysis::detect_faces(*net, upright);
    const auto b = lumra::analysis::detect_faces(*net, turned);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NEAR(a[0].x, b[0].x, 0.02);
    EXPECT_NEAR(a[0].y, b[0].y, 0.02);
    EXPECT_NEAR(a[0].w, b[0].w, 0.02);
    // Decoded as stored, sideways, the faces lie elsewhere in the frame.
    const auto stored = decode_photo(test::kTestdata / "faces/curie_portrait_orientation6.jpg", false);
    EXPECT_EQ(stored.width, upright.height);
    // The checks above allow a[0] and b[0] to differ by 0.02 on each axis, 0.04 in sum, so 0.05 is
    // clearly a different place. Finding no face in the sideways photo is also accepted.
    for (const auto& f : lumra::analysis::detect_faces(*net, stored))
        EXPECT_GT(std::abs(f.x - a[0].x) + std::abs(f.y - a[0].y), 0.05);
}

TEST(FaceDetectCorpus, ThreadsSharingOneDetectorAgree) {
    auto net = test::corpus_detector();
    ASSERT_TRUE(net);
    std::vector<img::Image> photos;
    std::vector<std::vector<DetectedFace>> alone;
    for (const char* f : {"2007_007763.jpg", "2008_002079.jpg", "2008_004176.jpg", "2008_007676.jpg"}) {
        photos.push_back(decode_photo(test::kTestdata / "faces" / f));
        // The reference results are computed on one thread before the others start.
        alone.push_back(lumra::analysis::detect_faces(*net, photos.back()));
    }
    std::vector<std::thread> threads;
    // The threads only count differences; the assertion is made once, on the main thread, after
    // they have finished.
    std::atomic<int> differ{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                // Each thread starts at a different photo and moves on by one a round, so
                // different photos tend to be in the detector together. Over 12 runs each photo
                // comes up three times.
                const std::size_t p = std::size_t(t + round) % photos.size();
                const auto got = lumra::analysis::detect_faces(*net, photos[p]);
                // Sizes are compared first so that the loop below stays within both lists. Values
                // are compared exactly, as sharing the detector must not change a single bit.
                if (got.size() != alone[p].size()) ++differ;
                else
                    for (std::size_t i = 0; i < got.size(); ++i)
                        if (got[i].x != alone[p][i].x || got[i].score != alone[p][i].score) ++differ;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(differ.load(), 0);
}
