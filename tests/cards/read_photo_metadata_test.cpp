/*
 * Checks what read_photo_metadata answers for intact, unreadable and damaged pictures: stored
 * size, shape word, capture time and camera text, or an error that names the file. Sample photos
 * come from the test data folder, and plain JPEGs are encoded on the spot. Files that have to be
 * cut, renamed or altered are written to a temporary directory that the fixture makes for the test
 * and removes afterwards, so the samples stay as they are.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "cards/photo_metadata.h"
#include "core/image.h"
#include "../support/test_dirs.h"

namespace {

namespace fs = std::filesystem;
using namespace lumra::cards;
using O = std::optional<std::string>;

class ReadPhotoMetadata : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/lumra-photo-meta-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Encodes a picture of the given size and writes it under dir_. It is given no EXIF data,
    // which is why the square.jpg row expects neither a time nor a camera.
    fs::path jpeg(const std::string& name, std::uint32_t w, std::uint32_t h) {
        auto img = lumra::core::image::make_image(w, h, 3);
        EXPECT_TRUE(img);
        auto bytes = lumra::core::image::encode_jpeg(*img, 80);
        EXPECT_TRUE(bytes);
        const fs::path p = dir_ / name;
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()),
                   static_cast<std::streamsize>(bytes->size()));
        return p;
    }
    fs::path dir_;
};

TEST_F(ReadPhotoMetadata, SizeShapeAndExif) {
    const fs::path data = LUMRA_TESTDATA;
    // The shape follows from the stored size: 450 x 600 is portrait, 5184 x 3456 landscape, 30 x
    // 30 square. Camera texts appear both with a "#" number and without one.
    const struct {
        fs::path path;
        std::uint32_t width, height;
        const char* shape;
        O captured_at, camera_id;
    } cases[] = {
        // Stored 450 x 600 with orientation 6: the orientation is not applied.
        {data / "jpeg/orientation/landscape_6.jpg", 450, 600, "portrait", std::nullopt,
         std::nullopt},
        {data / "jpeg/canon_eos_1300d_18mp.jpg", 5184, 3456, "landscape",
         "2019-10-26T16:07:24.000Z", "Canon EOS 1300D #223073000724"},
        {data / "jpeg/other/canon_eos7d_exif.webp", 600, 315, "landscape",
         "2010-08-13T21:00:01.000Z", "Canon EOS 7D #1070700342"},
        {data / "jpeg/other/png_with_exif_and_gps.png", 1, 1, "square",
         "2003-12-14T12:01:44.000Z", "Canon PowerShot S40"},
        {jpeg("square.jpg", 30, 30), 30, 30, "square", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        const auto m = read_photo_metadata(c.path);
        ASSERT_TRUE(m) << m.error();
        EXPECT_EQ(m->width, c.width);
        EXPECT_EQ(m->height, c.height);
        EXPECT_EQ(m->orientation, c.shape);
        EXPECT_EQ(m->captured_at, c.captured_at);
        EXPECT_EQ(m->camera_id, c.camera_id);
    }
}

TEST_F(ReadPhotoMetadata, FailsOnlyWhenTheImageCannotBeOpened) {
    const fs::path good = jpeg("good.jpg", 8, 6);
    const fs::path renamed = dir_ / "good.xyz";
    // The bytes are those of a good JPEG, so the failure expected below comes from the extension
    // alone.
    fs::copy_file(good, renamed);
    // Cut inside its headers, before any picture data: there is nothing to show.
    const fs::path truncated = dir_ / "cut.jpg";
    fs::copy_file(LUMRA_TESTDATA "/jpeg/orientation/landscape_1.jpg", truncated);
    fs::resize_file(truncated, 1000);
    const fs::path empty = dir_ / "empty.jpg";
    // The braces matter: with parentheses this would declare a variable called empty instead of
    // creating an empty file.
    std::ofstream{empty};
    const fs::path garbage_png = dir_ / "garbage.png";
    // A correct PNG signature followed by junk gets past a check of the first bytes and fails in
    // the decoding.
    std::ofstream(garbage_png, std::ios::binary) << "\x89PNG\r\n\x1a\n" << std::string(64, 'x');
    for (const fs::path& p : {dir_ / "missing.jpg", renamed, truncated, empty, garbage_png}) {
        SCOPED_TRACE(p.string());
        const auto m = read_photo_metadata(p);
        ASSERT_FALSE(m);
        const std::string prefix = "Failed to open image '" + p.string() + "': ";
        EXPECT_EQ(m.error().substr(0, prefix.size()), prefix);
        // Something has to follow the prefix, so an error without a reason fails here.
        EXPECT_GT(m.error().size(), prefix.size());
        // The library's own words, not a stand-in.
        EXPECT_EQ(m.error().find("image library error"), std::string::npos) << m.error();
    }
}

// Damage that camera and phone files carry and that every viewer shows through: the size is
// answered. Made at run time from a real photo.
TEST_F(ReadPhotoMetadata, DamagedPhotosThatViewersShowAreMeasured) {
    const std::string photo = lumra::test::file_text(LUMRA_TESTDATA "/jpeg/orientation/landscape_1.jpg");
    // Makes sure that the cut at 2000 bytes and the one at two thirds both fall well inside the
    // file.
    ASSERT_GT(photo.size(), 100000u);
    // FF DB marks a quantization table. Stray bytes put right before it lie between two segments,
    // not inside one.
    const std::size_t dqt = photo.find("\xFF\xDB");
    ASSERT_NE(dqt, std::string::npos);
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return dir_ / name;
    };
    // Cutting at 2000 bytes keeps enough of the headers to give the size, whereas the 1000 bytes
    // kept in the test above do not. The two NULs are built by count because a literal would end
    // at the first one. The name in capitals also covers an upper-case extension.
    for (const fs::path& p : {
             // "Corrupt JPEG data: 2 extraneous bytes before marker 0xdb"
             write("stray.jpg", photo.substr(0, dqt) + std::string(2, '\0') + photo.substr(dqt)),
             // "Premature end of JPEG file": the rest shows grey
             write("cut.jpg", photo.substr(0, 2000)),
             write("cut-late.JPG", photo.substr(0, photo.size() * 2 / 3)),
         }) {
        SCOPED_TRACE(p.string());
        const auto m = read_photo_metadata(p);
        ASSERT_TRUE(m) << m.error();
        EXPECT_EQ(m->width, 600u);
        EXPECT_EQ(m->height, 450u);
        EXPECT_EQ(m->orientation, "landscape");
    }
}

}  // namespace
