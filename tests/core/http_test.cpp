/*
 * Checks the free function perform, which takes a request and gives back either an answer or an
 * error with a stage and a message. The fixture starts a loopback server whose routes each provoke
 * one behaviour, such as a redirect, a late answer or a padded header. The tests cover answers,
 * redirects, refused input, the time limit and uploads, and the last one checks the status texts
 * alone.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "core/http.h"
#include "http_server.h"

namespace lumra::core::http {
namespace {

class HttpClient : public ::testing::Test {
protected:
    void SetUp() override {
        auto& r = server_.routes();
        r.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
        r.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        r.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        r.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok"); });
        // Leads to a local file, so a client that followed any scheme would bring back its
        // content.
        r.Get("/to-file", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
        r.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            // Five times the limit that the time limit test sets.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            res.set_content("late", "text/plain");
        });
        r.Get("/padded", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("X-Padded", "value \t");
        });
        r.Put("/echo", [](const httplib::Request& req, httplib::Response& res) {
            // A missing header reads as an empty string, so the answer ends in the bar exactly
            // when no Expect value was sent.
            res.set_content(req.body + "|" + req.get_header_value("Expect"), "text/plain");
        });
        server_.start();
    }
    lumra::testing::LoopbackServer server_;
};

TEST_F(HttpClient, AnswersStatusHeadersAndBody) {
    auto r = perform({.url = server_.url("/ok")});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "hello");
    EXPECT_EQ(r->header("content-type"), "text/plain");

    auto missing = perform({.url = server_.url("/missing")});
    // An HTTP error status is still an answer: the result holds a value, and the caller has to
    // look at the status.
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(status_text(missing->status), "404 Not Found");

    auto empty = perform({.url = server_.url("/empty")});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, 204);
    EXPECT_TRUE(empty->body.empty());
}

TEST_F(HttpClient, FollowsRedirectsOnlyToHttp) {
    auto r = perform({.url = server_.url("/moved")});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "hello");
    // A redirect may not lead the client out of http and https.
    auto f = perform({.url = server_.url("/to-file")});
    // Either an error or an answer without a 200 and content is accepted; only a delivered file
    // fails the test.
    EXPECT_FALSE(f && f->status == 200 && !f->body.empty());
}

TEST_F(HttpClient, RefusesOtherSchemesAndHeaderInjection) {
    // The last two have no scheme at all and must be refused like the foreign ones.
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "gopher://x/", "no-scheme", ""}) {
        auto r = perform({.url = url});
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error().stage, Stage::send);
    }
    Request rq{.url = server_.url("/ok")};
    rq.headers = {{"X-Test", "a\r\nInjected: yes"}};
    EXPECT_FALSE(perform(rq));
}

TEST_F(HttpClient, TimeLimitEndsTheRequest) {
    Request rq{.url = server_.url("/slow"), .timeout = std::chrono::milliseconds(300)};
    const auto start = std::chrono::steady_clock::now();
    auto r = perform(rq);
    ASSERT_FALSE(r);
    // One second lies between the 300 ms limit and the 1500 ms answer, so passing shows that the
    // limit ended the request.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST_F(HttpClient, SendsBodiesWithoutExpectContinue) {
    // 2 << 20 is 2097152 bytes, a size at which curl may by default ask for a 100 Continue before
    // it sends the body.
    Request rq{.method = "PUT", .url = server_.url("/echo"), .body = std::string(2 << 20, 'x')};
    auto r = perform(rq);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, std::string(2 << 20, 'x') + "|");
}

// The one-shot client keeps the pooled client's rules: a header that curl would cut at a
// control byte or that is no header name never goes out, and a body source that cannot give
// its bytes fails the request instead of sending a short body.
TEST_F(HttpClient, RefusesWhatTheWireWouldGarble) {
    struct Case {
        std::string name, value, message;
    };
    // The first value is built with its length of 8, since a plain literal would end at the NUL
    // and become the valid value "nul". A bad value is reported with its header's name, a bad name
    // without it.
    const Case cases[] = {
        {"X-Test", std::string("nul\0byte", 8), "invalid HTTP header value for X-Test"},
        {"X-Test", "del\x7f", "invalid HTTP header value for X-Test"},
        {"X-Test", "a\nb", "invalid HTTP header value for X-Test"},
        {"Bad Name", "v", "invalid HTTP header name"},
        {"", "v", "invalid HTTP header name"},
        {"X-Line\r\nInjected", "yes", "invalid HTTP header name"},
    };
    for (const auto& c : cases) {
        Request rq{.url = server_.url("/ok")};
        rq.headers = {{c.name, c.value}};
        auto r = perform(rq);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().stage, Stage::send);
        EXPECT_EQ(r.error().message, c.message);
    }
    Request fine{.url = server_.url("/ok")};
    // A tab inside the value and bytes from 0x80 on are not control bytes in this sense and must
    // pass.
    fine.headers = {{"X-Note", "a\tb \xc3\xa9"}};
    EXPECT_TRUE(perform(fine));

    Request rq{.method = "PUT", .url = server_.url("/echo"), .body_size = 100000};
    int calls = 0;
    rq.body_source = [&](char* out, std::size_t room) -> std::size_t {
        // Only 1000 of the 100000 announced bytes are given before the source fails, so a client
        // that took this for the end would send a short body.
        if (++calls > 1) return kBodySourceFailed;
        std::fill_n(out, std::min<std::size_t>(room, 1000), 'a');
        return std::min<std::size_t>(room, 1000);
    };
    auto r = perform(rq);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().stage, Stage::send);
    EXPECT_EQ(r.error().message, "the request body could not be read");
}

TEST_F(HttpClient, HeaderValuesLoseTheBlanksAroundThem) {
    auto r = perform({.url = server_.url("/padded")});
    ASSERT_TRUE(r) << r.error().message;
    // The route sends the value with a space and a tab after it.
    EXPECT_EQ(r->header("x-padded"), "value");
}

TEST(HttpStatus, ReasonPhrases) {
    EXPECT_EQ(status_text(500), "500 Internal Server Error");
    EXPECT_EQ(status_text(418), "418 I'm a teapot");
    // A code without a known phrase keeps its number and gets a fixed text.
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace lumra::core::http
