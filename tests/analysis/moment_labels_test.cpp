/*
 * Runs the labelling of photo previews against small local servers and checks what reaches the
 * event sink, the cache files and the log. For each shot a valid cache file answers first;
 * otherwise the server's readiness is checked, the preview is sent, and the answer is stored
 * beside it. A single shot's failure costs only that shot, whereas a server that isn't ready ends
 * the run. The last two tests cover the readiness check and the server setting on their own.
 * Cancelling goes through a flag shared by the process, so its timing matters.
 */
#include "analysis/moment_labels.h"

#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <utility>
#include <mutex>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "analysis/cancel.h"
#include "moment_stub.h"
#include "test_dirs.h"

using lumra::test::file_text;

namespace lumra::analysis {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;

void write_text(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// What one run leaves for the checks. The log is filled by run() alone and stays empty after a
// bare start().
struct Outcome {
    std::expected<void, std::string> answer;
    std::vector<LabelEvent> events;
    std::string log;  // the diagnostic lines
};

// Gives every test its own folder, so a cache file written by one test can't answer a shot in
// another.
class MomentLabels : public ::testing::Test {
protected:
    void SetUp() override { dir_ = test::fresh_test_dir("moment-labels"); }
    void TearDown() override { fs::remove_all(dir_); }

    // A preview file with its own small content; its Base64 is easy to predict.
    fs::path preview(const std::string& name, std::string content = {}) {
        // The name is part of the content, so two previews differ in their bytes and their request
        // bodies can be told apart.
        if (content.empty()) content = "\xFF\xD8\xFF\xE0 " + name;
        const fs::path p = dir_ / name;
        write_text(p, content);
        return p;
    }
    static LabelShot shot(const std::string& id, const fs::path& p) { return {id, p.string()}; }

    // Both limits are short, so a server that hangs makes a test fail within seconds. The cancel
    // test depends on the 5 s answer limit.
    static MomentServer server_at(std::string base_url) {
        MomentServer s;
        s.base_url = std::move(base_url);
        s.health_timeout = 2s;
        s.answer_timeout = 5s;
        return s;
    }

    // Runs the labelling from a thread of its own, so that a test can act while a request is in
    // flight. The sink refers to locals of this lambda, which stay alive because get() waits for
    // the coroutine to end.
    static std::future<Outcome> start(std::vector<LabelShot> shots, MomentServer server) {
        return std::async(std::launch::async, [shots = std::move(shots), server = std::move(server)]() mutable {
            Outcome out;
            std::mutex m;
            auto sink = [&](const LabelEvent& e) {
                // The sink is called from the io context's side while another thread waits, so the
                // list is guarded.
                std::lock_guard lock(m);
                out.events.push_back(e);
            };
            out.answer = asio::co_spawn(core::rt::io(), label_shots(std::move(shots), std::move(server), sink),
                                        asio::use_future)
                             .get();
            return out;
        });
    }

    // Captures stderr for the length of the run and waits for the end before it takes the text, so
    // the log is complete.
    static Outcome run(std::vector<LabelShot> shots, MomentServer server) {
        ::testing::internal::CaptureStderr();
        Outcome out = start(std::move(shots), std::move(server)).get();
        out.log = ::testing::internal::GetCapturedStderr();
        return out;
    }

    // Builds the expected request from the file on disk, so a wrong or shortened upload shows up
    // as a different body.
    static std::string body_for(const fs::path& p) { return golden_body(base64(file_text(p))); }

    fs::path dir_;
};

void expect_events(const Outcome& out, const std::vector<std::array<std::string, 3>>& want) {
    // A wrong count leaves this helper at once, which keeps the loop within both lists. The log is
    // printed because it tells why a shot has no event.
    ASSERT_EQ(out.events.size(), want.size()) << out.log;
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(out.events[i].id, want[i][0]);
        EXPECT_EQ(out.events[i].scene, want[i][1]);
        EXPECT_EQ(out.events[i].description, want[i][2]);
    }
}

TEST_F(MomentLabels, LabelsFromTheModelThenFromTheCache) {
    MomentStub stub;
    const auto a = preview("a.jpg");
    const auto b = preview("b.jpg");
    // The first caption has spaces and a line break around it, which must be trimmed. The second
    // answer has no caption, which must come out as an empty one.
    stub.script({labelled("bride_portrait", "  Bride laughing by the window\n"), answer(completion(R"({"label":"cake"})"))});

    auto first = run({shot("1", a), shot("2", b)}, server_at(stub.base_url()));
    ASSERT_TRUE(first.answer) << first.answer.error();
    expect_events(first, {{"1", "bride_portrait", "Bride laughing by the window"}, {"2", "cake", ""}});
    EXPECT_EQ(first.log, "");
    // Two shots needed the server, but readiness was asked once: the result holds for the rest of
    // the run.
    EXPECT_EQ(stub.health_calls.load(), 1);
    EXPECT_EQ(stub.bodies(), (std::vector<std::string>{body_for(a), body_for(b)}));
    EXPECT_EQ(stub.content_types(), (std::vector<std::string>{"application/json", "application/json"}));
    EXPECT_EQ(file_text(dir_ / "a.label.json"), R"(["bride_portrait","Bride laughing by the window"])");
    EXPECT_EQ(file_text(dir_ / "b.label.json"), R"(["cake",""])");

    // Every shot has its answer on disk: the server is never asked, not even for readiness.
    stub.stop();
    // Success with an address where no server answers shows that cached shots need no readiness
    // check.
    auto second = run({shot("1", a), shot("2", b)}, server_at(unused_base_url()));
    ASSERT_TRUE(second.answer);
    expect_events(second, {{"1", "bride_portrait", "Bride laughing by the window"}, {"2", "cake", ""}});
    EXPECT_EQ(stub.health_calls.load(), 1);
    EXPECT_EQ(stub.chat_calls.load(), 2);
}

TEST_F(MomentLabels, AFailedShotIsLoggedAndTheRunGoesOn) {
    MomentStub stub;
    std::vector<LabelShot> shots;
    for (int i = 1; i <= 6; ++i) shots.push_back(shot(std::to_string(i), preview("p" + std::to_string(i) + ".jpg")));
    // The inserts at 1, 2 and 3 give the order 1, missing, folder, nul, 2, 3, 4, 5, 6, so failures
    // are mixed with shots that can be read.
    shots.insert(shots.begin() + 1, {"missing", (dir_ / "gone.jpg").string()});
    fs::create_directory(dir_ / "folder.jpg");
    shots.insert(shots.begin() + 2, {"folder", (dir_ / "folder.jpg").string()});
    // A NUL would cut the path short for the system, to the readable p1.jpg.
    shots.insert(shots.begin() + 3, {"nul", (dir_ / "p1.jpg").string() + std::string(1, '\0') + ".x"});
    // Replies are used up in order. The three previews that can't be read send no request, so
    // reply n belongs to shot n.
    stub.script({
        labelled("getting_ready", "Makeup"),
        answer(R"({"error":"model crashed"})", 500),
        answer("upstream timed out"),
        // Not UTF-8 inside the caption: taken with a replacement character.
        answer("{\"choices\":[{\"message\":{\"content\":\"{\\\"label\\\":\\\"dance\\\",\\\"caption\\\":\\\"Dance\xC3 floor\\\"}\"}}]}"),
        cut(),
        labelled("details", "Rings"),
    });

    auto out = run(shots, server_at(stub.base_url()));
    ASSERT_TRUE(out.answer);
    expect_events(out, {{"1", "getting_ready", "Makeup"}, {"4", "dance", "Dance\xEF\xBF\xBD floor"}, {"6", "details", "Rings"}});
    // Nine shots but six requests: a preview that can't be read never reaches the server.
    EXPECT_EQ(stub.chat_calls.load(), 6);
    EXPECT_EQ(stub.health_calls.load(), 1);

    const std::vector<std::pair<std::string, std::string>> lines = {
        {"missing", ": Couldn't read the preview: No such file or directory (os error 2)\n"},
        {"folder", ": Couldn't read the preview: Is a directory (os error 21)\n"},
        {"nul", ": Couldn't read the preview: Invalid argument (os error 22)\n"},
        {"2", ": No answer from the moment model\n"},
        {"3", ": [json.exception.parse_error"},
        {"5", ": "},
    };
    // Each search starts at the previous match, so the log lines must also come in the order of
    // the shots.
    std::size_t at = 0;
    for (const auto& [id, text] : lines) {
        const auto found = out.log.find("[moment_labels] " + id + text, at);
        ASSERT_NE(found, std::string::npos) << id << " in\n" << out.log;
        at = found;
    }
    // A body cut short fails with the client's own text, without the no-answer prefix.
    EXPECT_EQ(out.log.find("[moment_labels] 5: The moment model didn't answer"), std::string::npos) << out.log;
    for (const char* name : {"p1", "p4", "p6"}) EXPECT_TRUE(fs::exists(dir_ / (std::string(name) + ".label.json"))) << name;
    // A failed shot must leave no cache file, otherwise a later run would take the failure for an
    // answer.
    for (const char* name : {"p2", "p3", "p5", "gone", "folder"})
        EXPECT_FALSE(fs::exists(dir_ / (std::string(name) + ".label.json"))) << name;
}

TEST_F(MomentLabels, ADroppedConnectionFailsTheShotOnly) {
    DroppingServer server;
    auto out = run({shot("1", preview("a.jpg")), shot("2", preview("b.jpg"))}, server_at(server.base_url()));
    // The run still succeeds: losing the connection during a request is a failure of that shot,
    // not a server that isn't ready.
    ASSERT_TRUE(out.answer);
    EXPECT_TRUE(out.events.empty());
    EXPECT_NE(out.log.find("[moment_labels] 1: The moment model didn't answer: "), std::string::npos) << out.log;
    EXPECT_NE(out.log.find("[moment_labels] 2: The moment model didn't answer: "), std::string::npos) << out.log;
}

TEST_F(MomentLabels, AServerThatIsNotReadyEndsTheRunAtTheFirstUncachedShot) {
    const auto cached = preview("cached.jpg");
    write_text(dir_ / "cached.label.json", R"(["couple","Walking in"])");
    const auto fresh = preview("fresh.jpg");
    const auto later = preview("later.jpg");
    // This shot comes after the uncached one. It has a valid answer on disk, but the run ends
    // before reaching it, so no event for it is expected.
    write_text(dir_ / "later.label.json", R"(["cake","Cutting"])");

    MomentStub unhealthy;
    unhealthy.health_status = 503;
    const std::string unused = unused_base_url();
    // Two ways of not being ready, a 503 status and no server at all, must give the same message.
    for (const std::string& url : {unhealthy.base_url(), unused}) {
        auto out = run({shot("c", cached), shot("f", fresh), shot("l", later)}, server_at(url));
        ASSERT_FALSE(out.answer) << url;
        EXPECT_EQ(out.answer.error(), "The moment model isn't set up on this computer");
        expect_events(out, {{"c", "couple", "Walking in"}});
        EXPECT_EQ(out.log, "");
    }
    // The stub served only the first of the two rounds, and one check was enough to end that run
    // without a single request.
    EXPECT_EQ(unhealthy.health_calls.load(), 1);
    EXPECT_EQ(unhealthy.chat_calls.load(), 0);
    EXPECT_FALSE(fs::exists(dir_ / "fresh.label.json"));

    // Without shots nothing needs the server, so even an address with no server gives success.
    auto empty = run({}, server_at(unused));
    EXPECT_TRUE(empty.answer);
    EXPECT_TRUE(empty.events.empty());
}

TEST_F(MomentLabels, UnusableCacheFilesAreLabelledAgainAndReplaced) {
    MomentStub stub;
    // Five contents that aren't an array of exactly two strings: too many entries, another type,
    // nothing, a number, and a missing bracket.
    const std::vector<std::string> bad = {R"(["cake","a","b"])", "{}", "", R"(["cake",2])", "[\"cake\""};
    std::vector<LabelShot> shots;
    std::vector<Reply> replies;
    for (std::size_t i = 0; i < bad.size(); ++i) {
        const std::string name = "s" + std::to_string(i);
        shots.push_back(shot(name, preview(name + ".jpg")));
        write_text(dir_ / (name + ".label.json"), bad[i]);
        replies.push_back(labelled("guests", "Guests " + std::to_string(i)));
    }
    // A folder where the cache file belongs: the answer still reaches the interface.
    shots.push_back(shot("held", preview("held.jpg")));
    // The answer can't be stored here. The event must be sent all the same, and the folder must
    // stay.
    fs::create_directory(dir_ / "held.label.json");
    replies.push_back(labelled("dance", "First dance"));
    stub.script(std::move(replies));

    auto out = run(shots, server_at(stub.base_url()));
    ASSERT_TRUE(out.answer);
    // Five damaged files and the held folder make six events, and six requests as well, since none
    // of those files may count as a cached answer.
    ASSERT_EQ(out.events.size(), bad.size() + 1);
    EXPECT_EQ(stub.chat_calls.load(), static_cast<int>(bad.size() + 1));
    for (std::size_t i = 0; i < bad.size(); ++i)
        EXPECT_EQ(file_text(dir_ / ("s" + std::to_string(i) + ".label.json")),
                  R"(["guests","Guests )" + std::to_string(i) + R"("])");
    EXPECT_EQ(out.events.back().scene, "dance");
    EXPECT_TRUE(fs::is_directory(dir_ / "held.label.json"));
}

// Shots are handled one after another, so the file written for x already answers y. The stub has
// just one reply, and a second request would raise the count to 2.
TEST_F(MomentLabels, TheSamePreviewTwiceIsAskedOnce) {
    MomentStub stub;
    const auto p = preview("twice.jpg");
    stub.script({labelled("entertainment", "The band")});
    auto out = run({shot("x", p), shot("y", p)}, server_at(stub.base_url()));
    ASSERT_TRUE(out.answer);
    expect_events(out, {{"x", "entertainment", "The band"}, {"y", "entertainment", "The band"}});
    EXPECT_EQ(stub.chat_calls.load(), 1);
}

TEST_F(MomentLabels, CancelStopsARequestInFlightAndTheShotsAfterIt) {
    MomentStub stub;
    const auto held_preview = preview("held.jpg");
    stub.script({held()});
    auto pending = start({shot("1", held_preview), shot("2", preview("next.jpg"))}, server_at(stub.base_url()));
    // The flag may be set only once the request is in flight. A run clears it when it starts, so
    // an earlier cancel could be lost.
    ASSERT_TRUE(stub.wait_for_chats(1));
    cull_label_cancel_flag() = true;
    // 4 s is below the 5 s answer limit, so a run that is over by now was ended by the cancel and
    // not by the timeout.
    ASSERT_EQ(pending.wait_for(4s), std::future_status::ready);
    auto out = pending.get();
    // A cancelled run counts as success with fewer events, not as an error.
    ASSERT_TRUE(out.answer);
    EXPECT_TRUE(out.events.empty());
    // Still one request: the second shot was never sent.
    EXPECT_EQ(stub.chat_calls.load(), 1);
    EXPECT_FALSE(fs::exists(dir_ / "held.label.json"));

    // The next run clears the old cancel and labels as usual.
    stub.release();
    stub.script({labelled("other", "Empty hall")});
    auto again = run({shot("1", held_preview)}, server_at(stub.base_url()));
    ASSERT_TRUE(again.answer);
    expect_events(again, {{"1", "other", "Empty hall"}});
}

TEST_F(MomentLabels, ASilentServerCostsOneShotItsTimeLimit) {
    MomentStub stub;
    stub.script({held(), labelled("couple", "Portrait by the lake")});
    auto server = server_at(stub.base_url());
    // Only the answer limit is cut. The first reply is held back and runs into it, while the
    // second has to arrive within the same 300 ms.
    server.answer_timeout = 300ms;
    auto out = run({shot("1", preview("a.jpg")), shot("2", preview("b.jpg"))}, server);
    ASSERT_TRUE(out.answer);
    expect_events(out, {{"2", "couple", "Portrait by the lake"}});
    EXPECT_NE(out.log.find("[moment_labels] 1: The moment model didn't answer: operation timed out\n"),
              std::string::npos)
        << out.log;
}

TEST(MomentServerHealth, ReadyExactlyOnA2xxStatus) {
    lumra::testing::LoopbackServer server;
    // The handler runs on the server's side while the test changes these values, so both are
    // atomic.
    std::atomic<int> status{200};
    std::atomic<bool> endless{false};
    server.routes().Get("/health", [&](const httplib::Request&, httplib::Response& res) {
        res.status = status.load();
        // The redirect leads to a page that answers 200. The table expects 302 to mean not ready,
        // so the check must judge the first status and not follow it.
        if (status == 302) res.set_header("Location", "/health-ok");
        if (endless) {
            // A body that never ends: the status alone must decide, without waiting for it.
            res.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
                // One small chunk every 20 ms keeps the body open. The result of the write is
                // passed on, so the handler can stop once the client has gone.
                std::this_thread::sleep_for(20ms);
                return sink.write("ok\n", 3);
            });
        } else {
            res.set_content("{}", "application/json");
        }
    });
    server.routes().Get("/health-ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "text/plain"); });
    server.start();
    MomentServer s;
    s.base_url = server.url("");
    s.health_timeout = 5s;

    // 200 and 299 are the two ends of the accepted range, and 204 shows that a status without a
    // body will do.
    for (const auto& [code, ready] : std::vector<std::pair<int, bool>>{
             {200, true}, {204, true}, {299, true}, {302, false}, {404, false}, {500, false}, {503, false}}) {
        status = code;
        EXPECT_EQ(moment_server_healthy(s), ready) << code;
    }
    status = 200;
    endless = true;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(moment_server_healthy(s));
    // The health limit is 5 s, so a check that waited for the body's end would run well past these
    // 2 s.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    server.stop();

    // No server at all must give a plain false, just as a bad status does.
    s.base_url = unused_base_url();
    EXPECT_FALSE(moment_server_healthy(s));
}

