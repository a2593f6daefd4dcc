/*
 * Exercises the upload commands over real HTTP: whole file, single part, multipart video form and
 * resumable tus upload. UploadTransport registers routes on a loopback server whose handlers
 * record what arrived, while an EventLog collects the progress reports; a test sets the answers,
 * runs a command and compares both sides. TusServer repeats the tus path against a separate server
 * process and reads the stored bytes from disk. Results have two levels: the outer one fails for
 * local problems such as an unreadable file, while a failed request or a refusing server gives an
 * outer success whose record has success false and an error text.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "http_server.h"
#include "transfer_fixture.h"
#include "transfers/upload_transport.h"
#include "tus_peer.h"

namespace lumra::transfers {
namespace {

using namespace std::chrono_literals;
using testing::run;
using testing::TusPeer;
namespace fs = std::filesystem;

struct Patch {
    std::uint64_t offset = 0;
    std::size_t size = 0;
};

// Collects progress reports for later comparison. The mutex lets a sink be called from a different
// thread than the one that reads the log, and the readers return copies for the same reason.
class EventLog {
public:
    UploadProgressSink sink() {
        // Captures this, so the log must outlive any upload that still holds the sink.
        return [this](const UploadProgress& p) {
            std::lock_guard lock(mutex_);
            events_.push_back(p);
        };
    }
    std::vector<std::uint64_t> sent() {
        std::lock_guard lock(mutex_);
        std::vector<std::uint64_t> out;
        for (const auto& e : events_)
            out.push_back(e.bytes_sent);
        return out;
    }
    std::vector<UploadProgress> all() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<UploadProgress> events_;
};

// What a whole-file upload reports: one step per 4096 bytes, the last one short.
std::vector<std::uint64_t> steps_of(std::uint64_t size) {
    std::vector<std::uint64_t> out;
    // Size 12388 gives 4096, 8192, 12288, 12388. Size 0 gives an empty list, so an empty file is
    // expected to report nothing.
    for (std::uint64_t at = 0; at < size;)
        out.push_back(at = std::min(at + 4096, size));
    return out;
}

// Deterministic bytes that expose misplaced blocks. i * 131 alone would repeat every 256 bytes;
// the i / 7 term shifts it, so bytes 4096 apart differ and a block sent twice or out of order does
// not compare equal.
std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return s;
}

// A loopback port with nothing listening on it.
int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port asks the kernel to pick a free one at bind; getsockname then reads back
    // which it was. Since listen is never called and the socket is closed, connecting there is
    // refused.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    // The port is stored in network byte order.
    return ntohs(addr.sin_port);
}

class UploadTransport : public testing::TransferTest {
protected:
    // Registers the routes first and starts the server last, so no request can meet a half-built
    // route table.
    void SetUp() override {
        TransferTest::SetUp();
        auto& r = server_.routes();
        r.Put(R"(/status/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            // The path says which status to answer, so /status/403 answers 403.
            res.status = std::stoi(req.matches[1]);
            // Points at a route that would succeed, so a client that followed the redirect would
            // turn the expected failure into a success.
            if (res.status == 302) res.set_header("Location", "/status/200");
            if (res.status == 403) res.set_content("AccessDenied", "text/plain");
        });
        r.Put("/etag", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            // With no header set the client must cope with a missing ETag, which differs from an
            // empty one.
            if (!etag_.empty()) res.set_header("ETag", etag_);
        });
        r.Post("/form", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            // Taken after record(), which locks and releases the same mutex; holding it across
            // that call would deadlock.
            std::lock_guard lock(mutex_);
            // Recomputed per request: exactly one part, and it must be named "file". form_ keeps
            // its earlier value when this is false.
            form_ok_ =
                req.is_multipart_form_data() && req.files.size() == 1 && req.has_file("file");
            if (form_ok_) form_ = req.get_file_value("file");
            res.status = 201;
        });
        r.Post("/stall", [this](const httplib::Request& req, httplib::Response&) {
            record(req);
            // Longer than the time limit the test passes, so the client has to give up first.
            std::this_thread::sleep_for(1500ms);
        });
        // A tus resource that answers HEAD as the test says and keeps what each PATCH sent.
        r.Get("/tus", [this](const httplib::Request& req, httplib::Response& res) {
            // cpp-httplib sends HEAD requests to handlers registered with Get.
            record(req);
            res.status = head_status_;
            if (head_offset_) res.set_header("Upload-Offset", *head_offset_);
        });
        r.Patch("/tus", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            const std::uint64_t offset = std::stoull(req.get_header_value("Upload-Offset"));
            std::lock_guard lock(mutex_);
            // Recorded before the conflict check, so a refused chunk is listed too.
            patches_.push_back({offset, req.body.size()});
            // Once false it stays false, so one check at the end of a test covers all PATCH
            // requests it made.
            patch_headers_ok_ =
                patch_headers_ok_ && req.get_header_value("Tus-Resumable") == "1.0.0" &&
                req.get_header_value("Content-Type") == "application/offset+octet-stream" &&
                req.get_header_value("Content-Length") == std::to_string(req.body.size());
            if (conflict_at_ && *conflict_at_ == offset) {
                res.status = 409;
                res.set_content("offset mismatch", "text/plain");
                return;
            }
            // A tus server confirms a chunk with 204 and the offset after it, for example 4 + 4 =
            // 8.
            res.status = 204;
            res.set_header("Upload-Offset", std::to_string(offset + req.body.size()));
        });
        // The shared upload client keeps its connections; closing them here lets each
        // test's server stop at once.
        r.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
            res.set_header("Connection", "close");
        });
        server_.start();
    }

    // Called first in each handler, so a request that is then refused still counts as a hit. Tests
    // rely on this when they assert that hits() is 0, meaning nothing reached the server.
    void record(const httplib::Request& req) {
        std::lock_guard lock(mutex_);
        ++hits_;
        last_ = req;
    }
    int hits() {
        std::lock_guard lock(mutex_);
        return hits_;
    }
    // Returns a copy, because a later request would overwrite last_.
    httplib::Request last() {
        std::lock_guard lock(mutex_);
        return last_;
    }

    fs::path sparse(const std::string& name, std::uint64_t size) {
        const fs::path p = write(name, "");
        // Growing an empty file leaves a hole that reads as zeros, so a file of many megabytes
        // needs no matching writes.
        EXPECT_EQ(::truncate(p.c_str(), static_cast<off_t>(size)), 0);
        return p;
    }

    UploadFileRequest request(const std::string& path, const fs::path& file,
                              std::string type = "image/jpeg") {
        return {server_.url(path), file.string(), "f1", std::move(type)};
    }

    lumra::testing::LoopbackServer server_;
    EventLog events_;
    // Handlers run on server threads and hold this while they record hits, requests, form parts
    // and patches for the test's thread to read. It is not recursive.
    std::mutex mutex_;
    int hits_ = 0;
    httplib::Request last_;
    std::string etag_;
    bool form_ok_ = false;
    httplib::MultipartFormData form_;
    int head_status_ = 200;
    std::optional<std::string> head_offset_;
    // Unset means that no PATCH is refused; a value refuses the one that starts at that offset.
    std::optional<std::uint64_t> conflict_at_;
    std::vector<Patch> patches_;
    bool patch_headers_ok_ = true;
};

TEST_F(UploadTransport, WholeFileStreamsWithItsLengthAndRisingProgress) {
    // The sizes cover an empty body, three full steps plus 100 bytes, and one byte past a
    // mebibyte.
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{12388}, std::size_t{(1 << 20) + 1}}) {
        SCOPED_TRACE(size);
        events_.clear();
        const std::string bytes = pattern(size);
        const fs::path file = write("photo.jpg", bytes);
        auto r = run(upload_file(request("/status/200", file), events_.sink()));
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->success);
        EXPECT_EQ(r->error, std::nullopt);
        const auto seen = last();
        EXPECT_EQ(seen.body, bytes);
        EXPECT_EQ(seen.get_header_value("Content-Length"), std::to_string(size));
        EXPECT_EQ(seen.get_header_value("Content-Type"), "image/jpeg");
        // A known length must be announced with Content-Length; chunked encoding would mean the
        // client did not know it.
        EXPECT_FALSE(seen.has_header("Transfer-Encoding"));
        EXPECT_EQ(events_.sent(), steps_of(size));
        for (const auto& e : events_.all()) {
            EXPECT_EQ(e.file_id, "f1");
            EXPECT_EQ(e.total_bytes, size);
        }
    }
}

TEST_F(UploadTransport, AFileThatShrinksWhileSentFailsTheRequest) {
    const fs::path file = write("photo.jpg", pattern(1 << 20));
    // The first progress step cuts the file short: the announced length can no longer be
    // met, and the request must fail rather than end early.
    bool cut = false;
    UploadProgressSink shrink = [&](const UploadProgress&) {
        // exchange returns the old value, so only the first report of a run truncates the file.
        if (!std::exchange(cut, true)) {
            EXPECT_EQ(::truncate(file.c_str(), 1000), 0);
        }
    };
    for (const bool form : {false, true}) {
        cut = false;
        // The previous round left 1000 bytes, so the full content is written again before each
        // command.
        write("photo.jpg", pattern(1 << 20));
        auto r = form ? run(upload_video_simple(request("/form", file, "video/mp4"), shrink))
                      : run(upload_file(request("/status/200", file), shrink));
        // The file opened fine and broke during sending, so the outer result holds and the record
        // carries the failure.
        ASSERT_TRUE(r) << r.error();
        EXPECT_FALSE(r->success);
        EXPECT_EQ(r->error, "Request failed: unexpected end of file");
    }
}

TEST_F(UploadTransport, WholeFileAnswersTheServersVerdict) {
    const fs::path file = write("photo.jpg", "jpeg bytes");
    struct Case {
        std::string path;
        bool success;
        std::optional<std::string> error;
    } cases[] = {
        {"/status/200", true, std::nullopt},
        {"/status/204", true, std::nullopt},
        {"/status/403", false, "HTTP 403 Forbidden: AccessDenied"},
        {"/status/500", false, "HTTP 500 Internal Server Error: "},
        {"/status/599", false, "HTTP 599 <unknown status code>: "},
        // An upload never follows a redirect: its body cannot be sent twice.
        {"/status/302", false, "HTTP 302 Found: "},
    };
    for (const auto& c : cases) {
        auto r = run(upload_file(request(c.path, file), events_.sink()));
        ASSERT_TRUE(r) << c.path << ": " << r.error();
        EXPECT_EQ(r->file_id, "f1");
        EXPECT_EQ(r->success, c.success) << c.path;
        EXPECT_EQ(r->error, c.error) << c.path;
    }
}

TEST_F(UploadTransport, RequestFailuresAreAnsweredWithoutSendingOrLeakingTheAddress) {
    const fs::path file = write("photo.jpg", "jpeg bytes");
    // The query imitates a presigned URL; its signature must not turn up in an error text that may
    // be shown or logged.
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(closed_port()) + "/key.jpg?X-Amz-Signature=s3cr3t";
    auto r = run(upload_file({refused, file.string(), "f1", "image/jpeg"}, events_.sink()));
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->success);
    ASSERT_TRUE(r->error);
    EXPECT_TRUE(r->error->starts_with("Request failed: ")) << *r->error;
    EXPECT_EQ(r->error->find("s3cr3t"), std::string::npos) << *r->error;

    // A content type that cannot be a header value never reaches the server.
    auto bad = run(
        upload_file(request("/status/200", file, "image/jpeg\r\nX-Injected: 1"), events_.sink()));
    // The bad header counts as a failed request, so it is reported in the record and not as an
    // outer error.
    ASSERT_TRUE(bad) << bad.error();
    EXPECT_FALSE(bad->success);
    EXPECT_EQ(bad->error, "Request failed: invalid HTTP header value for Content-Type");
    // Covers both calls: the first went to the closed port, the second must stop before it
    // connects.
    EXPECT_EQ(hits(), 0);
    EXPECT_TRUE(events_.sent().empty());
}

TEST_F(UploadTransport, LocalFileProblemsAreErrorsOfEveryCommand) {
    const fs::path missing = root() / "gone.mp4";
    const fs::path folder = root() / "folder.mp4";
    fs::create_directories(folder);
    // open() accepts a directory for reading, so the folder case tests a check beyond the open
    // call itself.
    struct Case {
        fs::path file;
        std::string cause;
    } cases[] = {{missing, "No such file or directory (os error 2)"},
                 {folder, "Is a directory (os error 21)"}};
    for (const auto& c : cases) {
        const std::string expected = "Failed to open file '" + c.file.string() + "': " + c.cause;
        // An empty sink is allowed; these calls pass {} and want the same message from all four
        // commands.
        EXPECT_EQ(run(upload_file(request("/status/200", c.file), {})).error(), expected);
        EXPECT_EQ(run(upload_file_part(request("/etag", c.file), 0, 1, {})).error(), expected);
        EXPECT_EQ(run(upload_video_simple(request("/form", c.file, "video/mp4"), {})).error(),
                  expected);
        EXPECT_EQ(run(upload_video_tus(request("/tus", c.file), {})).error(), expected);
    }
    EXPECT_EQ(hits(), 0);
}

TEST_F(UploadTransport, PartSendsItsRangeAndHandsBackTheEtag) {
    const fs::path file = write("big.jpg", "0123456789abcdef");
    // Surrounding quotes are stripped however many there are. A value that cannot be used gives no
    // etag, yet the part still counts as uploaded.
    struct Case {
        std::string header;  // empty: none sent
        std::optional<std::string> etag;
    } cases[] = {
        {"\"abc\"", "abc"},
        {"abc", "abc"},
        {"\"\"abc\"\"", "abc"},
        {"", std::nullopt},
        {"\"caf\xc3\xa9\"", std::nullopt},  // not visible ASCII
    };
    for (const auto& c : cases) {
        events_.clear();
        etag_ = c.header;
        // Offset 4 and length 6 select "456789" out of the sixteen bytes.
        auto r = run(upload_file_part(request("/etag", file), 4, 6, events_.sink()));
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->success);
        EXPECT_EQ(r->etag, c.etag) << c.header;
        EXPECT_EQ(r->error, std::nullopt);
        EXPECT_EQ(last().body, "456789");
        // Progress of the part alone, in one step.
        const auto e = events_.all();
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].bytes_sent, 6u);
        EXPECT_EQ(e[0].total_bytes, 6u);
    }

    auto refused = run(upload_file_part(request("/status/403", file), 0, 4, {}));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->success);
    // A refused part has no etag, even where the transport worked.
    EXPECT_EQ(refused->etag, std::nullopt);
    EXPECT_EQ(refused->error, "HTTP 403 Forbidden: AccessDenied");
}

TEST_F(UploadTransport, PartRangesOutsideTheFileFailBeforeAnythingIsAllocatedOrSent) {
    const fs::path file = write("big.jpg", "0123456789abcdef");
    const std::string p = file.string();
    const std::string end = "Failed to read part from '" + p + "': unexpected end of file";
    // The file has 16 bytes. 10 + 7 = 17 is one too many, and offset 17 fails even with length 0.
    // 8 plus the largest 64-bit value wraps round to 7, so comparing a plain sum with the file
    // size would let it through. The last offset becomes -1 as a signed file position, which the
    // seek rejects.
    struct Case {
        std::uint64_t offset, length;
        std::string error;
    } cases[] = {
        {10, 7, end},
        {17, 0, end},
        {0, std::uint64_t{1} << 62, end},  // would be an allocation of 4 EiB
        {8, ~std::uint64_t{0}, end},
        {~std::uint64_t{0}, 1, "Failed to seek in '" + p + "': Invalid argument (os error 22)"},
    };
    for (const auto& c : cases) {
        auto r = run(upload_file_part(request("/etag", file), c.offset, c.length, events_.sink()));
        ASSERT_FALSE(r) << c.offset << "+" << c.length;
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(hits(), 0);
    EXPECT_TRUE(events_.sent().empty());
}

TEST_F(UploadTransport, VideoFormCarriesTheFileUnderItsName) {
    const std::string bytes = pattern(9000);
    // A name that is not valid UTF-8 is replaced as a whole by "video", extension included.
    struct Case {
        std::string name, sent_as;
    } cases[] = {{"clip one.mp4", "clip one.mp4"}, {"\xff\xfe.mp4", "video"}};
    for (const auto& c : cases) {
        events_.clear();
        const fs::path file = write(c.name, bytes);
        auto r = run(upload_video_simple(request("/form", file, "video/mp4"), events_.sink()));
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->success) << r->error.value_or("");
        // Held for the direct reads of form_ and last_ below. Calling last() or hits() here would
        // lock the mutex a second time and hang.
        std::lock_guard lock(mutex_);
        ASSERT_TRUE(form_ok_);
        EXPECT_EQ(form_.filename, c.sent_as);
        EXPECT_EQ(form_.content_type, "video/mp4");
        EXPECT_EQ(form_.content, bytes);
        EXPECT_FALSE(last_.has_header("Transfer-Encoding"));
        // Progress counts file bytes only, without the multipart framing: 4096, 8192, 9000.
        EXPECT_EQ(events_.sent(), steps_of(bytes.size()));
    }
}

TEST_F(UploadTransport, VideoFormRefusesANonMediaTypeWithoutSending) {
    const fs::path file = write("clip.mp4", "video");
    // Missing slash, empty type or subtype, a parameter without a value, a line break, and nothing
    // at all. In contrast to upload_file, the form command reports these as outer errors.
    for (const std::string type :
         {"videomp4", "video/", "/mp4", "video/mp4; codecs", "video/mp4\r\nX: y", ""}) {
        auto r = run(upload_video_simple(request("/form", file, type), events_.sink()));
        ASSERT_FALSE(r) << type;
        EXPECT_TRUE(r.error().starts_with("Invalid content type '" + type + "': ")) << r.error();
    }
    EXPECT_EQ(hits(), 0);

    // Parameters may have spaces around the semicolon, and a quoted value may contain a comma.
    for (const std::string type : {"video/mp4", "video/mp4; codecs=\"avc1.64001f, mp4a.40.2\"",
                                   "multipart/x-mixed; a=b ;c=d"})
        EXPECT_TRUE(check_media_type(type)) << type;
}

TEST_F(UploadTransport, VideoCommandsGiveUpOnASilentServer) {
    const fs::path file = write("clip.mp4", "video");
    const auto start = std::chrono::steady_clock::now();
    auto r = run(upload_video_simple(request("/stall", file, "video/mp4"), {}, 300ms));
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->success);
    EXPECT_EQ(r->error, "Request failed: operation timed out");
    // The route sleeps 1500 ms, so finishing below 1400 ms shows that the 300 ms limit ended the
    // call and not a late answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms);
}

TEST_F(UploadTransport, TusStartsFromTheOffsetTheServerReports) {
    const std::string bytes = pattern(10);
    const fs::path file = write("clip.mp4", bytes);
    // With 10 bytes and chunks of 4, starting at 0 sends at 0, 4 and 8 and reports 0, 4, 8, 10:
    // the starting point, then the position after each chunk. "+5" parses as 5, giving chunks at 5
    // and 9. A failed HEAD or an offset that does not parse restarts at 0, and an offset at or
    // past the file size counts as finished.
    struct Case {
        int head_status;
        std::optional<std::string> head_offset;
        std::vector<std::uint64_t> patch_offsets;
        std::vector<std::uint64_t> events;
    } cases[] = {
        {200, "0", {0, 4, 8}, {0, 4, 8, 10}},
        {404, std::nullopt, {0, 4, 8}, {0, 4, 8, 10}},
        {200, "+5", {5, 9}, {5, 9, 10}},
        {200, "junk", {0, 4, 8}, {0, 4, 8, 10}},
        {200, "-3", {0, 4, 8}, {0, 4, 8, 10}},
        {200, "18446744073709551616", {0, 4, 8}, {0, 4, 8, 10}},  // beyond 64 bits
        // Done already: success at once, nothing sent and no event.
        {200, "10", {}, {}},
        {200, "11", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head_offset.value_or("none"));
        events_.clear();
        {
            // The server is already running, so its shared state is reset under the lock before
            // the next upload begins.
            std::lock_guard lock(mutex_);
            patches_.clear();
            head_status_ = c.head_status;
            head_offset_ = c.head_offset;
        }
        auto r = run(upload_video_tus(request("/tus", file), events_.sink(), 4));
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->success) << r->error.value_or("");
        std::vector<std::uint64_t> offsets;
        for (const auto& p : patches_)
            offsets.push_back(p.offset);
        EXPECT_EQ(offsets, c.patch_offsets);
        EXPECT_EQ(events_.sent(), c.events);
    }
    EXPECT_TRUE(patch_headers_ok_);
}

TEST_F(UploadTransport, TusFailuresNameTheOffset) {
    const fs::path file = write("clip.mp4", pattern(10));
    // The first chunk is accepted and the second, starting at 4, is refused. The refused chunk
    // adds no progress event, so the log ends at 4.
    conflict_at_ = 4;
    auto r = run(upload_video_tus(request("/tus", file), events_.sink(), 4));
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->success);
    EXPECT_EQ(r->error, "HTTP 409 Conflict at offset 4: offset mismatch");
    EXPECT_EQ(events_.sent(), (std::vector<std::uint64_t>{0, 4}));

    // No server at all: the HEAD finds nothing, so the first PATCH fails at 0.
    const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/tus";
    // The content type may be empty here: tus chunks carry the fixed type that the PATCH route
    // checks.
    auto down = run(upload_video_tus({refused, file.string(), "f1", ""}, {}, 4));
    ASSERT_TRUE(down) << down.error();
    EXPECT_FALSE(down->success);
    EXPECT_TRUE(down->error->starts_with("Request failed at offset 0: ")) << *down->error;
}

TEST_F(UploadTransport, TusSendsFiftyMebibyteChunks) {
    const fs::path file = sparse("long.mp4", 120ull << 20);
    head_status_ = 404;
    // No chunk size is passed, so the default applies. 120 MiB splits into 50 + 50 + 20 MiB, and
    // the last chunk starts at 104857600.
    auto r = run(upload_video_tus(request("/tus", file), events_.sink()));
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->success) << r->error.value_or("");
    ASSERT_EQ(patches_.size(), 3u);
    const std::uint64_t sizes[] = {52428800, 52428800, 20971520};
    const std::uint64_t offsets[] = {0, 52428800, 104857600};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(patches_[i].offset, offsets[i]);
        EXPECT_EQ(patches_[i].size, sizes[i]);
    }
    EXPECT_EQ(events_.sent(), (std::vector<std::uint64_t>{0, 52428800, 104857600, 125829120}));
    for (const auto& e : events_.all())
        EXPECT_EQ(e.total_bytes, 125829120u);
    EXPECT_TRUE(patch_headers_ok_);
}

// Against the tus reference server.
class TusServer : public testing::TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        node_ = TusPeer::find_node();
        // Skipping in SetUp also skips the test body, which is why the tests may dereference node_
        // without a check.
        if (!node_) GTEST_SKIP() << "node is not installed, so the tus server cannot run";
        store_ = root() / "store";
        fs::create_directories(store_);
    }

    // Creates an upload resource of `size` bytes; its path.
    std::string create(const TusPeer& peer, std::uint64_t size) {
        httplib::Client cli(peer.url(""));
        auto res = cli.Post("/files",
                            {{"Tus-Resumable", "1.0.0"}, {"Upload-Length", std::to_string(size)}},
                            "", "application/offset+octet-stream");
        EXPECT_TRUE(res);
        // An empty result means that no response arrived at all, so there is no status or header
        // to read.
        if (!res) return {};
        EXPECT_EQ(res->status, 201);
        const std::string location = res->get_header_value("Location");
        // Location may be a full URL. Keeping only the part from "/files/" on lets the same path
        // be joined to the direct address or to the relay's.
        const auto at = location.find("/files/");
        EXPECT_NE(at, std::string::npos) << location;
        return location.substr(at);
    }

    // Asks the server itself how much it holds, independent of what the client believes. Gives 0
    // when no response arrives.
    std::uint64_t server_offset(const TusPeer& peer, const std::string& path) {
        httplib::Client cli(peer.url(""));
        auto res = cli.Head(path.c_str(), {{"Tus-Resumable", "1.0.0"}});
        EXPECT_TRUE(res);
        return res ? std::stoull(res->get_header_value("Upload-Offset")) : 0;
    }

    std::string stored(const std::string& path) {
        // The server names the stored file after the last path segment, so /files/abc is read from
        // store_/abc.
        const std::string id = path.substr(path.rfind('/') + 1);
        auto bytes = core::read_whole_file(store_ / id);
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }

    std::optional<std::string> node_;
    fs::path store_;
    EventLog events_;
};

constexpr std::uint64_t kMiB = 1 << 20;

TEST_F(TusServer, UploadsInChunksAndFinishedUploadsAreLeftAlone) {
    TusPeer peer;
    if (auto error = peer.start(*node_, store_)) FAIL() << *error;
    // Three and a half chunks, so the last one is short and the log holds five values: the start
    // and four chunk ends.
    const std::string bytes = pattern(3 * kMiB + kMiB / 2);
    const fs::path file = write("clip.mp4", bytes);
    const std::string path = create(peer, bytes.size());

    auto r = run(upload_video_tus({peer.url(path), file.string(), "v1", ""}, events_.sink(), kMiB));
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->success) << r->error.value_or("");
    EXPECT_EQ(events_.sent(),
              (std::vector<std::uint64_t>{0, kMiB, 2 * kMiB, 3 * kMiB, bytes.size()}));
    EXPECT_EQ(stored(path), bytes);

    events_.clear();
    // The HEAD now reports the full size, so the second call succeeds without sending data or
    // reporting progress.
    auto again =
        run(upload_video_tus({peer.url(path), file.string(), "v1", ""}, events_.sink(), kMiB));
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->success);
    EXPECT_TRUE(events_.sent().empty());
}

TEST_F(TusServer, ResumesFromTheServersOffsetAfterADroppedConnection) {
    // The relay passes the HEAD and the first chunk, then cuts the second chunk in its middle.
    TusPeer peer;
    // The limit of 1.5 MiB lets the first 1 MiB chunk through and falls halfway into the second.
    if (auto error = peer.start(*node_, store_, kMiB + kMiB / 2)) FAIL() << *error;
    const std::string bytes = pattern(3 * kMiB);
    const fs::path file = write("clip.mp4", bytes);
    const std::string path = create(peer, bytes.size());

    auto cut =
        run(upload_video_tus({peer.drop_url(path), file.string(), "v1", ""}, events_.sink(), kMiB));
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_FALSE(cut->success);
    // The client names the start of the chunk that failed, 1 MiB, whatever part of it the server
    // received.
    EXPECT_TRUE(cut->error->starts_with("Request failed at offset 1048576: ")) << *cut->error;

    const std::uint64_t offset = server_offset(peer, path);
    // The server may have kept some of the cut chunk, so only a range can be expected: at least
    // the first chunk, less than two.
    EXPECT_GE(offset, kMiB);
    EXPECT_LT(offset, 2 * kMiB);
    events_.clear();
    // Goes to the server directly, without the relay that cuts the connection.
    auto resumed =
        run(upload_video_tus({peer.url(path), file.string(), "v1", ""}, events_.sink(), kMiB));
    ASSERT_TRUE(resumed) << resumed.error();
    EXPECT_TRUE(resumed->success) << resumed->error.value_or("");
    const auto sent = events_.sent();
    ASSERT_FALSE(sent.empty());
    // Resuming must begin at the offset the server reported, not at the chunk boundary where the
    // client failed.
    EXPECT_EQ(sent.front(), offset);
    EXPECT_EQ(sent.back(), bytes.size());
    // Equal content shows that the resumed upload left no gap and repeated no bytes where the two
    // runs meet.
    EXPECT_EQ(stored(path), bytes);
}

}  // namespace
}  // namespace lumra::transfers
