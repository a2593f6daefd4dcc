// The byte and file commands end to end through the dispatcher.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/http.h"
#include "http_server.h"
#include "invoke.h"
#include "../support/test_dirs.h"

using lumra::test::file_text;

namespace lumra::shell {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::invoke;

// Gives each test its own dir_, which TearDown deletes with its contents. The commands run through
// the real dispatcher and touch real files, so every path a test writes to has to lie under dir_.
class ByteCommands : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = lumra::test::fresh_test_dir("bytes");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Returns the path as a string, ready to go into a command's arguments. The stream is a
    // temporary that closes at the end of its statement, so the content is on disk before the path
    // is handed out. Binary mode and the string's own length keep zero bytes and line ends as
    // given.
    std::string write(const std::string& name, const std::string& content) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
    // Goes through the JSON library rather than joining strings, so a path with characters that
    // need escaping still gives valid arguments.
    static std::string obj(const std::string& key, const std::string& value) {
        return core::json::Value{{key, value}}.dump();
    }

    fs::path dir_;
};

TEST_F(ByteCommands, ReadFileBytesAnswersACompactArray) {
    // The explicit length is needed: built from the pointer alone, the string would stop at the
    // leading zero byte and the file would be empty. The last byte must come back as 255, which
    // fails if bytes are read as signed values, where it would be -1.
    const auto path = write("three.bin", std::string("\x00\x7f\xff", 3));
    EXPECT_EQ(invoke("read_file_bytes", obj("path", path)).text, "[0,127,255]");

    // A file without content is an error here, not the list "[]".
    const auto empty = write("empty.bin", "");
    auto e = invoke("read_file_bytes", obj("path", empty));
    EXPECT_EQ(e.kind, Answer::error);
    EXPECT_EQ(e.text, "Empty file '" + empty + "'");

    const auto missing = (dir_ / "missing").string();
    auto m = invoke("read_file_bytes", obj("path", missing));
    EXPECT_EQ(m.text, "Failed to read '" + missing + "': No such file or directory (os error 2)");

    // A folder exists but can't be read as a file. Only the start of the message is fixed by this
    // check; the reason after the path is left open.
    auto d = invoke("read_file_bytes", obj("path", dir_.string()));
    EXPECT_EQ(d.kind, Answer::error);
    EXPECT_TRUE(d.text.starts_with("Failed to read '")) << d.text;
}

TEST_F(ByteCommands, ReadFileRawAnswersTheBytesUnchanged) {
    std::string content(300000, '\0');
    // The cast keeps i * 7 modulo 256. As 7 is odd, each run of 256 bytes holds every byte value
    // once: index 36 gives 252 and index 37 gives 259, stored as 3. Zero bytes, line ends and high
    // bytes are therefore all covered.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    const auto path = write("big.bin", content);
    auto a = invoke("read_file_raw", obj("path", path));
    ASSERT_EQ(a.kind, Answer::raw);
    EXPECT_EQ(std::string(a.bytes.begin(), a.bytes.end()), content);
}

TEST_F(ByteCommands, WriteBinaryFileCreatesFoldersAndReplacesContent) {
    // None of a, b and c exists yet, so the first write has to create three levels of folders.
    const fs::path target = dir_ / "a" / "b" / "c" / "out.bin";
    auto a = invoke("write_binary_file", R"({"path":")" + target.string() + R"(","data":[1,2,3]})");
    EXPECT_EQ(a.text, "null");
    EXPECT_EQ(file_text(target), "\x01\x02\x03");
    // The same target is written again with no data. Its size must go from 3 to 0, which shows
    // that old content is replaced and that an empty list is a valid body.
    invoke("write_binary_file", R"({"path":")" + target.string() + R"(","data":[]})");
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);

    // A file where a folder is needed.
    const auto file = write("plain", "x");
    // The parent of this path is the regular file "plain", so the command fails while making
    // folders and never gets as far as writing. That step has its own message prefix.
    auto f = invoke("write_binary_file", R"({"path":")" + file + R"(/inner.bin","data":[1]})");
    EXPECT_TRUE(f.text.starts_with("Failed to create folder: ")) << f.text;
    // A folder where the file should go.
    auto g = invoke("write_binary_file", R"({"path":")" + dir_.string() + R"(","data":[1]})");
    EXPECT_TRUE(g.text.starts_with("Failed to write file: ")) << g.text;
}

