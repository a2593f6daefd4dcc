// The RAW decoder in its worker processes: a file that hangs or crashes it costs that file.
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <map>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <asio/use_future.hpp>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "cards/import_state.h"
#include "cards/make_jpegs.h"
#include "cards/raw_decoder.h"
#include "cards/raw_jpeg.h"
#include "cards/upload.h"
#include "../support/raw_workers.h"
#include "../support/test_dirs.h"

namespace lumra::cards {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kData = fs::path(LUMRA_TESTDATA);
const fs::path kLooping = kData / "crafted/libraw_loop_phase_one.iiq";
const fs::path kGood = kData / "raw/kodak_c330.raw";

class RawWorkers : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kLooping) || !fs::exists(kGood)) GTEST_SKIP() << "no test data";
        dir_ = test::fresh_test_dir("raw-workers");
        card_import_cancel_flag() = false;
    }
    void TearDown() override {
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    // No worker left spinning: each one there is waiting for work.
    static void expect_no_worker_running() {
        for (const auto& w : test::raw_worker_children())
            EXPECT_NE(w.state, 'R') << "worker " << w.pid << " still runs";
        EXPECT_LE(test::raw_worker_children().size(), raw_worker_settings().workers);
    }
    fs::path dir_;
};

TEST_F(RawWorkers, ADecoderThatNeverAnswersCostsOnlyItsItem) {
    const test::RawWorkerSettingsFor limits(test::short_raw_limits(1500ms));
    // The same RAW cut short: a reason of its own, not "unsupported".
    const std::string whole = test::file_text(kData / "raw/canon_550d_magiclantern.dng");
    const fs::path cut = dir_ / "cut.dng";
    std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() / 2);

    std::mutex mutex;
    std::vector<JpegProgress> events;
    const std::vector<CopyItem> items = {{kLooping.string(), (dir_ / "loop.jpg").string()},
                                         {kGood.string(), (dir_ / "good.jpg").string()},
                                         {cut.string(), (dir_ / "cut.jpg").string()},
                                         {kGood.string(), (dir_ / "good2.jpg").string()}};
    const auto started = std::chrono::steady_clock::now();
    auto task = make_jpegs(items, [&](const JpegProgress& p) {
        std::lock_guard lock(mutex);
        events.push_back(p);
    });
    auto done = asio::co_spawn(core::rt::io(), std::move(task), asio::use_future);
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready) << "the batch never answered";
    const auto written = done.get();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);

    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].name, "good.jpg");
    EXPECT_EQ(written[1].name, "good2.jpg");
    // Each item's event says whether it made a JPEG and, if not, why.
    ASSERT_EQ(events.size(), 4u);
    std::map<std::string, std::optional<std::string>> errors;
    for (const auto& e : events) {
        EXPECT_EQ(e.total, 4u);
        errors[e.source] = e.error;
    }
    ASSERT_TRUE(errors[kLooping.string()]);
    EXPECT_EQ(*errors[kLooping.string()], "The RAW decoder took longer than 1.5 s on " +
                                              kLooping.string() + " and was stopped");
    EXPECT_EQ(errors[cut.string()],
              "Couldn't develop " + cut.string() + ": The file ends before its sensor data does");
    EXPECT_FALSE(errors[kGood.string()]);
    expect_no_worker_running();
}

// A cancel during the batch stops the decoder that is busy with the looping file at once,
// not when its time limit runs out.
TEST_F(RawWorkers, ACancelStopsADecoderThatIsStillBusy) {
    const test::RawWorkerSettingsFor limits(test::short_raw_limits(60s));
    std::mutex mutex;
    std::vector<JpegProgress> events;
    auto task = make_jpegs({{kLooping.string(), (dir_ / "loop.jpg").string()},
                            {kGood.string(), (dir_ / "good.jpg").string()}},
                           [&](const JpegProgress& p) {
                               std::lock_guard lock(mutex);
                               events.push_back(p);
                           });
    auto done = asio::co_spawn(core::rt::io(), std::move(task), asio::use_future);
    // Give the looping file time to reach the decoder, and the good one to be made.
    std::this_thread::sleep_for(1500ms);
    const auto cancelled_at = std::chrono::steady_clock::now();
    card_import_cancel_flag() = true;
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << "the cancel did not stop the batch";
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 2s);
    const auto written = done.get();
    card_import_cancel_flag() = false;
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].name, "good.jpg");
    // The stopped item is left out like one that never started: no event, no error.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].source, kGood.string());
    expect_no_worker_running();
}

TEST_F(RawWorkers, AProofOfALoopingFileAnswersAndLeavesNothingRunning) {
    {
        const test::RawWorkerSettingsFor limits(test::short_raw_limits(1000ms, 1000ms));
        const auto proof = compress_proof(kLooping, 1280, 82);
        ASSERT_FALSE(proof);
        EXPECT_EQ(proof.error(), "Failed to open image '" + kLooping.string() +
                                     "': The RAW decoder took longer than 1 s on " +
                                     kLooping.string() + " and was stopped");
        expect_no_worker_running();
    }
    // The pool goes on with fresh workers.
    EXPECT_TRUE(raw_to_jpeg(kGood)) << "after the stop";
}

