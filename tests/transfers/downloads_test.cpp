/*
 * Runs whole download jobs against a loopback server and checks the summary, the progress calls,
 * the files left on disk and the requests the server saw. Handlers run on the server's threads, so
 * they report through atomic counters and a gate guarded by a mutex. One route holds its slot for
 * a moment to make overlapping visible; another sends a first piece and waits at the gate, which
 * lets a test cancel a job while its transfers are under way.
 */
#include "transfers/downloads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/http_server.h"
#include "transfer_fixture.h"
#include "transfers/job_state.h"

namespace lumra::transfers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The term i / 251 keeps the pattern from repeating every 256 bytes: with seed 0, byte 0 is 0 but
// byte 256 is 1. A block that is lost, doubled or moved therefore tends to show. The seed shifts
// the start, so bodies differ from each other.
std::string pattern_bytes(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed * 17 + i / 251) & 0xFF);
    return s;
}

// Lists whatever the folder holds, temporaries included. It throws if the folder is missing, so an
// empty result also shows that the job made the folder.
std::set<std::string> entries_of(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// Records the progress calls and checks they count up by one to the total.
struct ProgressLog {
    std::mutex mutex;
    std::vector<DownloadProgress> events;

    // The returned function points back to this log, which must live until the job has ended.
    DownloadProgressSink sink() {
        return [this](const DownloadProgress& p) {
            std::lock_guard lock(mutex);
            events.push_back(p);
        };
    }
    // Position i must hold completed i + 1, so a repeated, skipped or late count fails. Failed and
    // cancelled items count like saved ones.
    void expect_one_per_item(const std::string& job_id, std::size_t total) {
        std::lock_guard lock(mutex);
        ASSERT_EQ(events.size(), total);
        for (std::size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].job_id, job_id);
            EXPECT_EQ(events[i].completed, i + 1);
            EXPECT_EQ(events[i].total, total);
        }
    }
};

class DownloadsTest : public testing::TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        // Lengths of 200000, 207777 and 215554 bytes make swapped bodies differ in size as well as
        // content.
        for (unsigned i = 0; i < 3; ++i) bodies_.push_back(pattern_bytes(200'000 + i * 7'777, i));
        auto& routes = server_.routes();
        routes.Get(R"(/file/(\d+))", [this](const httplib::Request& rq, httplib::Response& res) {
            track_request();
            const auto i = std::stoul(rq.matches[1]);
            std::this_thread::sleep_for(100ms);  // holds the slot, so overlapping shows
            res.set_content(bodies_.at(i % bodies_.size()), "application/octet-stream");
            // Counted down before the handler returns, and so before the body is sent. The client
            // cannot begin its next request while this one still counts, which would push the
            // maximum above the real limit.
            in_flight_--;
        });
        routes.Get("/missing", [this](const httplib::Request&, httplib::Response& res) {
            track_request();
            res.status = 404;
            res.set_content("no such photo", "text/plain");
            in_flight_--;
        });
        // Sends a first piece, then holds the rest until the test opens the gate.
        routes.Get(R"(/gated/(\d+))", [this](const httplib::Request&, httplib::Response& res) {
            track_request();
            in_flight_--;
            // The server calls the provider again and again until done(). Piece 0 goes out at
            // once, pieces 1 to 3 wait for the gate, and the fourth ends the body at 4 x 16384 =
            // 65536 bytes.
            res.set_chunked_content_provider("application/octet-stream",
                                             [this, sent = 0](std::size_t, httplib::DataSink& sink) mutable {
                const std::string piece = pattern_bytes(16'384, static_cast<unsigned>(sent));
                if (sent == 0) {
                    sink.write(piece.data(), piece.size());
                    first_pieces_++;
                } else {
                    std::unique_lock lock(gate_mutex_);
                    // The time limit frees the server's thread even if the gate is never opened.
                    gate_cv_.wait_for(lock, 10s, [this] { return gate_open_; });
                    sink.write(piece.data(), piece.size());
                    if (sent == 3) sink.done();
                }
                ++sent;
                return true;
            });
        });
        server_.start();
    }
    void TearDown() override {
        // The gate opens first, since stopping the server waits for handlers still held at it. The
        // explicit stop matters too: server_ is declared first and so destroyed last, after the
        // counters, bodies and gate its handlers use.
        open_gate();
        server_.stop();
        TransferTest::TearDown();
    }

    void track_request() {
        requests_++;
        const int now = ++in_flight_;
        int seen = max_in_flight_.load();
        // Raises the maximum without a lock. If now is 3 and another thread stores 4 first, the
        // exchange fails, seen becomes 4 and the loop ends.
        while (now > seen && !max_in_flight_.compare_exchange_weak(seen, now)) {
        }
    }
    void open_gate() {
        {
            // Setting the flag under the mutex keeps a waiter from missing the wake-up between
            // testing the flag and going to sleep.
            std::lock_guard lock(gate_mutex_);
            gate_open_ = true;
        }
        gate_cv_.notify_all();
    }

    std::expected<DownloadSummary, std::string> run(const std::string& job_id, const fs::path& dir,
                                                    std::vector<DownloadRequest> items,
                                                    ProgressLog& log) {
        return testing::run(download_files(job_id, dir, std::move(items), log.sink()));
    }

    lumra::testing::LoopbackServer server_;
    std::vector<std::string> bodies_;
    std::atomic<int> requests_{0};
    std::atomic<int> in_flight_{0};
    std::atomic<int> max_in_flight_{0};
    std::atomic<int> first_pieces_{0};
    std::mutex gate_mutex_;
    std::condition_variable gate_cv_;
    bool gate_open_ = false;
};

