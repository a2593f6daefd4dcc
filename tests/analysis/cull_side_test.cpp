/*
 * Checks the work around culling: shot times, face thumbnails, portrait frames and saving the
 * chosen pictures. Times and thumbnails answer place by place, so a missing or unreadable file
 * leaves an empty answer at its own place and the others still come back. Saving is different: an
 * item that cannot be read or written ends the call with an error that names it. The square and
 * frame tests are arithmetic alone and need no picture.
 */
#include <sys/time.h>

#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "analysis/cull_side.h"
#include "core/image.h"
#include "run_task.h"
#include "test_dirs.h"

namespace lumra::analysis {
namespace {

namespace fs = std::filesystem;
namespace img = core::image;

using test::run_task;

void write_jpeg(const fs::path& p, std::uint32_t w, std::uint32_t h) {
    auto image = img::make_image(w, h, 3);
    // The product wraps at 256, which gives varied bytes. The pictures made here yield no capture
    // time of their own, so the times test sees the file time instead.
    for (std::size_t i = 0; i < image->pixels.size(); ++i) image->pixels[i] = static_cast<std::uint8_t>(i * 7);
    auto jpeg = img::encode_jpeg(*image, 90);
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()),
                                             static_cast<std::streamsize>(jpeg->size()));
}

class CullSide : public ::testing::Test {
protected:
    void SetUp() override { dir_ = test::fresh_test_dir("cull-side"); }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(CullSide, ShotTimesComeFromExifElseTheFileTimeOnePerPathInOrder) {
    const fs::path camera = fs::path(LUMRA_TESTDATA) / "jpeg";
    std::vector<std::string> paths;
    // A folder is listed in no fixed order, so the test cannot expect a certain time from these
    // photos. It checks the length instead: a form like 2023-11-14T22:13:20 has 19 characters.
    for (const auto& e : fs::directory_iterator(camera)) {
        if (e.is_regular_file() && e.path().extension() == ".jpg") paths.push_back(e.path());
        if (paths.size() == 2) break;
    }
    ASSERT_EQ(paths.size(), 2u);
    const fs::path plain = dir_ / "plain.jpg";
    write_jpeg(plain, 8, 8);
    // 1700000000 is 22:13:20 UTC on 14 November 2023, which is expected below without a zone.
    const timeval times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimes(plain.c_str(), times), 0);
    // Nine paths make five runs of 2, 2, 2, 2 and 1; the answer keeps every place.
    std::vector<std::string> request;
    // A camera photo, a plain one and a missing one repeat three times. This pattern of three does
    // not line up with runs of two, so answers joined in the wrong order would fail the checks
    // below.
    for (int i = 0; i < 3; ++i) request.insert(request.end(), {paths[0], plain.string(), (dir_ / "gone.jpg").string()});
    auto times_out = run_task(cull_shot_times(request));
    ASSERT_EQ(times_out.size(), 9u);
    for (int i = 0; i < 3; ++i) {
        const auto& exif = times_out[i * 3];
        ASSERT_TRUE(exif.capturedAt);
        EXPECT_EQ(exif.capturedAt->size(), 19u) << *exif.capturedAt;
        EXPECT_EQ(times_out[i * 3 + 1].capturedAt, "2023-11-14T22:13:20");
        EXPECT_FALSE(times_out[i * 3 + 1].cameraId);
        EXPECT_FALSE(times_out[i * 3 + 2].capturedAt);
        EXPECT_FALSE(times_out[i * 3 + 2].cameraId);
    }
    EXPECT_TRUE(run_task(cull_shot_times({})).empty());
}

TEST_F(CullSide, FaceSquaresStayInsideTheImage) {
    struct Case {
        double x, y, w, h;
        Square square;
    };
    // The side is 1.8 times the longer face side in pixels, here 0.1 * 1600 = 160 against 0.1 *
    // 1067 = 106.7. In the first case x is 800 - 144 = 656, while y is 384 and not the 389.5 of
    // plain centring, so the square sits slightly high.
    const Case cases[] = {
        {0.45, 0.45, 0.1, 0.1, {656, 384, 288}},   // round(160 * 1.8) = 288
        {0.0, 0.0, 0.05, 0.05, {0, 0, 144}},       // a corner face pushed inside
        {0.9, 0.9, 0.1, 0.1, {1312, 779, 288}},
        {0.0, 0.0, 1.0, 1.0, {267, 0, 1067}},      // larger than the short side: held to it
        {0.5, 0.5, 0.0, 0.0, {800, 533, 1}},       // at least one pixel
    };
    for (const auto& c : cases) EXPECT_EQ(face_square(1600, 1067, c.x, c.y, c.w, c.h), c.square) << c.x << "," << c.w;
}