TEST_F(ByteCommands, WriteBinaryRawTakesTheBodyUnchanged) {
    // The space and the accented letter are deliberate parts of the case: the letter is two bytes
    // in UTF-8, so the path header has to carry bytes, not just ASCII characters.
    const fs::path target = dir_ / "sub" / "raw é.bin";
    std::string hex;
    // Each byte of the path becomes two lowercase hex digits, so "/" (0x2f) turns into "2f". The
    // loop variable must be unsigned: as a signed char, 0xc3 would be -61 and the shift would
    // index before the start of the table.
    for (unsigned char c : target.string()) {
        static const char* d = "0123456789abcdef";
        hex += d[c >> 4];
        hex += d[c & 15];
    }
    core::Bytes body(100000);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 31);
    // The second part of RawBody holds the request headers, where this command looks for its
    // target. start gives a future, so get() waits for the write to finish before the file is read
    // back.
    auto a = testing::start("write_binary_raw", RawBody{body, {{"x-path", hex}}}).get();
    EXPECT_EQ(a.text, "null");
    // The text is copied into Bytes before comparing, so both sides hold unsigned values.
    const std::string written = file_text(target);
    EXPECT_EQ(core::Bytes(written.begin(), written.end()), body);

    struct Case {
        Payload payload;
        std::string error;
    };
    // The refusals fall into two groups. With no usable header the path counts as missing; a
    // header that is there but can't be decoded is bad: "2f7" has an odd number of digits, "zz"
    // isn't hex, and "ff" decodes to a byte that can't occur in UTF-8.
    std::vector<Case> cases;
    cases.push_back({RawBody{{1}, {}}, "Missing path"});
    cases.push_back({RawBody{{1}, {{"x-path", "2f7"}}}, "Bad path header"});
    cases.push_back({RawBody{{1}, {{"x-path", "zz"}}}, "Bad path header"});
    cases.push_back({RawBody{{1}, {{"x-path", "ff"}}}, "Bad path header"});
    // A header value with non-ASCII characters is treated as if it weren't there, so the answer
    // differs from the bad hex cases above.
    cases.push_back({RawBody{{1}, {{"x-path", "2f\xc3\xa9"}}}, "Missing path"});
    // The list itself would be acceptable data, but this payload comes without headers, so there
    // is no target.
    cases.push_back({core::json::Value::parse("[1,2,3]"), "Missing path"});
    // The loop takes non-const references so that each payload can be moved out. The expected text
    // stays usable because only the payload is moved.
    for (auto& c : cases) EXPECT_EQ(testing::start("write_binary_raw", std::move(c.payload)).get().text, c.error);
}

