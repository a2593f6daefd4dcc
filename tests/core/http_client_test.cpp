/*
 * Sends requests through one pooled client to a loopback server and checks both the answers and
 * what the server received. The fixture registers its routes, starts the server and then creates
 * the client with a read limit of 500 ms. The upload handlers count each request and keep a copy
 * of the last one, which the tests read once their answer is in. The last test covers the removal
 * of queries from texts and needs no server.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/http_client.h"
#include "http_server.h"

namespace lumra::core::http {
namespace {

using namespace std::chrono_literals;

// Each test gets a new fixture, so the request count, the kept request and the client's count of
// opened connections start afresh.
class PooledClient : public ::testing::Test {
protected:
    void SetUp() override {
        auto& r = server_.routes();
        r.Put("/put", [this](const httplib::Request& req, httplib::Response& res) {
            ++requests_;
            // Handlers can run at the same time on several server threads, so the copy is made
            // under the lock. The answer goes out only after the handler returns, so a test that
            // holds its answer reads a finished copy.
            std::lock_guard lock(mutex_);
            seen_ = req;
            res.set_header("ETag", "\"e1\"");
            // Answering with the received size lets a client check that its whole body arrived.
            res.set_content(std::to_string(req.body.size()), "text/plain");
        });
        r.Patch("/patch", [this](const httplib::Request& req, httplib::Response& res) {
            ++requests_;
            std::lock_guard lock(mutex_);
            seen_ = req;
            res.status = 204;
            res.set_header("Upload-Offset", std::to_string(req.body.size()));
        });
        r.Get("/stall", [](const httplib::Request&, httplib::Response& res) {
            // Three times the client's read limit, so the limit has to end the request before this
            // answer comes.
            std::this_thread::sleep_for(1500ms);
            res.set_content("late", "text/plain");
        });
        // Six pieces 200 ms apart: longer in all than the idle limit below, never idle that long.
        r.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain",
                                             [](std::size_t offset, httplib::DataSink& sink) {
                                                 // The offset is the number of bytes sent so far, one
                                                 // per piece: offsets 0 to 5 each send an x, and 6
                                                 // ends the body.
                                                 if (offset >= 6) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 std::this_thread::sleep_for(200ms);
                                                 sink.write("x", 1);
                                                 return true;
                                             });
        });
        // The server's default closes a connection after five requests, which would open
        // more connections than the client's pool is to blame for when threads interleave.
        r.set_keep_alive_max_count(1000);
        server_.start();
        auto client = Client::create({.read_timeout = 500ms});
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an
        // empty client_.
        ASSERT_TRUE(client);
        client_ = *client;
    }

    lumra::testing::LoopbackServer server_;
    std::shared_ptr<Client> client_;
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    httplib::Request seen_;
};

TEST_F(PooledClient, StreamsAKnownLengthAndReusesOneConnection) {
    const std::string data(300000, 'q');
    for (int i = 0; i < 5; ++i) {
        // Declared inside the loop, so every request reads the data from its beginning.
        std::size_t at = 0;
        Request rq{.method = "PUT", .url = server_.url("/put")};
        rq.body_size = data.size();
        rq.body_source = [&](char* out, std::size_t room) {
            // Hands out what fits and then 0 at the end of the data. With room for 65536 bytes,
            // four calls would give 262144 and the fifth the remaining 37856.
            const std::size_t n = std::min(room, data.size() - at);
            std::copy_n(data.data() + at, n, out);
            at += n;
            return n;
        };
        auto r = client_->perform(rq);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->status, 200);
        // The server sends this header as ETag, so the lookup has to ignore case.
        EXPECT_EQ(r->header("etag"), "\"e1\"");
    }
    EXPECT_EQ(seen_.body, data);
    // The size given up front must reach the server as a Content-Length and not as a chunked body.
    // An Expect header, which curl can add to large uploads on its own, must be absent too.
    EXPECT_EQ(seen_.get_header_value("Content-Length"), "300000");
    EXPECT_FALSE(seen_.has_header("Transfer-Encoding"));
    EXPECT_FALSE(seen_.has_header("Expect"));
    // The five requests run one after another, so one connection is enough if each is handed back
    // for the next.
    EXPECT_EQ(client_->connections_opened(), 1u);
}

TEST_F(PooledClient, ConcurrentRequestsEachHoldAConnectionOfTheirOwn) {
    constexpr int kThreads = 4, kEach = 5;
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            for (int j = 0; j < kEach; ++j) {
                // Every request has a length of its own, from 1000 to 1004 in the first thread up
                // to 4000 to 4004 in the last, so an answer that went to the wrong request does
                // not match.
                const std::string body(1000 * (i + 1) + j, 'a');
                auto r =
                    client_->perform({.method = "PUT", .url = server_.url("/put"), .body = body});
                if (r && r->status == 200 && r->body == std::to_string(body.size())) ++ok;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ok, kThreads * kEach);
    // The exact number depends on timing: threads that do not overlap can share a connection, but
    // four threads never need more than four at once.
    EXPECT_GE(client_->connections_opened(), 1u);
    EXPECT_LE(client_->connections_opened(), static_cast<std::uint64_t>(kThreads));
}

TEST_F(PooledClient, PatchesFromABufferAndReadsHeaders) {
    Request rq{.method = "PATCH", .url = server_.url("/patch"), .body = "0123456789"};
    rq.headers = {{"Upload-Offset", "0"}, {"Content-Type", "application/offset+octet-stream"}};
    auto r = client_->perform(rq);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 204);
    EXPECT_EQ(r->header("upload-offset"), "10");
    EXPECT_EQ(seen_.body, "0123456789");
    EXPECT_EQ(seen_.get_header_value("Content-Type"), "application/offset+octet-stream");
}

TEST_F(PooledClient, ReadLimitEndsASilentServerButNotASlowOne) {
    const auto start = std::chrono::steady_clock::now();
    auto silent = client_->perform({.url = server_.url("/stall")});
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().message, "operation timed out");
    // Below the 1500 ms the server stalls, so the error must come from the limit and not from a
    // late answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms);

    // The pieces take about 1200 ms in all, over twice the limit, so this passes only if the limit
    // measures silence and not the whole request.
    auto slow = client_->perform({.url = server_.url("/trickle")});
    ASSERT_TRUE(slow) << slow.error().message;
    EXPECT_EQ(slow->body, "xxxxxx");
}

TEST_F(PooledClient, RefusesBadHeadersBeforeSending) {
    // The values hold a CR LF pair, a bare LF, the control byte 0x01 and DEL.
    for (const char* value : {"a\r\nInjected: yes", "a\nb", "nul\x01", "del\x7f"}) {
        Request rq{.method = "PUT", .url = server_.url("/put"), .body = "x"};
        rq.headers = {{"Content-Type", value}};
        auto r = client_->perform(rq);
        ASSERT_FALSE(r) << value;
        EXPECT_EQ(r.error().stage, Stage::send);
        EXPECT_EQ(r.error().message, "invalid HTTP header value for Content-Type");
    }
    Request bad_name{.method = "PUT", .url = server_.url("/put"), .body = "x"};
    bad_name.headers = {{"Bad Name", "v"}};
    EXPECT_FALSE(client_->perform(bad_name));
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "no-scheme"})
        EXPECT_FALSE(client_->perform({.url = url})) << url;
    // Checked before the valid request below, which does reach the handler and raises the count.
    EXPECT_EQ(requests_, 0);

    // Tab and bytes from 0x80 are allowed in values.
    Request fine{.method = "PUT", .url = server_.url("/put"), .body = "x"};
    fine.headers = {{"X-Note", "a\tb \xc3\xa9"}};
    EXPECT_TRUE(client_->perform(fine));
}

TEST_F(PooledClient, AFailingBodySourceFailsTheRequest) {
    Request rq{.method = "PUT", .url = server_.url("/put")};
    rq.body_size = 100000;
    int calls = 0;
    rq.body_source = [&](char* out, std::size_t room) -> std::size_t {
        // The first call gives 1000 of the 100000 promised bytes; the second reports failure, so
        // the body can never be completed.
        if (++calls > 1) return kBodySourceFailed;
        std::fill_n(out, std::min<std::size_t>(room, 1000), 'a');
        return std::min<std::size_t>(room, 1000);
    };
    auto r = client_->perform(rq);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().stage, Stage::send);
    EXPECT_EQ(r.error().message, "the request body could not be read");
}

TEST(HttpClientRedaction, RemovesTheQueryWherever) {
    const std::string url = "https://bucket.example/key.jpg?X-Sig=abc&X-Cred=def#frag";
    struct Case {
        // The query is the part between the question mark and the fragment. It is replaced at
        // every place it occurs, also where it stands without its URL, while the question mark and
        // the fragment stay.
        std::string text, expected;
    } cases[] = {
        {"Failed for " + url, "Failed for https://bucket.example/key.jpg?[redacted]#frag"},
        {"X-Sig=abc&X-Cred=def twice X-Sig=abc&X-Cred=def", "[redacted] twice [redacted]"},
        {"nothing secret", "nothing secret"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(redact_query(c.text, url), c.expected) << c.text;
    // With an empty query there is nothing to hide, and the text must come back unchanged; an
    // empty search string would match at every position.
    EXPECT_EQ(redact_query("plain https://a/b?", "https://a/b?"), "plain https://a/b?");
}

}  // namespace
}  // namespace lumra::core::http
