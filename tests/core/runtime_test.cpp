#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <asio/use_future.hpp>

#include "core/runtime.h"

namespace lumra::core::rt {
namespace {

template <class T>
T run(Task<T> task) {
    std::promise<T> done;
    auto future = done.get_future();
    asio::co_spawn(io(), std::move(task), [&done](std::exception_ptr e, T v) {
        if (e) done.set_exception(e);
        else done.set_value(std::move(v));
    });
    return future.get();
}

Task<std::string> blocking_value() {
    auto job = [text = std::string("from the pool")] { return text; };
    auto r = co_await blocking(std::move(job));
    co_return r.value_or("join failed");
}

Task<std::string> blocking_throw() {
    auto job = []() -> int { throw std::runtime_error("boom"); };
    auto r = co_await blocking(std::move(job));
    co_return r ? "no failure" : r.error();
}

TEST(Runtime, BlockingJobsHandBackTheirValueOrAJoinFailure) {
    EXPECT_EQ(run(blocking_value()), "from the pool");
    EXPECT_EQ(run(blocking_throw()), "task panicked: boom");
}

// The pool starts its threads as jobs come: 32 jobs that each wait until all 32 run at once
// finish only if a thread was started for every one of them, and jobs posted in waves, each
// after the last has finished, reuse the threads already there.
TEST(Runtime, BlockingPoolRunsAsManyJobsAtOnceAsAreWaiting) {
    constexpr int kJobs = 32;
    std::mutex m;
    std::condition_variable cv;
    int running = 0;
    int released = 0;
    int timed_out = 0;
    for (int wave = 0; wave < 3; ++wave) {
        for (int i = 0; i < kJobs; ++i) {
            post_blocking([&] {
                std::unique_lock lock(m);
                ++running;
                cv.notify_all();
                if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return running >= kJobs; }))
                    ++timed_out;
                ++released;
                cv.notify_all();
            });
        }
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return released == kJobs; }));
        EXPECT_EQ(timed_out, 0) << "wave " << wave;
        running = 0;
        released = 0;
    }
}

struct Gathering {
    std::mutex m;
    std::condition_variable cv;
    int expected = 0;
    int running = 0;
    int finished = 0;
    int timed_out = 0;
};

// Holds its worker until all the gathering's tasks run at once.
Task<void> gather(Gathering& g) {
    std::unique_lock lock(g.m);
    ++g.running;
    g.cv.notify_all();
    if (!g.cv.wait_for(lock, std::chrono::seconds(10), [&] { return g.running >= g.expected; }))
        ++g.timed_out;
    ++g.finished;
    g.cv.notify_all();
    co_return;
}

// Workers start as tasks are spawned: tasks that each hold their worker until all of them run
// at once finish only if a worker was started for every one of them.
TEST(Runtime, SpawnedTasksEachGetAWorker) {
    const unsigned limit = std::max(2u, std::thread::hardware_concurrency());
    if (limit < 4) GTEST_SKIP() << "needs four processors, has " << limit;
    Gathering g;
    g.expected = static_cast<int>(std::min(limit - 1, 6u));
    for (int i = 0; i < g.expected; ++i) spawn(gather(g));
    std::unique_lock lock(g.m);
    ASSERT_TRUE(g.cv.wait_for(lock, std::chrono::seconds(20), [&] { return g.finished == g.expected; }));
    EXPECT_EQ(g.timed_out, 0);
}

Task<int> hold(Semaphore& s, std::vector<int>& order, std::mutex& m, int id) {
    auto permit = co_await s.acquire();
    {
        std::lock_guard lock(m);
        order.push_back(id);
    }
    co_await sleep_for(std::chrono::milliseconds(5));
    co_return id;
}

TEST(Runtime, SemaphoreServesWaitersInOrderAndBoundsConcurrency) {
    // One thread runs the tasks, so they reach acquire() in the order they were spawned.
    asio::io_context local;
    Semaphore sem(1);
    std::vector<int> order;
    std::mutex m;
    for (int i = 0; i < 8; ++i) asio::co_spawn(local, hold(sem, order, m, i), asio::detached);
    local.run();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(sem.available(), 1u);

    // With three permits no more than three holders run at once.
    Semaphore three(3);
    std::atomic<int> inside{0}, most{0};
    auto worker = [&]() -> Task<void> {
        auto permit = co_await three.acquire();
        most = std::max(most.load(), ++inside);
        co_await sleep_for(std::chrono::milliseconds(2));
        --inside;
    };
    std::vector<std::future<void>> done;
    for (int i = 0; i < 12; ++i) done.push_back(asio::co_spawn(io(), worker(), asio::use_future));
    for (auto& f : done) f.get();
    EXPECT_EQ(most.load(), 3);
}

}  // namespace
}  // namespace lumra::core::rt
