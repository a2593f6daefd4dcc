/*
 * Checks how blocking_within() reports a blocking job that returns, throws or overruns its limit.
 * The answer has two layers: the outer optional is empty when the deadline came first, and the
 * inner result holds either the job's value or the text of its exception.
 */
#include "transfers/deadline.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "transfer_fixture.h"

namespace {

namespace xfer = lumra::transfers;
using namespace std::chrono_literals;
using xfer::testing::run;

lumra::core::rt::Task<std::optional<lumra::core::rt::Joined<int>>> within(
    std::chrono::milliseconds work, std::chrono::milliseconds limit, bool throws = false) {
    auto job = [work, throws] {
        std::this_thread::sleep_for(work);
        if (throws) throw std::runtime_error("decoder blew up");
        return 42;
    };
    co_return co_await xfer::blocking_within(std::move(job), limit);
}

TEST(BlockingWithin, AJobThatEndsInTimeGivesItsResult) {
    const auto outcome = run(within(0ms, 10s));
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(outcome->has_value());
    EXPECT_EQ(**outcome, 42);
}

TEST(BlockingWithin, AJobThatThrowsIsAJoinFailure) {
    // The limit is far away, so the outer layer is filled and the failure shows in the inner one.
    const auto outcome = run(within(0ms, 10s, true));
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->has_value());
    EXPECT_NE(outcome->error().find("decoder blew up"), std::string::npos) << outcome->error();
}

TEST(BlockingWithin, TheDeadlineAnswersWithoutWaitingForTheJob) {
    std::atomic<bool> finished{false};
    // The closure stays in a local variable because the coroutine reads its capture from it while
    // running; a temporary would be gone by then.
    auto task = [&finished]() -> lumra::core::rt::Task<std::optional<lumra::core::rt::Joined<int>>> {
        auto job = [&finished] {
            std::this_thread::sleep_for(400ms);
            finished = true;
            return 1;
        };
        co_return co_await xfer::blocking_within(std::move(job), 20ms);
    };
    const auto outcome = run(task());
    EXPECT_FALSE(outcome.has_value());
    EXPECT_FALSE(finished.load()) << "the answer came only after the job";
    // The late result is dropped quietly once the job ends.
    while (!finished.load()) std::this_thread::sleep_for(10ms);
    // The job sets the flag just before it returns, so this pause leaves time for its late result
    // to be handled.
    std::this_thread::sleep_for(20ms);
}

}  // namespace
