// Paths from the interface: a NUL byte is refused where the arguments are decoded, before
// any command body runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../support/test_dirs.h"
#include "core/image.h"
#include "invoke.h"

namespace lumra::shell {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::invoke;

// Reason text shared by the JSON and the header checks, so both ways of passing a path must refuse
// with the same words.
constexpr std::string_view kReason = "path holds a NUL byte";

// Gives each test a new folder with one known file in "Photos". That folder is what a system call
// would reach if a path were cut at its NUL, so keep.jpg serves as the witness that nothing acted
// on the shortened path.
class PathArguments : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = lumra::test::fresh_test_dir("path-args");
        fs::create_directories(dir_ / "Photos");
        std::ofstream(dir_ / "Photos" / "keep.jpg") << "wedding";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A path into the test folder whose system reading (up to the NUL) is an existing folder.
    std::string nul_path(std::string_view tail = "/x") const {
        // The NUL is added as a counted one-character string, because a C string literal would end
        // at it. The result is the folder path, one zero byte and then the tail: system calls read
        // ".../Photos", while the std::string still holds "/x" behind it.
        return (dir_ / "Photos").string() + std::string(1, '\0') + std::string(tail);
    }

    fs::path dir_;
};

// Sends a path with a NUL through each listed command and expects the same argument error from all
// of them. A new command that takes a path needs its own row here, as nothing else in this test
// would notice it.
TEST_F(PathArguments, EveryPathArgumentRefusesANulByte) {
    using Json = core::json::Value;
    const std::string bad = nul_path();
    // A valid path that is not created beforehand, so its absence at the end shows that no command
    // got as far as writing its output.
    const std::string good = (dir_ / "ok.bin").string();
    // key is the top-level argument the error must name, even when the bad path sits deeper: a bad
    // "source" inside "items" is reported under items.
    struct Row {
        const char* command;
        const char* key;
        Json args;
    };
    // Where a list holds good and then bad, one bad entry must refuse the whole call, wherever it
    // stands. card_import_copy appears with its items both as objects and as source and
    // destination pairs. The pair needs the explicit Json::array calls, since a braced pair that
    // starts with a string would be read as an object member.
    const Row rows[] = {
        {"write_binary_file", "path", {{"path", bad}, {"data", Json::array({1})}}},
        {"read_file_bytes", "path", {{"path", bad}}},
        {"read_file_raw", "path", {{"path", bad}}},
        {"existing_files", "paths", {{"paths", {good, bad}}}},
        {"album_image_previews", "paths", {{"paths", {bad}}}},
        {"remove_export_scratch_dir", "path", {{"path", nul_path("/.lumra-pdf-pages")}}},
        {"build_jpeg_pdf",
         "pages",
         {{"pages", {{{"path", bad}, {"widthIn", 4}, {"heightIn", 6}}}}, {"outputPath", good}}},
        {"build_jpeg_pdf", "outputPath", {{"pages", Json::array()}, {"outputPath", bad}}},
        {"card_import_scan", "path", {{"path", bad}}},
        {"card_import_describe", "path", {{"path", bad}}},
        {"card_import_preview", "path", {{"path", bad}}},
        {"card_import_thumbnail", "path", {{"path", bad}}},
        {"card_import_eject", "path", {{"path", bad}}},
        {"card_import_copy", "items", {{"items", {{{"source", good}, {"dest", bad}}}}}},
        {"card_import_copy", "items", {{"items", Json::array({Json::array({bad, good})})}}},
        {"card_import_make_jpegs", "items", {{"items", {{{"source", bad}, {"dest", good}}}}}},
        {"stat_file", "path", {{"path", bad}}},
        {"path_exists", "path", {{"path", bad}}},
        {"get_file_sizes", "paths", {{"paths", {bad}}}},
        {"cleanup_temp_files", "paths", {{"paths", {bad}}}},
        {"collect_upload_paths", "paths", {{"paths", {bad}}}},
        {"compress_to_temp", "filePath", {{"filePath", bad}, {"maxWidth", 100}, {"quality", 80}}},
        {"compress_proof_to_temp", "filePath", {{"filePath", bad}}},
        {"make_renditions_to_temp", "filePath", {{"filePath", bad}}},
        {"read_image_metadata_cmd", "filePath", {{"filePath", bad}}},
        {"download_files", "destDir", {{"jobId", "j"}, {"destDir", bad}, {"items", Json::array()}}},
        {"open_folders_dialog", "startDir", {{"startDir", bad}}},
        {"reveal_folder", "path", {{"path", bad}}},
        {"open_paths_in_photoshop", "paths", {{"paths", {good, bad}}}},
        {"open_paths_in_capture_one", "paths", {{"paths", {bad}}}},
        {"open_paths_in_lightroom", "paths", {{"paths", {bad}}}},
        {"open_paths_in_lightroom", "catalog", {{"paths", {good}}, {"catalog", bad}}},
        {"probe_video", "filePath", {{"filePath", bad}}},
        {"make_video_proxy", "filePath", {{"filePath", bad}}},
        {"generate_video_poster", "filePath", {{"filePath", bad}}},
        {"video_thumbnail", "filePath", {{"filePath", bad}}},
        {"cull_shot_times", "paths", {{"paths", {bad}}}},
        {"faces_thumbs", "items", {{"items", {{{"preview", bad}, {"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}}}}}},
        {"cull_save_picks", "dest", {{"dest", bad}, {"items", Json::array()}}},
        {"cull_save_picks", "items", {{"dest", good}, {"items", {{{"preview", bad}, {"name", "n"}}}}}},
        {"upload_file", "filePath", {{"url", "http://127.0.0.1:1/"}, {"filePath", bad}, {"fileId", "1"},
                                     {"contentType", "image/jpeg"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        // start() takes the JSON value as it is, with no trip through text. If a command name were
        // unknown to the dispatcher, the answer would be not_found and the kind check below would
        // fail.
        auto a = testing::start(row.command, row.args).get();
        EXPECT_EQ(a.kind, Answer::error);
        EXPECT_EQ(a.text, argument_error(row.command, row.key, kReason));
    }
    // Nothing was written, and the folder that the path reads as up to its NUL is untouched.
    EXPECT_FALSE(fs::exists(dir_ / "ok.bin"));
    // remove_export_scratch_dir and cleanup_temp_files are among the rows, so a shortened path
    // could have cost this folder its contents.
    EXPECT_TRUE(fs::exists(dir_ / "Photos" / "keep.jpg"));
}

// The raw write carries its path in a header and not in JSON, so it goes through separate decoding
// that needs its own check.
TEST_F(PathArguments, TheRawWritesPathHeaderRefusesANulByte) {
    // "Photos" NUL "x" relative to the test folder, as hexadecimal UTF-8 bytes.
    std::string hex;
    // The unsigned type matters: a byte of 0x80 or more in a signed char would shift to a negative
    // index. "P" (0x50) becomes "50" and the NUL becomes "00", which lets the header carry it.
    for (unsigned char c : nul_path()) {
        static constexpr char kDigits[] = "0123456789abcdef";
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    RawBody body{core::Bytes{'h', 'i'}, {{"x-path", hex}}};
    auto a = testing::start("write_binary_raw", std::move(body)).get();
    EXPECT_EQ(a.kind, Answer::error);
    EXPECT_EQ(a.text, argument_error("write_binary_raw", "x-path", kReason));
    // The one entry is keep.jpg, so no file was added next to it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "Photos"), fs::directory_iterator()), 1);
}

// Follows one oddly named file from scan to preview to copy, always passing on the text the scan
// returned. It holds only if that text can be turned back into the exact bytes of the name.
TEST_F(PathArguments, CardFilesWhoseNamesAreNotUtf8ListAndCopyByteForByte) {
    // Latin-1 names, as old cameras and some card readers write them: "Été/Café.JPG".
    const std::string folder = "\xc9t\xe9";
    const std::string name = "Caf\xe9.JPG";
    const fs::path card = dir_ / "card";
    fs::create_directories(card / folder);
    // A real, decodable image is needed because the preview has to produce picture data from it.
    auto pixels = core::image::make_image(64, 48, 3);
    ASSERT_TRUE(pixels);
    const auto encoded = core::image::encode_jpeg(*pixels, 80);
    ASSERT_TRUE(encoded);
    const std::string jpeg(encoded->begin(), encoded->end());
    std::ofstream(card / folder / name, std::ios::binary) << jpeg;
    // An ordinary name beside the odd one; the scan must list it too, though its single byte is no
    // image.
    std::ofstream(card / "plain.JPG") << "x";

    auto scan = invoke("card_import_scan", core::json::Value{{"path", card.string()}}.dump());
    ASSERT_EQ(scan.kind, Answer::json) << scan.text;
    const auto files = core::json::Value::parse(scan.text);
    ASSERT_EQ(files.size(), 2u) << scan.text;
    core::json::Value odd;
    // Picks the entry by exclusion, so the test does not depend on the order of the scan.
    for (const auto& f : files)
        if (f["name"] != "plain.JPG") odd = f;
    ASSERT_TRUE(odd.is_object()) << scan.text;
    // JSON text has to be UTF-8, so the raw name cannot appear as it is; the expected value is its
    // path_to_text() form.
    EXPECT_EQ(odd["name"], core::path_to_text(name));
    EXPECT_EQ(odd["folder"], core::path_to_text(folder));

    // The listed text names the file itself: it previews, and the copy reads it and keeps
    // its name.
    auto preview = invoke("card_import_preview", core::json::Value{{"path", odd["path"]}}.dump());
    ASSERT_EQ(preview.kind, Answer::json) << preview.text;
    EXPECT_TRUE(core::json::Value::parse(preview.text)["dataUrl"].get<std::string>().starts_with(
        "data:image/"))
        << preview.text;
    const fs::path dest = dir_ / "out";
    fs::create_directories(dest);
    // The destination is joined as raw bytes first and converted to text as a whole, the same form
    // the scan gives for the source.
    const core::json::Value items = {
        {{"source", odd["path"]}, {"dest", core::path_to_text(dest / name)}}};
    auto copied = invoke("card_import_copy", core::json::Value{{"items", items}}.dump());
    ASSERT_EQ(copied.kind, Answer::json) << copied.text;
    const auto answer = core::json::Value::parse(copied.text);
    EXPECT_EQ(answer[0]["source"], odd["path"]);
    // Opens the copy by its original Latin-1 bytes, so a file saved under a converted name would
    // not be found. The comparison then covers the full content.
    std::ifstream in(dest / name, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), jpeg);
}

}  // namespace
}  // namespace lumra::shell
