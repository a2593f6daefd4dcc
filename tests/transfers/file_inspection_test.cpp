/*
 * Checks the calls that look at files by path and the ones that delete scratch files. Tasks are
 * run to their end with `run`, and the fixture gives each test its own root and TMPDIR, so the
 * deletion tests work on a scratch area of their own. Some calls report a system error while
 * others fold every failure into false or zero, and the tests pin which does which. For deletion,
 * the important half is what must still exist afterwards.
 */
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "transfer_fixture.h"
#include "transfers/file_commands.h"

namespace {

namespace fs = std::filesystem;
namespace xfer = lumra::transfers;
using xfer::testing::run;

class FileInspection : public xfer::testing::TransferTest {};

TEST_F(FileInspection, StatFileAnswersNamePathAndSizeOrTheSystemError) {
    const fs::path file = write("shoot/IMG_0001.JPG", std::string(1234, 'x'));
    auto stat = run(xfer::stat_file(file.string()));
    ASSERT_TRUE(stat.has_value()) << stat.error();
    EXPECT_EQ(stat->name, "IMG_0001.JPG");
    EXPECT_EQ(stat->path, file.string());
    EXPECT_EQ(stat->size, 1234u);

    // A folder is answered like a file, with the size the file system reports for it.
    const std::string folder = (root() / "shoot").string() + "/";
    // The size of a folder differs between file systems, so the expected number is read from the
    // system here instead of being written down.
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    auto dir = run(xfer::stat_file(folder));
    ASSERT_TRUE(dir.has_value()) << dir.error();
    EXPECT_EQ(dir->name, "shoot");
    // The path comes back exactly as given, with its trailing slash, while the name is taken
    // without it.
    EXPECT_EQ(dir->path, folder);
    EXPECT_EQ(dir->size, static_cast<std::uint64_t>(st.st_size));

    auto missing = run(xfer::stat_file((root() / "gone.jpg").string()));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), lumra::core::system_error_text(ENOENT));
}