TEST_F(DownloadsTest, SavesEveryFileByteForByteFourAtATime) {
    const fs::path dir = root() / "made" / "on" / "demand";
    std::vector<DownloadRequest> items;
    for (int i = 0; i < 10; ++i)
        items.push_back({server_.url("/file/" + std::to_string(i)), "shot" + std::to_string(i) + ".jpg"});
    ProgressLog log;
    auto summary = run("job-many", dir, items, log);
    ASSERT_TRUE(summary.has_value()) << summary.error();
    EXPECT_EQ(summary->saved, 10u);
    EXPECT_TRUE(summary->failed.empty());
    EXPECT_FALSE(summary->cancelled);
    // Exactly four: more would break the limit, and fewer would mean the slots are not filled. The
    // 100 ms hold in the handler gives the requests time to overlap.
    EXPECT_EQ(max_in_flight_.load(), 4);
    log.expect_one_per_item("job-many", 10);

    std::set<std::string> expected;
    for (int i = 0; i < 10; ++i) {
        const std::string name = "shot" + std::to_string(i) + ".jpg";
        expected.insert(name);
        auto bytes = core::read_whole_file(dir / name);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), bodies_[i % 3]) << name;
    }
    EXPECT_EQ(entries_of(dir), expected);  // no temporary left beside them
}

TEST_F(DownloadsTest, FailedItemIsReportedAloneAndExistingFilesAreUntouched) {
    const fs::path dir = root() / "dest";
    write("dest/photo.jpg", "keep me");
    // The file on disk holds "photo.jpg", so the two requests for that name get (1) and (2). The
    // second item fails at the server, the last one on its ftp address.
    std::vector<DownloadRequest> items = {
        {server_.url("/file/0"), "photo.jpg"},
        {server_.url("/missing"), "gone/../x?.jpg"},
        {server_.url("/file/1"), "photo.jpg"},
        {"ftp://127.0.0.1/nothing", "other.jpg"},
    };
    ProgressLog log;
    ::testing::internal::CaptureStderr();
    auto summary = run("job-mixed", dir, items, log);
    // Taken before the first assertion that can leave the test, so that standard error is restored
    // in any case.
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(summary.has_value()) << summary.error();
    EXPECT_EQ(summary->saved, 2u);
    // Failures carry the name as the interface sent it, and the 404 only its own item.
    ASSERT_EQ(summary->failed.size(), 2u);
    // Searched for rather than indexed, because transfers run side by side and the order of
    // failures is not fixed.
    EXPECT_NE(std::ranges::find(summary->failed, "gone/../x?.jpg"), summary->failed.end());
    EXPECT_NE(std::ranges::find(summary->failed, "other.jpg"), summary->failed.end());
    EXPECT_NE(diagnostics.find("[download] gone/../x?.jpg: HTTP 404 Not Found\n"), std::string::npos)
        << diagnostics;
    log.expect_one_per_item("job-mixed", 4);

    auto old = core::read_whole_file(dir / "photo.jpg");
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(std::string(old->begin(), old->end()), "keep me");
    auto first = core::read_whole_file(dir / "photo (1).jpg");
    auto second = core::read_whole_file(dir / "photo (2).jpg");
    ASSERT_TRUE(first.has_value() && second.has_value());
    // Numbers follow the order of the requests, not the order in which transfers finish.
    EXPECT_EQ(std::string(first->begin(), first->end()), bodies_[0]);
    EXPECT_EQ(std::string(second->begin(), second->end()), bodies_[1]);
    EXPECT_EQ(entries_of(dir), (std::set<std::string>{"photo.jpg", "photo (1).jpg", "photo (2).jpg"}));
}