TEST_F(ByteCommands, WriteBinaryRawTakesAJsonArrayWithThePathHeader) {
    const fs::path target = dir_ / "from-json.bin";
    std::string hex;
    for (unsigned char c : target.string()) {
        static const char* d = "0123456789abcdef";
        hex += d[c >> 4];
        hex += d[c & 15];
    }
    // The app is passed explicitly because the headers follow it in the argument list of start.
    auto app = std::make_shared<HeadlessApp>();
    auto a = testing::start("write_binary_raw", core::json::Value::parse("[0,127,255]"), app, {{"x-path", hex}}).get();
    EXPECT_EQ(a.text, "null");
    EXPECT_EQ(file_text(target), std::string("\x00\x7f\xff", 3));

    struct Case {
        const char* json;
        const char* error;
    };
    // One target serves all refused bodies, so the single check after the loop shows that none of
    // them created a file.
    const fs::path untouched = dir_ / "never-written.bin";
    std::string untouched_hex;
    for (unsigned char c : untouched.string()) {
        static const char* d = "0123456789abcdef";
        untouched_hex += d[c >> 4];
        untouched_hex += d[c & 15];
    }
    // The values 256 and -1 lie just outside the range whose ends, 0 and 255, were accepted above.
    // In each bad list the first element is valid, so writing before the whole list is checked
    // would leave a file behind. An object with a "data" key is refused too, although
    // write_binary_file takes its bytes that way.
    for (const Case& c : {Case{R"({"data":[1]})", "Expected bytes (got JSON that isn't a list)"},
                          Case{"[1,256]", "Expected bytes (list has a value that isn't 0-255)"},
                          Case{"[1,-1]", "Expected bytes (list has a value that isn't 0-255)"},
                          Case{"[1,\"2\"]", "Expected bytes (list has a value that isn't 0-255)"}}) {
        auto r = testing::start("write_binary_raw", core::json::Value::parse(c.json), app, {{"x-path", untouched_hex}}).get();
        EXPECT_EQ(r.text, c.error) << c.json;
    }
    EXPECT_FALSE(fs::exists(untouched));
}

TEST_F(ByteCommands, ExistingFilesAnswersInOrder) {
    const auto empty = write("empty", "");
    const auto ten = write("ten", "0123456789");
    // The order is a folder, an empty file, a missing path and a file with content. Only the last
    // counts as existing, and the answers keep the order of the paths.
    const std::string paths = core::json::Value{dir_.string(), empty, (dir_ / "none").string(), ten}.dump();
    EXPECT_EQ(invoke("existing_files", R"({"paths":)" + paths + "}").text, "[false,false,false,true]");
    EXPECT_EQ(invoke("existing_files", R"({"paths":[]})").text, "[]");
}

TEST_F(ByteCommands, ConcurrentReadsAreAllAnswered) {
    const auto a = write("a", "A");
    const auto b = write("b", "B");
    // All 64 reads are started before the first answer is collected, so they can overlap. Odd
    // indexes read a ("A", 65) and even ones b ("B", 66); as answers are matched by index, one
    // delivered to the wrong caller shows up.
    std::vector<std::future<Answer>> pending;
    for (int i = 0; i < 64; ++i)
        pending.push_back(testing::start("read_file_bytes", core::json::Value{{"path", i % 2 ? a : b}}));
    for (int i = 0; i < 64; ++i) EXPECT_EQ(pending[i].get().text, i % 2 ? "[65]" : "[66]");
}

// Runs the fetch commands against a loopback server whose routes each stand for one outcome: a
// body, an error status, an empty answer, or a redirect that succeeds or fails.
class FetchCommands : public ::testing::Test {
protected:
    void SetUp() override {
        auto& r = server_.routes();
        r.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content(std::string("\x00\x01\xff", 3), "application/octet-stream"); });
        r.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        r.Get("/broken", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
        // This and the next route give the two ways to succeed without a body: status 204, and
        // status 200 with empty content.
        r.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        r.Get("/empty200", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
        r.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok"); });
        // The redirect leads to loopback port 1, where the tests rely on nothing listening, so the
        // connection fails after the first request has succeeded.
        r.Get("/to-closed", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://127.0.0.1:1/");
        });
        r.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("file:///etc/passwd");
        });
        // Redirects to itself, so a client that follows redirects stops only when it reaches a
        // limit.
        r.Get("/loop",
              [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
        // A refusal whose body is cut short: the status is what the caller hears about.
        r.Get("/cut404", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            // Announces 100 bytes, sends 3, then returns false, which makes the server drop the
            // connection. The client has the full status line but never the full body.
            res.set_content_provider(100, "text/plain",
                                     [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                         sink.write("abc", 3);
                                         return false;
                                     });
        });
        server_.start();
    }
    lumra::testing::LoopbackServer server_;
};