TEST_F(RawWorkers, ACrashingWorkerFailsTheCallAndIsReplaced) {
    // A stand-in worker that takes the request and dies as a decoder crash would.
    const fs::path crasher = dir_ / "crasher";
    std::ofstream(crasher) << "#!/bin/sh\nhead -c 8 >/dev/null\nkill -SEGV $$\n";
    fs::permissions(crasher, fs::perms::owner_all);
    {
        auto s = raw_worker_settings();
        s.program = crasher;
        const test::RawWorkerSettingsFor crashing(s);
        const auto info = read_raw_info(kGood);
        ASSERT_FALSE(info);
        EXPECT_EQ(info.error(), "The RAW decoder failed on " + kGood.string() +
                                    " (killed by signal 11 (Segmentation fault))");
        const auto developed = develop_raw(kGood, {});
        ASSERT_FALSE(developed);
        EXPECT_EQ(developed.error().kind, RawFailure::stopped);

        s.program = dir_ / "missing-worker";
        const test::RawWorkerSettingsFor missing(s);
        const auto none = read_raw_info(kGood);
        ASSERT_FALSE(none);
        EXPECT_TRUE(none.error().starts_with("Couldn't start the RAW decoder: ")) << none.error();
    }
    const auto info = read_raw_info(kGood);
    ASSERT_TRUE(info) << info.error();
    ASSERT_TRUE(*info);
    EXPECT_EQ((*info)->make, "Kodak");
}

TEST_F(RawWorkers, AWorkerThatDiedWhileIdleIsReplacedUnnoticed) {
    ASSERT_TRUE(read_raw_info(kGood));
    const auto idle = test::raw_worker_children();
    ASSERT_FALSE(idle.empty());
    for (const auto& w : idle) ::kill(w.pid, SIGKILL);
    // Wholly dead, so its pipes are closed; the pool still holds it as idle. The first thread
    // of a killed process shows as a zombie while its other threads (the sanitizers' among
    // them) still hold its files open: only a waitable child is done with them.
    for (const auto& w : idle) {
        for (int i = 0; i < 500; ++i) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(w.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == w.pid)
                break;
            std::this_thread::sleep_for(10ms);
        }
    }
    for (int i = 0; i < 3; ++i) {
        const auto info = read_raw_info(kGood);
        ASSERT_TRUE(info) << info.error();
        EXPECT_TRUE(*info);
    }
}

// Workers keep what their last file left them: ones without work for a while are ended, and
// the next call starts a fresh one.
TEST_F(RawWorkers, IdleWorkersAreEndedAfterAWhile) {
    auto s = raw_worker_settings();
    s.idle_limit = 300ms;
    const test::RawWorkerSettingsFor short_idle(s);
    ASSERT_TRUE(read_raw_info(kGood));
    EXPECT_FALSE(test::raw_worker_children().empty());
    for (int i = 0; i < 300 && !test::raw_worker_children().empty(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(test::raw_worker_children().empty());
    const auto again = read_raw_info(kGood);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(*again);
}

// Many callers at once share the few workers; none waits for ever, each gets its own answer.
TEST_F(RawWorkers, MoreCallersThanWorkersAllGetTheirAnswers) {
    std::vector<std::thread> callers;
    std::atomic<int> good{0};
    for (int i = 0; i < 12; ++i)
        callers.emplace_back([&] {
            const auto info = read_raw_info(kGood);
            if (info && *info && (*info)->model == "C330") ++good;
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(good.load(), 12);
    EXPECT_LE(test::raw_worker_children().size(), raw_worker_settings().workers);
}

// A FIFO or device where a RAW file is expected has no data that LibRaw's blocking open would
// ever see: each call answers at once as for a file that is not RAW, and no worker sits in it
// until its limit.
TEST_F(RawWorkers, AFifoOrDeviceIsNoRawFileAndHoldsNoWorker) {
    const test::RawWorkerSettingsFor limits(test::short_raw_limits(5s, 5s));
    const fs::path fifo = dir_ / "pipe.CR3";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& path : {fifo, fs::path("/dev/zero")}) {
        const auto started = std::chrono::steady_clock::now();
        const auto info = read_raw_info(path);
        ASSERT_TRUE(info) << info.error();
        EXPECT_FALSE(*info) << path;
        const auto preview = raw_preview(path);
        ASSERT_TRUE(preview) << preview.error();
        EXPECT_FALSE(*preview) << path;
        const auto developed = develop_raw(path, {});
        ASSERT_FALSE(developed) << path;
        EXPECT_EQ(developed.error().kind, RawFailure::not_raw) << developed.error().message;
        EXPECT_EQ(developed.error().message, "Not a regular file");
        EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << path;
    }
    expect_no_worker_running();
}

}  // namespace
}  // namespace lumra::cards
