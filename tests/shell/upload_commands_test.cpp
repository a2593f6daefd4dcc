// The upload commands through the dispatcher: their arguments, the records' JSON and the
// "upload-progress" events every window gets.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "http_server.h"
#include "invoke.h"
#include "test_dirs.h"

namespace lumra::shell {
namespace {

// Calls upload commands by name with JSON arguments, against a loopback server that accepts a PUT
// at one path and refuses it at another. The app is built with a callback that appends its events
// to a list under a mutex, so the test can compare a command's answer with the progress it sent.
// The routes are in place before the server starts, and the eight-byte file exists before a
// command names it.
class UploadCommands : public ::testing::Test {
protected:
    void SetUp() override {
        auto& r = server_.routes();
        r.Put("/part", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("ETag", "\"abc\"");
            res.set_header("Connection", "close");
        });
        r.Put("/denied", [](const httplib::Request&, httplib::Response& res) {
            res.status = 403;
            res.set_content("no", "text/plain");
            res.set_header("Connection", "close");
        });
        server_.start();
        dir_ = test::fresh_test_dir("upload-commands");
        file_ = dir_ / "a.jpg";
        std::ofstream(file_) << "abcdefgh";
        app_ = std::make_shared<HeadlessApp>(
            [this](std::string_view event, const std::string& payload) {
                std::lock_guard lock(mutex_);
                events_.push_back(std::string(event) + " " + payload);
            });
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Joins the pieces without JSON escaping, so paths must hold no quotes or backslashes. `extra`
    // has to begin with a comma, as in `,"offset":2`, because it follows the last field directly.
    std::string args(const std::string& path, const std::string& extra = "") const {
        return R"({"url":")" + server_.url(path) + R"(","filePath":")" + file_.string() +
               R"(","fileId":"f1","contentType":"image/jpeg")" + extra + "}";
    }
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

    lumra::testing::LoopbackServer server_;
    std::filesystem::path dir_, file_;
    std::mutex mutex_;
    std::vector<std::string> events_;
    AppHandle app_;
};

TEST_F(UploadCommands, AnswerTheirRecordsAndSendProgress) {
    using testing::Answer;
    // Offset 2 and length 4 pick "cdef" out of "abcdefgh", so progress counts 4 of 4 bytes, not of
    // the file's 8. The quotes around the server's ETag are gone from the record.
    auto part =
        testing::invoke("upload_file_part", args("/part", R"(,"offset":2,"length":4)"), app_);
    ASSERT_EQ(part.kind, Answer::json) << part.text;
    EXPECT_EQ(part.text, R"({"file_id":"f1","success":true,"etag":"abc","error":null})");
    EXPECT_EQ(events(), std::vector<std::string>{
                            R"(upload-progress {"file_id":"f1","bytes_sent":4,"total_bytes":4})"});

    // A refusal by the server is still a JSON answer: the record carries success false and the
    // status with the body's text. The bytes were sent before the refusal, hence the 8 of 8 below.
    auto whole = testing::invoke("upload_file", args("/denied"), app_);
    ASSERT_EQ(whole.kind, Answer::json) << whole.text;
    EXPECT_EQ(whole.text, R"({"file_id":"f1","success":false,"error":"HTTP 403 Forbidden: no"})");
    EXPECT_EQ(events().back(),
              R"(upload-progress {"file_id":"f1","bytes_sent":8,"total_bytes":8})");

    // A file that cannot be opened fails the command itself, unlike the 403 above, which came back
    // as a record.
    auto missing = testing::invoke(
        "upload_video_tus",
        R"({"url":"http://127.0.0.1:1/x","filePath":"/nonexistent/v.mp4","fileId":"v"})", app_);
    ASSERT_EQ(missing.kind, Answer::error);
    EXPECT_EQ(missing.text,
              "Failed to open file '/nonexistent/v.mp4': No such file or directory (os error 2)");

    auto no_length = testing::invoke("upload_file_part", args("/part", R"(,"offset":0)"), app_);
    ASSERT_EQ(no_length.kind, Answer::error);
    EXPECT_TRUE(
        no_length.text.starts_with("invalid args `length` for command `upload_file_part`: "))
        << no_length.text;
    auto no_type = testing::invoke("upload_video_simple",
                                   R"({"url":"http://x/","filePath":"a","fileId":"v"})", app_);
    ASSERT_EQ(no_type.kind, Answer::error);
    EXPECT_TRUE(
        no_type.text.starts_with("invalid args `contentType` for command `upload_video_simple`: "))
        << no_type.text;
}

}  // namespace
}  // namespace lumra::shell