TEST(MomentServerSetting, OnlyLoopbackAddressesAreTaken) {
    const struct {
        const char* value;
        const char* base_url;  // null: refused
    } cases[] = {
        {nullptr, "http://127.0.0.1:8791"},
        {"", "http://127.0.0.1:8791"},
        {"127.0.0.1:40123", "http://127.0.0.1:40123"},
        {"localhost:8791", "http://localhost:8791"},
        {"[::1]:8791", "http://[::1]:8791"},
        {"192.168.1.20:8791", nullptr},
        {"models.example.com:8791", nullptr},
        {"127.0.0.1", nullptr},
        {"127.0.0.1:", nullptr},
        {"127.0.0.1:0", nullptr},
        {"127.0.0.1:65536", nullptr},
        {"127.0.0.1:80x", nullptr},
        {"127.0.0.1:-1", nullptr},
        {"http://127.0.0.1:8791", nullptr},
        {"127.0.0.1@evil.example:8791", nullptr},
    };
    for (const auto& c : cases) {
        auto s = moment_server_from_setting(c.value);
        if (c.base_url) {
            ASSERT_TRUE(s) << c.value;
            EXPECT_EQ(s->base_url, c.base_url);
            // An accepted setting must come with usable limits; a limit of zero would leave no
            // time for an answer.
            EXPECT_GT(s->health_timeout.count(), 0);
            EXPECT_GT(s->answer_timeout.count(), 0);
        } else {
            ASSERT_FALSE(s) << c.value;
            EXPECT_EQ(s.error(), "LUMRA_MOMENT_SERVER must be a loopback address and port, such as 127.0.0.1:8791");
        }
    }
}

}  // namespace
}  // namespace lumra::analysis
