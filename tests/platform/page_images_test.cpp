// Images the interface names by path: read from the file that the path text names, whatever
// bytes its name holds, and refused with a clear error when it is not an image file.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "../support/test_dirs.h"
#include "core/files.h"
#include "platform/desktop/page_resources.h"

namespace lumra::platform::page_resources {
namespace {

namespace fs = std::filesystem;

class PageImages : public ::testing::Test {
protected:
    void SetUp() override { dir_ = lumra::test::fresh_test_dir("page-images"); }
    void TearDown() override { fs::remove_all(dir_); }

    // A 3 x 2 PNG at `p`.
    static void write_png(const fs::path& p) {
        GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 3, 2);
        gdk_pixbuf_fill(pixbuf, 0x336699ff);
        gchar* data = nullptr;
        gsize size = 0;
        ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &data, &size, "png", nullptr, nullptr));
        std::ofstream(p, std::ios::binary).write(data, static_cast<std::streamsize>(size));
        g_free(data);
        g_object_unref(pixbuf);
    }

    fs::path dir_;
};

TEST_F(PageImages, APathReadsTheFileItsTextNames) {
    // A name from a card written by a system that did not use UTF-8 ("\xE9" is Latin-1 e-acute),
    // as the interface receives it from a listing.
    const fs::path latin1 = dir_ / "caf\xE9.png";
    write_png(latin1);
    write_png(dir_ / "plain.png");
    for (const fs::path& p : {dir_ / "plain.png", latin1}) {
        SCOPED_TRACE(core::path_to_text(p));
        auto image = image_arg(Json(core::path_to_text(p)));
        ASSERT_TRUE(image) << image.error();
        ASSERT_TRUE(*image);
        EXPECT_EQ((*image)->width, 3u);
        EXPECT_EQ((*image)->height, 2u);
    }
}

TEST_F(PageImages, PathsThatAreNoImageFileAreRefused) {
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir_ / "folder.png");
    std::ofstream(dir_ / "cut.png") << "\x89PNG\r\n";
    struct Case {
        std::string path;
        const char* error_part;
    };
    const Case cases[] = {
        {(dir_ / "plain.png").string() + std::string(1, '\0') + "x", "The path holds a NUL byte"},
        {(dir_ / "missing.png").string(), "No such file"},
        {(dir_ / "fifo").string(), "Not a regular file"},
        {(dir_ / "folder.png").string(), "Is a directory"},
        {(dir_ / "cut.png").string(), "Could not decode the image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto image = image_arg(Json(c.path));
        ASSERT_FALSE(image);
        EXPECT_NE(image.error().find(c.error_part), std::string::npos) << image.error();
    }
}

}  // namespace
}  // namespace lumra::platform::page_resources