TEST_F(FetchCommands, AnswersBodiesAndTheRightFailures) {
    struct Case {
        std::string url;
        std::string json_answer;  // or the error text
    };
    const std::string ok = server_.url("/ok");
    // Errors quote the URL that was asked for. The two empty responses are failures although their
    // status is a success, and a followed redirect answers with the final body.
    const std::vector<Case> cases = {
        {ok, "[0,1,255]"},
        {server_.url("/moved"), "[0,1,255]"},
        {server_.url("/missing"), "Request failed for '" + server_.url("/missing") + "': HTTP 404 Not Found"},
        {server_.url("/broken"), "Request failed for '" + server_.url("/broken") + "': HTTP 500 Internal Server Error"},
        {server_.url("/empty"), "Empty response for '" + server_.url("/empty") + "'"},
        {server_.url("/empty200"), "Empty response for '" + server_.url("/empty200") + "'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(invoke("fetch_http_bytes", core::json::Value{{"url", c.url}}.dump()).text, c.json_answer) << c.url;
    }
    auto raw = invoke("fetch_http_raw", core::json::Value{{"url", ok}}.dump());
    ASSERT_EQ(raw.kind, Answer::raw);
    EXPECT_EQ(raw.bytes, (core::Bytes{0, 1, 255}));

    // The scheme isn't HTTP, and the refusal takes the same form as a network failure. Only the
    // prefix is compared, as the reason behind it isn't fixed here.
    auto refused = invoke("fetch_http_bytes", R"({"url":"file:///etc/passwd"})");
    EXPECT_EQ(refused.kind, Answer::error);
    EXPECT_TRUE(refused.text.starts_with("Request failed for 'file:///etc/passwd': ")) << refused.text;
    auto closed = invoke("fetch_http_raw", R"({"url":"http://127.0.0.1:1/"})");
    EXPECT_TRUE(closed.text.starts_with("Request failed for 'http://127.0.0.1:1/': ")) << closed.text;
}

TEST_F(FetchCommands, FailuresAfterARedirectAreRequestFailures) {
    struct Case {
        std::string path;
        std::string error_start; // after "Request failed for '<url>': "
    };
    // Each error must name the URL the caller passed, not the place the redirect led to. An empty
    // error_start leaves the reason open.
    const Case cases[] = {
        {"/to-closed", ""},
        {"/to-file", ""},
        {"/loop", ""},
        {"/cut404", "HTTP 404 Not Found"},
    };
    for (const auto& c : cases) {
        const std::string url = server_.url(c.path);
        for (const char* command : {"fetch_http_bytes", "fetch_http_raw"}) {
            auto a = invoke(command, core::json::Value{{"url", url}}.dump());
            EXPECT_EQ(a.kind, Answer::error) << command << " " << url;
            EXPECT_TRUE(a.text.starts_with("Request failed for '" + url + "': " + c.error_start))
                << command << " " << a.text;
            // Where the reason is known, the whole message must match, so nothing about the cut
            // body may follow the 404 status.
            if (!c.error_start.empty()) {
                EXPECT_EQ(a.text, "Request failed for '" + url + "': " + c.error_start);
            }
        }
    }
}

TEST_F(FetchCommands, AClientThatCannotBeMadeIsAClientError) {
    // The switch outlives the call, so it is turned off right after it, before the check; left on,
    // it would reach later tests. The URL is one that otherwise answers, so the error can only
    // come from creating the client.
    core::http::fail_client_creation_for_tests(true);
    auto a = invoke("fetch_http_bytes", core::json::Value{{"url", server_.url("/ok")}}.dump());
    core::http::fail_client_creation_for_tests(false);
    EXPECT_EQ(a.text, "HTTP client error: couldn't start the HTTP client");
}

}  // namespace
}  // namespace lumra::shell
