/*
 * Drives the commands that write JPEG copies of a photo into the scratch folder, and checks the
 * files they leave there. The fixture's check_written ties a returned record to the disk: it
 * verifies place, kind and length, then decodes the file so a test can compare dimensions or
 * pixels. Most tests run a command through run(), assert that it succeeded before touching the
 * result, and then look at the file name and image. The rest cover missing input, the pieces temp
 * names are built from, and a decoder that never finishes.
 */
#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "core/image.h"
#include "raw_workers.h"
#include "transfer_fixture.h"
#include "transfers/file_commands.h"

namespace {

namespace fs = std::filesystem;
namespace img = lumra::core::image;
namespace xfer = lumra::transfers;
using xfer::testing::run;

const fs::path kPhoto = fs::path(LUMRA_TESTDATA) / "jpeg/orientation/landscape_1.jpg";  // 600 x 450

class UploadRenditions : public xfer::testing::TransferTest {
protected:
    // The written file: in the scratch folder, as long as the record says; its pixels.
    img::Image check_written(const std::string& temp_path, std::uint64_t size) const {
        const fs::path p(temp_path);
        EXPECT_EQ(p.parent_path(), scratch_dir());
        // symlink_status does not follow links, so a symlink pointing at a regular file fails
        // here.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p))) << p;
        EXPECT_EQ(fs::file_size(p), size);
        auto bytes = lumra::core::read_whole_file(p);
        EXPECT_TRUE(bytes.has_value());
        auto decoded = img::decode(*bytes);
        EXPECT_TRUE(decoded.has_value()) << temp_path;
        // A file that does not decode yields an empty Image, so the caller goes on and its own
        // size checks report too.
        return decoded ? std::move(*decoded) : img::Image{};
    }
};

TEST_F(UploadRenditions, CompressedCopyHonoursWidthAndWatermarkFlags) {
    struct Case {
        std::uint32_t max_width;
        bool watermark;
        bool show_logo;
        std::uint32_t width, height;
    };
    // The expected height follows the ratio of the photo: 450 * 300 / 600 = 225. A max_width of 0
    // sets no limit.
    const Case cases[] = {
        {0, false, false, 600, 450},   // full decoded size
        {0, false, true, 600, 450},    // no watermark: the logo flag draws nothing
        {0, true, false, 600, 450},
        {300, true, true, 300, 225},
        {300, false, false, 300, 225},
    };
    std::vector<img::Image> made;
    for (const Case& c : cases) {
        // Path, text and the value 85 stay the same for all cases, so a pixel difference comes
        // from the width or the two flags.
        xfer::CompressOptions options{kPhoto.string(), c.max_width, 85, "Studio North", c.watermark,
                                      c.show_logo};
        auto copy = run(xfer::compress_to_temp(options));
        // Stops the test on failure, which guarantees that made holds all five images when it is
        // indexed below.
        ASSERT_TRUE(copy.has_value()) << copy.error();
        EXPECT_EQ(copy->original_path, kPhoto.string());
        const std::string name = fs::path(copy->temp_path).filename().string();
        EXPECT_TRUE(name.starts_with("landscape_1_") && name.ends_with(".jpg")) << name;
        img::Image image = check_written(copy->temp_path, copy->size);
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        made.push_back(std::move(image));
    }
    // The indexes are rows of cases. Rows 0 and 1 differ in the logo flag alone and must match
    // pixel for pixel, which also needs the encoder to give the same output twice. Row 2 adds the
    // watermark at full size; rows 3 and 4 compare with and without it at width 300.
    EXPECT_EQ(made[0].pixels, made[1].pixels);
    EXPECT_NE(made[0].pixels, made[2].pixels);
    EXPECT_NE(made[4].pixels, made[3].pixels);
}

TEST_F(UploadRenditions, TwoCallsForOnePhotoWriteTwoFiles) {
    xfer::CompressOptions options{kPhoto.string(), 200, 70, "", false, false};
    auto first = run(xfer::compress_to_temp(options));
    auto second = run(xfer::compress_to_temp(options));
    ASSERT_TRUE(first.has_value() && second.has_value());
    // Identical options run back to back must still get separate names, or the second copy would
    // overwrite the first.
    EXPECT_NE(first->temp_path, second->temp_path);
    EXPECT_TRUE(fs::exists(first->temp_path));
    EXPECT_TRUE(fs::exists(second->temp_path));
}

TEST_F(UploadRenditions, ProofKeepsSmallPhotosAndShrinksLargeOnes) {
    // Source width and height, then the wanted ones. The longer side is capped at 1280 and the
    // other is rounded to nearest: 1707 * 1280 / 2560 = 853.5 gives 854, and 1000 * 1280 / 3000 =
    // 426.7 gives 427. A 700 x 500 photo is not enlarged.
    const std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t> cases[] = {
        {700, 500, 700, 500}, {2560, 1707, 1280, 854}, {1000, 3000, 427, 1280}};
    for (const auto& [w, h, want_w, want_h] : cases) {
        const fs::path source = write("src_" + std::to_string(w) + ".jpg", xfer::testing::gradient_jpeg(w, h));
        auto proof = run(xfer::compress_proof_to_temp(source.string()));
        ASSERT_TRUE(proof.has_value()) << proof.error();
        EXPECT_EQ(proof->original_path, source.string());
        EXPECT_TRUE(fs::path(proof->temp_path).filename().string().starts_with(
            "src_" + std::to_string(w) + "_proof_"));
        const img::Image image = check_written(proof->temp_path, proof->size);
        EXPECT_EQ(image.width, want_w) << w;
        EXPECT_EQ(image.height, want_h) << w;
    }
}

TEST_F(UploadRenditions, RenditionsCascadeInTableOrder) {
    using Dims = std::pair<std::uint32_t, std::uint32_t>;
    struct Case {
        std::uint32_t w, h;
        std::array<Dims, 4> want;
    };
    // Each size is made from the one before it. For 3000 x 2000 the third is 800 x 533, so the
    // last height is 533 * 520 / 800 = 346.45, or 346; scaling straight from the source would give
    // 346.67, or 347. The 5000 x 1 row shows that a side which would round to 0 stays at 1.
    const Case cases[] = {
        {700, 500, {{{700, 500}, {700, 500}, {700, 500}, {520, 371}}}},
        {3000, 2000, {{{1600, 1067}, {900, 600}, {800, 533}, {520, 346}}}},
        {5000, 1, {{{1600, 1}, {900, 1}, {800, 1}, {520, 1}}}},
    };
    // Same order as the want arrays, since index i picks the name, the file and the expected size
    // together.
    const std::string_view names[] = {"display", "locked_display", "thumb", "locked_thumb"};
    for (const Case& c : cases) {
        const std::string stem = "shot" + std::to_string(c.w);
        const fs::path source = write(stem + ".jpg", xfer::testing::gradient_jpeg(c.w, c.h));
        auto files = run(xfer::make_renditions_to_temp(source.string()));
        ASSERT_TRUE(files.has_value()) << files.error();
        ASSERT_EQ(files->size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            const xfer::RenditionFile& f = (*files)[i];
            EXPECT_EQ(f.name, names[i]);
            const std::string file_name = fs::path(f.temp_path).filename().string();
            EXPECT_TRUE(file_name.starts_with(stem + "_") &&
                        file_name.ends_with("_r-" + std::string(names[i]) + ".jpg"))
                << file_name;
            const img::Image image = check_written(f.temp_path, f.size);
            EXPECT_EQ(Dims(image.width, image.height), c.want[i]) << c.w << " " << names[i];
        }
    }
}

TEST_F(UploadRenditions, FailuresNameThePhotoAndWriteNothing) {
    const std::string missing = (root() / "gone.jpg").string();
    auto copy = run(xfer::compress_to_temp({missing, 0, 80, "", true, false}));
    ASSERT_FALSE(copy.has_value());
    // Only the prefix is compared; the text after it is the underlying cause.
    EXPECT_TRUE(copy.error().starts_with("Compression failed for '" + missing + "': ")) << copy.error();

    auto proof = run(xfer::compress_proof_to_temp(missing));
    ASSERT_FALSE(proof.has_value());
    EXPECT_TRUE(proof.error().starts_with("Proof compression failed for '" + missing + "': "))
        << proof.error();

    // The renditions' job error is the whole answer.
    auto renditions = run(xfer::make_renditions_to_temp(missing));
    ASSERT_FALSE(renditions.has_value());
    EXPECT_TRUE(renditions.error().starts_with("Failed to open image '" + missing + "'"))
        << renditions.error();

    // Passes when the folder was never created as well as when it exists but is empty.
    EXPECT_FALSE(fs::exists(scratch_dir()) && !fs::is_empty(scratch_dir()));
}

TEST(ScratchNames, StemFallsBackToImgAndIdRepeatsTheMilliseconds) {
    // Only the last extension is cut, and a leading dot does not start one. A name that is
    // missing, is ".." or is not valid UTF-8, like the lone 0xff byte, becomes "img".
    const std::pair<std::string, std::string> stems[] = {
        {"/a/IMG_1.CR3", "IMG_1"}, {"/a/b.tar.gz", "b.tar"}, {"/a/.hidden", ".hidden"},
        {"/a/noext", "noext"},     {"/a/\xff.jpg", "img"},   {"/", "img"},
        {"", "img"},               {"/a/..", "img"},
    };
    for (const auto& [path, stem] : stems) EXPECT_EQ(xfer::temp_stem(path), stem) << path;

    using namespace std::chrono;
    // 1500 ms + 7 us is 1500007000 ns. The id joins the whole milliseconds, "1500", with the
    // nanoseconds inside the current second, "500007000", so the 500 appears twice.
    const system_clock::time_point t{duration_cast<system_clock::duration>(1500ms + 7us)};
    EXPECT_EQ(xfer::temp_id(t), "1500500007000");
    // A time before the epoch counts as zero in both parts, and neither part is padded.
    EXPECT_EQ(xfer::temp_id(system_clock::time_point{} - 5s), "00");
}

// A file that sends the RAW decoder into an endless loop: the command answers with the reason,
// and nothing goes on running for it afterwards.
TEST_F(UploadRenditions, AProofOfAFileThatHangsTheDecoderAnswersAndStopsIt) {
    const fs::path looping = fs::path(LUMRA_TESTDATA) / "crafted/libraw_loop_phase_one.iiq";
    if (!fs::exists(looping)) GTEST_SKIP() << "no test data";
    using namespace std::chrono_literals;
    // Set up before the command runs, so that the short limit applies to its decoder; the 1000 ms
    // reappear as "1 s" in the expected message.
    const lumra::test::RawWorkerSettingsFor limits(lumra::test::short_raw_limits(1000ms, 1000ms));
    auto proof = run(xfer::compress_proof_to_temp(looping.string()));
    ASSERT_FALSE(proof.has_value());
    // Compared in full: the proof command, the image opening and the decoder each add their own
    // layer, and each names the path.
    EXPECT_EQ(proof.error(), "Proof compression failed for '" + looping.string() +
                                 "': Failed to open image '" + looping.string() +
                                 "': The RAW decoder took longer than 1 s on " + looping.string() +
                                 " and was stopped");
    // State R means running. A worker process may still exist, but it must not be burning CPU on
    // the looping file.
    for (const auto& w : lumra::test::raw_worker_children()) EXPECT_NE(w.state, 'R') << w.pid;
    EXPECT_TRUE(!fs::exists(scratch_dir()) || fs::is_empty(scratch_dir()));
}

}  // namespace
