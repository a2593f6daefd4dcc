#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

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
    Semaphore sem(1);
    std::vector<int> order;
    std::mutex m;
    // The first holder keeps the permit while the others queue up one after the other.
    std::vector<std::future<int>> done;
    for (int i = 0; i < 8; ++i) {
        std::promise<int> p;
        done.push_back(p.get_future());
        asio::co_spawn(io(), hold(sem, order, m, i), [p = std::move(p)](std::exception_ptr, int v) mutable { p.set_value(v); });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto& f : done) f.get();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(sem.available(), 1u);
}

}  // namespace
}  // namespace lumra::core::rt