TEST_F(CullSide, FaceThumbnailsAreSmallJpegsOrNull) {
    const fs::path preview = dir_ / "preview.jpg";
    write_jpeg(preview, 400, 300);
    std::ofstream(dir_ / "text.jpg") << "not a picture";
    auto thumbs = face_thumbnails({{preview.string(), 0.4, 0.4, 0.2, 0.2},
                                   {(dir_ / "text.jpg").string(), 0, 0, 0.5, 0.5},
                                   {(dir_ / "missing.jpg").string(), 0, 0, 0.5, 0.5},
                                   // The photo before the NUL is another file.
                                   {preview.string() + std::string("\0x", 2), 0.4, 0.4, 0.2, 0.2}});
    ASSERT_EQ(thumbs.size(), 4u);
    ASSERT_TRUE(thumbs[0]);
    EXPECT_TRUE(thumbs[0]->starts_with("/9j/")) << thumbs[0]->substr(0, 10);  // a JPEG's first bytes
    EXPECT_FALSE(thumbs[1]);
    EXPECT_FALSE(thumbs[2]);
    EXPECT_FALSE(thumbs[3]);
}

TEST_F(CullSide, PortraitFramesFollowThePointOfInterest) {
    // The frame is 4:5 and fractions are dropped: 1067 * 4 / 5 = 853.6 gives a width of 853, and
    // at the right edge 1600 - 853.6 = 746.4 gives 746.
    EXPECT_EQ(portrait_frame(1600, 1067, 0.5, 0.5), (Rect{373, 0, 853, 1067}));
    // Down the picture the point is not centred: row 800 lies 534 rows into a frame of 1333, about
    // two fifths of the way.
    EXPECT_EQ(portrait_frame(1067, 1600, 0.5, 0.5), (Rect{0, 266, 1067, 1333}));
    EXPECT_EQ(portrait_frame(1067, 1600, 0.5, 0.0), (Rect{0, 0, 1067, 1333}));
    EXPECT_EQ(portrait_frame(1600, 1067, 1.0, 0.5), (Rect{746, 0, 853, 1067}));
}

TEST_F(CullSide, SavedPicksLandInDestAndNeverReplaceAFile) {
    const fs::path preview = dir_ / "preview.jpg";
    write_jpeg(preview, 500, 400);
    const fs::path dest = dir_ / "picks" / "new";
    fs::create_directories(dest);
    std::ofstream(dest / "b.jpg") << "the photographer's own file";
    // Names lose their folders, so a/b and b both want b.jpg, which is taken, and become b-2 and
    // b-3 in order. With its folders kept, the third would land in dir_, which is checked below.
    auto saved = save_picks(dest, {{"a/b", preview.string(), 0.5, 0.5},
                                   {"b", preview.string(), 0.5, std::nullopt},
                                   {"../../escape", preview.string(), std::nullopt, std::nullopt}});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, 3u);
    std::ifstream own(dest / "b.jpg");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(own), {}), "the photographer's own file");
    auto cropped = img::decode_file(dest / "b-2.jpg");
    ASSERT_TRUE(cropped) << cropped.error();
    EXPECT_EQ(cropped->width, 320u);  // 4:5 of 400 high
    auto whole = img::decode_file(dest / "b-3.jpg");
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->width, 500u);  // cropY missing: the whole picture
    EXPECT_TRUE(fs::exists(dest / "escape.jpg"));
    EXPECT_FALSE(fs::exists(dir_ / "escape.jpg"));

    auto unreadable = save_picks(dest, {{"x", (dir_ / "missing.jpg").string(), {}, {}}});
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().starts_with("Couldn't read x: ")) << unreadable.error();
    std::ofstream(dir_ / "file") << "";
    // The list is empty, so the error comes from making the folder, which cannot exist below a
    // plain file.
    auto no_folder = save_picks(dir_ / "file" / "sub", {});
    ASSERT_FALSE(no_folder);
    EXPECT_TRUE(no_folder.error().starts_with("Couldn't make the folder: ")) << no_folder.error();
}

// The system would read a NUL as the end of the path: the name or the preview before it,
// another file, would be written or read in their place.
TEST_F(CullSide, SavedPicksRefuseANulInTheNameOrThePreview) {
    const fs::path preview = dir_ / "preview.jpg";
    write_jpeg(preview, 50, 40);
    const fs::path dest = dir_ / "picks";
    fs::create_directories(dest);
    const std::string nul("\0", 1);
    struct Case {
        SaveItem item;
        std::string error;
    };
    // Each case puts the NUL in one field and keeps the other usable, so the message shows which
    // field was refused. The name is repeated in full, with its NUL, and 22 is the system's
    // EINVAL.
    const Case cases[] = {
        {{"a" + nul + "b", preview.string(), {}, {}}, "Couldn't save a" + nul + "b: Invalid argument (os error 22)"},
        {{"c", preview.string() + nul + "x", {}, {}}, "Couldn't read c: Invalid argument (os error 22)"},
    };
    for (const auto& c : cases) {
        auto saved = save_picks(dest, {c.item});
        ASSERT_FALSE(saved) << c.error;
        EXPECT_EQ(saved.error(), c.error);
    }
    EXPECT_TRUE(fs::is_empty(dest));
}

}  // namespace
}  // namespace lumra::analysis
