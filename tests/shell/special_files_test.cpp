// FIFOs and devices given as sources or targets: refused at once, never read without end,
// never replaced by a file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "../support/test_dirs.h"
#include "invoke.h"

namespace lumra::shell {
namespace {

namespace fs = std::filesystem;
using Json = core::json::Value;
using testing::Answer;

// Sets up a FIFO and a symbolic link to it in a new folder. Nobody holds the other end of the
// FIFO, so a plain blocking open would wait forever; that is why commands here run through
// prompt_error().
class SpecialFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = lumra::test::fresh_test_dir("special");
        ASSERT_EQ(::mkfifo(fifo().c_str(), 0600), 0);
        fs::create_symlink(fifo(), dir_ / "link-to-fifo");
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path fifo() const { return dir_ / "fifo"; }

    // Runs a command that must answer an error promptly (a FIFO must not block it).
    static Answer prompt_error(const std::string& command, Payload payload) {
        // Starts the command without waiting, so that a blocked one can be told from a slow one.
        // The limit of ten seconds is only a bound for failure; get() below returns at once
        // because the answer is ready.
        auto future = testing::start(command, std::move(payload));
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << command << " is blocked";
            std::abort(); // the blocked job holds the runtime: nothing else can run
        }
        return future.get();
    }

    fs::path dir_;
};

// Two lowercase hexadecimal digits per byte, the form in which the x-path header carries a path:
// "/d" becomes "2f64".
std::string hex_of(const std::string& s) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

TEST_F(SpecialFiles, WriteTargetsThatAreNotRegularFilesAreRefusedAndKept) {
    const fs::path page = dir_ / "page.jpg";
    {
        // A JPEG start and a baseline frame header of 1x1, enough for the PDF writer.
        const unsigned char jpeg[] = {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8,    0,
                                      1,    0,    1,    3,    0, 0,  0xFF, 0xD9};
        // The length is passed explicitly because the data contains zero bytes. The temporary
        // stream closes at the end of the statement, so the page is complete on disk before a
        // command reads it.
        std::ofstream(page, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg), sizeof jpeg);
    }
    // The link is tried as well, since a check that looked only at the link itself would miss the
    // FIFO behind it.
    for (const fs::path& target : {fifo(), dir_ / "link-to-fifo"}) {
        SCOPED_TRACE(target);
        const std::string t = target.string();
        struct Row {
            std::string command;
            Payload payload;
            std::string error;
        };
        // Rebuilt for each target, because running a row moves its payload away.
        std::vector<Row> rows;
        rows.push_back({"write_binary_file", Json{{"path", t}, {"data", {1, 2}}},
                        "Failed to write file: Not a regular file"});
        rows.push_back({"write_binary_raw", RawBody{core::Bytes{1, 2}, {{"x-path", hex_of(t)}}},
                        "Failed to write file: Not a regular file"});
        rows.push_back(
            {"build_jpeg_pdf",
             Json{{"pages", {{{"path", page.string()}, {"widthIn", 4}, {"heightIn", 6}}}},
                  {"outputPath", t}},
             "Failed to create PDF: Not a regular file"});
        for (auto& row : rows) {
            SCOPED_TRACE(row.command);
            auto a = prompt_error(row.command, std::move(row.payload));
            EXPECT_EQ(a.kind, Answer::error);
            EXPECT_EQ(a.text, row.error);
            // symlink_status() does not follow links, so this confirms that the FIFO itself is
            // still there and was not replaced by a regular file.
            EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo())));
        }
    }
    // Nothing was left beside them.
    std::size_t entries = 0;
    // Adds one for each entry other than the page, which the test made itself. The FIFO and the
    // link give 2; a leftover temporary file would make it 3.
    for (const auto& e : fs::directory_iterator(dir_))
        entries += e.path() != page;
    EXPECT_EQ(entries, 2u);
}

TEST_F(SpecialFiles, SourcesThatAreNotRegularFilesAreRefusedAtOnce) {
    const fs::path dest = dir_ / "out";
    fs::create_directories(dest);
    // /dev/zero adds the opposite danger to the FIFO: it opens at once but never reaches an end,
    // so reading it whole would not finish.
    for (const fs::path& source : {fifo(), dir_ / "link-to-fifo", fs::path("/dev/zero")}) {
        SCOPED_TRACE(source);
        const Json items = {{{"source", source.string()}, {"dest", (dest / "copy.jpg").string()}}};
        auto copied = prompt_error("card_import_copy", Json{{"items", items}});
        EXPECT_EQ(copied.kind, Answer::error);
        EXPECT_NE(copied.text.find("Not a regular file"), std::string::npos) << copied.text;

        for (const char* command : {"compress_proof_to_temp", "make_renditions_to_temp"}) {
            auto a = prompt_error(command, Json{{"filePath", source.string()}});
            EXPECT_EQ(a.kind, Answer::error) << command;
            EXPECT_NE(a.text.find("Not a regular file"), std::string::npos)
                << command << ": " << a.text;
        }
        // The message quotes the path as it was given, so for the link it names the link and not
        // the FIFO.
        auto read = prompt_error("read_file_bytes", Json{{"path", source.string()}});
        EXPECT_EQ(read.text, "Failed to read '" + source.string() + "': Not a regular file");
    }
    // No refused copy may leave even an empty copy.jpg behind.
    EXPECT_TRUE(fs::is_empty(dest));
}

}  // namespace
}  // namespace lumra::shell
