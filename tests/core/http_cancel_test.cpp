// A request's cancel check: it abandons a request that waits for its answer or for the rest
// of its body, and leaves a request it never answers yes to alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/http.h"
#include "http_server.h"

namespace lumra::core::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(HttpCancel, AbandonsAWaitingRequestPromptly) {
    lumra::testing::LoopbackServer server;
    std::atomic<bool> release{false};
    auto& r = server.routes();
    r.Post("/held", [&](const httplib::Request&, httplib::Response& res) {
        while (!release) std::this_thread::sleep_for(2ms);
        res.set_content("late", "text/plain");
    });
    r.Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [&](std::size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(10ms);
            return !release && sink.write("x", 1);
        });
    });
    server.start();

    struct Case {
        const char* name;
        Request request;
        Stage stage;
    };
    Case cases[] = {{"no answer yet", {.method = "POST", .url = server.url("/held"), .body = "{}"}, Stage::send},
                    {"body still coming", {.url = server.url("/trickle")}, Stage::body}};
    for (auto& c : cases) {
        const auto start = Clock::now();
        c.request.cancelled = [start] { return Clock::now() - start > 100ms; };
        auto answer = perform(c.request);
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error().stage, c.stage) << c.name;
        EXPECT_LT(Clock::now() - start, 1500ms) << c.name;
    }

    // A check that never says yes changes nothing.
    release = true;
    Request plain{.method = "POST", .url = server.url("/held"), .body = "{}"};
    plain.cancelled = [] { return false; };
    auto answer = perform(plain);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->body, "late");
    server.stop();
}

}  // namespace
}  // namespace lumra::core::http