TEST(LastComponent, IgnoresTrailingSeparatorsAndHasNoneForRootsOrParents) {
    // A final "/." is skipped like a trailing slash, but ".." gives no name because it points at a
    // parent. The byte \xff can never occur in valid UTF-8, so the name comes back with a valid
    // four-byte sequence in its place.
    const std::pair<std::string, std::string> cases[] = {
        {"/a/b.jpg", "b.jpg"}, {"/a/b/", "b"},  {"/a/b/.", "b"}, {"b.jpg", "b.jpg"},
        {"/", ""},             {"/a/..", ""},   {"", ""},        {"/a/\xff.jpg", "\xF4\x8F\xBF\xBF.jpg"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(xfer::last_component(path), name) << path;
}

TEST_F(FileInspection, PathExistsFollowsLinksAndSwallowsEveryError) {
    const fs::path file = write("a.jpg", "x");
    fs::create_symlink(file, root() / "to_file");
    fs::create_symlink(root() / "vanished.jpg", root() / "broken");
    // The broken link counts as absent because its target is what matters. Asking for something
    // below a plain file is an error in the system call, yet it too is answered with false, as is
    // the empty path.
    const std::pair<fs::path, bool> cases[] = {
        {file, true},
        {root(), true},
        {root() / "to_file", true},
        {root() / "broken", false},
        {root() / "missing", false},
        {file / "below_a_file", false},
        {"", false},
    };
    for (const auto& [path, exists] : cases)
        EXPECT_EQ(run(xfer::path_exists(path.string())), exists) << path;
}

TEST_F(FileInspection, GetFileSizesKeepsOrderWithZeroForUnreadablePaths) {
    const fs::path a = write("a.jpg", std::string(10, 'a'));
    const fs::path b = write("b.jpg", std::string(3, 'b'));
    const auto sizes = run(xfer::get_file_sizes(
        {a.string(), (root() / "missing.jpg").string(), b.string(), a.string()}));
    // The zero holds the place of the unreadable path, so answer i belongs to input i. A path
    // given twice is answered twice.
    EXPECT_EQ(sizes, (std::vector<std::uint64_t>{10, 0, 3, 10}));
    EXPECT_TRUE(run(xfer::get_file_sizes({})).empty());
}

// The interface hands these paths in; only our own scratch files may be removed.
TEST_F(FileInspection, CleanupRemovesScratchFilesOnly) {
    const fs::path scratch = scratch_dir();
    fs::create_directories(scratch);
    const fs::path ours = scratch / "IMG_1_123.jpg";
    std::ofstream(ours) << "jpeg";
    const fs::path photo = write("Pictures/IMG_0001.JPG", "precious");
    const fs::path photo_link = scratch / "link.jpg";
    fs::create_symlink(photo, photo_link);
    // A folder link inside the scratch folder leads out of it.
    fs::create_symlink(photo.parent_path(), scratch / "out");
    fs::create_directories(scratch / "folder.jpg");

    // This text begins with the scratch folder and then climbs out of it, so comparing only the
    // start of the path would take it for a scratch file.
    const std::string escaping = (scratch / ".." / ".." / ".." / "Pictures" / "IMG_0001.JPG").string();
    // The one removable file comes last, so the entries refused before it must not stop the run.
    // Between them they try an outside path, a link to a file, a path through a linked folder, a
    // relative path, a folder and a name that does not exist.
    run(xfer::cleanup_temp_files({
        photo.string(),
        escaping,
        photo_link.string(),
        (scratch / "out" / "IMG_0001.JPG").string(),
        "Pictures/IMG_0001.JPG",
        (scratch / "folder.jpg").string(),
        (scratch / "never_written.jpg").string(),
        ours.string(),
    }));
    // `symlink_status` looks at the entry itself and does not follow a link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(ours)));
    EXPECT_TRUE(fs::is_symlink(photo_link));
    EXPECT_TRUE(fs::is_directory(scratch / "folder.jpg"));
    EXPECT_TRUE(fs::exists(photo)) << "the photo must survive every spelling";

    run(xfer::cleanup_temp_files({}));  // an empty list is fine
}

TEST_F(FileInspection, RemovePrivateTempFileAnswersWhatItDid) {
    auto base = lumra::core::private_temp_base();
    ASSERT_TRUE(base.has_value());
    const fs::path cull = *base / "lumra-cull";
    fs::create_directories(cull / "deep");
    std::ofstream(cull / "deep" / "a.bin") << "x";
    const fs::path outside = write("outside.bin", "x");
    EXPECT_TRUE(xfer::remove_private_temp_file(cull / "deep" / "a.bin"));
    // The second call finds nothing left to remove and answers false, so true means that this call
    // did the removing.
    EXPECT_FALSE(xfer::remove_private_temp_file(cull / "deep" / "a.bin"));
    EXPECT_FALSE(xfer::remove_private_temp_file(outside));
    // The base folder itself does not count as a file inside it.
    EXPECT_FALSE(xfer::remove_private_temp_file(*base));
    EXPECT_TRUE(fs::exists(outside));
}

TEST_F(FileInspection, ImageMetadataReadsStoredSizeAndToleratesMissingExif) {
    const fs::path data = LUMRA_TESTDATA;
    // Stored sideways with an orientation tag: the stored pixels count.
    auto rotated = run(xfer::read_image_metadata((data / "jpeg/orientation/portrait_6.jpg").string()));
    ASSERT_TRUE(rotated.has_value()) << rotated.error();
    // Turning the picture by its tag would swap the sides to 450 x 600 and make it a portrait, so
    // these three values together show that the tag is not applied.
    EXPECT_EQ(rotated->width, 600u);
    EXPECT_EQ(rotated->height, 450u);
    EXPECT_EQ(rotated->orientation, "landscape");

    auto camera = run(xfer::read_image_metadata((data / "jpeg/canon_eos_1300d_18mp.jpg").string()));
    ASSERT_TRUE(camera.has_value()) << camera.error();
    ASSERT_TRUE(camera->captured_at.has_value());
    // Only the form of the time is checked: milliseconds of zero and a closing Z.
    EXPECT_TRUE(camera->captured_at->ends_with(".000Z")) << *camera->captured_at;
    ASSERT_TRUE(camera->camera_id.has_value());
    EXPECT_TRUE(camera->camera_id->starts_with("Canon EOS 1300D")) << *camera->camera_id;

    // A 3 x 2 RGB PNG without any EXIF block.
    const std::vector<std::uint8_t> png = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
        0x52, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0x12,
        0x16, 0xf1, 0x4d, 0x00, 0x00, 0x00, 0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x68,
        0x70, 0x50, 0x80, 0x20, 0x06, 0x38, 0x0b, 0x00, 0x36, 0xd4, 0x05, 0x41, 0x61, 0x50, 0x19,
        0x34, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    const fs::path plain = write("plain.png", png);
    auto facts = run(xfer::read_image_metadata(plain.string()));
    ASSERT_TRUE(facts.has_value()) << facts.error();
    EXPECT_EQ(facts->width, 3u);
    EXPECT_EQ(facts->height, 2u);
    EXPECT_EQ(facts->orientation, "landscape");
    // Without EXIF these fields stay empty and the read still succeeds, so absence is no error.
    EXPECT_FALSE(facts->captured_at.has_value());
    EXPECT_FALSE(facts->camera_id.has_value());

    // The same bytes that were just read as a PNG are refused under this name, so the file's
    // extension decides and not only its contents.
    const fs::path odd = write("photo.xyz", png);
    auto refused = run(xfer::read_image_metadata(odd.string()));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("Failed to open image '" + odd.string() + "': "))
        << refused.error();
}

}  // namespace