TEST_F(DownloadsTest, JobCancelledBeforeItStartsMakesNoRequest) {
    const fs::path dir = root() / "early";
    // The id is remembered although no such job runs yet, and the job finds it on starting.
    cancel_download_job("job-early");
    std::vector<DownloadRequest> items = {{server_.url("/file/0"), "a.jpg"},
                                          {server_.url("/missing"), "b.jpg"}};
    ProgressLog log;
    auto summary = run("job-early", dir, items, log);
    ASSERT_TRUE(summary.has_value()) << summary.error();
    EXPECT_EQ(summary->saved, 0u);
    EXPECT_TRUE(summary->failed.empty());
    EXPECT_TRUE(summary->cancelled);
    EXPECT_EQ(requests_.load(), 0);
    log.expect_one_per_item("job-early", 2);
    EXPECT_TRUE(entries_of(dir).empty());
    EXPECT_FALSE(is_download_cancelled("job-early"));  // the job took its id back out
}

TEST_F(DownloadsTest, CancellingMidwayStopsTransfersAndLeavesNoPartialFiles) {
    const fs::path dir = root() / "midway";
    std::vector<DownloadRequest> items;
    for (int i = 0; i < 6; ++i) items.push_back({server_.url("/gated/" + std::to_string(i)), "big.raw"});
    ProgressLog log;
    ::testing::internal::CaptureStderr();
    // Spawned with a future instead of run(), which would block this thread until the job ended
    // and leave no moment to cancel.
    auto task = asio::co_spawn(core::rt::io(), download_files("job-mid", dir, items, log.sink()),
                               asio::use_future);
    // Four transfers are under way with a piece each written to disk; the last two wait.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (first_pieces_.load() < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(first_pieces_.load(), 4);
    // Cancelled before the gate opens: in the other order a transfer could receive its remaining
    // pieces and be saved.
    cancel_download_job("job-mid");
    open_gate();
    auto summary = task.get();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // cancelled files are not failures
    ASSERT_TRUE(summary.has_value()) << summary.error();
    EXPECT_EQ(summary->saved, 0u);
    EXPECT_TRUE(summary->failed.empty());
    EXPECT_TRUE(summary->cancelled);
    // The two waiting items never reach the server, yet they still count in the progress below.
    EXPECT_EQ(requests_.load(), 4);
    log.expect_one_per_item("job-mid", 6);
    EXPECT_TRUE(entries_of(dir).empty());
}

TEST_F(DownloadsTest, EmptyBatchAndUnusableFolder) {
    ProgressLog log;
    // With no items the job still makes the folder and succeeds.
    auto empty = run("job-empty", root() / "new" / "folder", {}, log);
    ASSERT_TRUE(empty.has_value()) << empty.error();
    EXPECT_EQ(empty->saved, 0u);
    EXPECT_TRUE(empty->failed.empty());
    EXPECT_FALSE(empty->cancelled);
    EXPECT_TRUE(fs::is_directory(root() / "new" / "folder"));

    write("plain-file", "x");
    // A folder cannot be made below a plain file, so the job as a whole fails before any request,
    // instead of listing its items as failed.
    auto refused = run("job-file", root() / "plain-file" / "sub", {{server_.url("/file/0"), "a.jpg"}}, log);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("Couldn't open that folder: ")) << refused.error();
    EXPECT_EQ(requests_.load(), 0);
    // Both jobs shared this log, so the empty batch sent no progress either.
    EXPECT_TRUE(log.events.empty());
}

}  // namespace
}  // namespace lumra::transfers
