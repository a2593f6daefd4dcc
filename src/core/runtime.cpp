#include "core/runtime.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>
#include <vector>

#include "core/allocator.h"

#include <asio/executor_work_guard.hpp>

namespace lumra::core::rt {

namespace {

// Starts a thread that is never joined (the runtime lives as long as the process) with the
// signal mask `mask`; the calling thread keeps its own.
template <class F>
void start_detached(const sigset_t& mask, F body) {
    sigset_t old;
    ::pthread_sigmask(SIG_SETMASK, &mask, &old);
    try {
        std::thread(std::move(body)).detach();
    } catch (...) {
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        throw;
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// The blocking pool starts with no thread and grows one thread at a time, when a job arrives
// and no thread is free for it, up to its limit; threads then stay for the life of the
// process. Starting all of them at once cost a one-command process a few milliseconds and
// dozens of threads it never used.
class BlockingPool {
public:
    BlockingPool() : limit_(std::max<std::size_t>(32, 4 * std::thread::hardware_concurrency())) {}

    asio::thread_pool& context() { return pool_; }

    void queued() {
        {
            std::lock_guard lock(mutex_);
            ++queued_;
            if (threads_ - busy_ >= queued_ || threads_ >= limit_) return;
            ++threads_;
        }
        try {
            start_thread();
        } catch (...) {
            std::lock_guard lock(mutex_);
            --threads_;
            if (threads_ == 0) throw;  // no thread at all would ever run the job
        }
    }
    void started() {
        std::lock_guard lock(mutex_);
        --queued_;
        ++busy_;
    }
    void finished() {
        std::lock_guard lock(mutex_);
        --busy_;
    }

private:
    void start_thread() {
        // Like the pool's own threads, these take no signals: those stay with the main thread.
        sigset_t all;
        ::sigfillset(&all);
        start_detached(all, [this] { pool_.attach(); });
    }

    asio::thread_pool pool_{0};
    const std::size_t limit_;
    std::mutex mutex_;
    std::size_t threads_ = 0;
    std::size_t busy_ = 0;    // running a job
    std::size_t queued_ = 0;  // posted, not yet picked up
};

// The task workers start two at a time and grow as tasks are spawned, keeping one more worker
// than there are tasks alive, up to one per processor: a process that runs one command starts
// two threads, not one per processor, each of which cost it its start and its end. Tasks only
// wait on the workers (heavy work goes to the blocking pool), so this is never fewer than the
// work needs.
struct Runtime {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> keep{io.get_executor()};
    BlockingPool pool;

    Runtime() : limit_(std::max(2u, std::thread::hardware_concurrency())) {
        // Before any job allocates (see there why).
        keep_large_blocks_out_of_the_heap();
        // Later workers may be started from any thread; they all get the signal mask of the
        // thread that started the runtime, as when they all started here.
        ::pthread_sigmask(SIG_BLOCK, nullptr, &worker_mask_);
        std::lock_guard lock(mutex_);
        while (workers_ < 2) add_worker();
    }

    void task_started() {
        std::lock_guard lock(mutex_);
        ++tasks_;
        if (tasks_ < workers_ || workers_ >= limit_) return;
        try {
            add_worker();
        } catch (...) {
            // The workers already there run the task, as they would at the limit.
        }
    }
    void task_finished() {
        std::lock_guard lock(mutex_);
        --tasks_;
    }

private:
    void add_worker() {
        start_detached(worker_mask_, [this] { io.run(); });
        ++workers_;
    }

    const unsigned limit_;
    sigset_t worker_mask_{};
    std::mutex mutex_;
    unsigned workers_ = 0;
    std::size_t tasks_ = 0;  // spawned and not yet ended
};

Runtime& runtime() {
    static Runtime* r = new Runtime();  // never destroyed: detached workers may still run
    return *r;
}

std::atomic<std::size_t> g_background{0};

}  // namespace

asio::io_context& io() { return runtime().io; }
namespace detail {

asio::thread_pool& blocking_pool() { return runtime().pool.context(); }
void blocking_job_queued() { runtime().pool.queued(); }
BlockingJobScope::BlockingJobScope() { runtime().pool.started(); }
BlockingJobScope::~BlockingJobScope() { runtime().pool.finished(); }

}  // namespace detail

std::string join_failure_text(std::exception_ptr e) {
    try {
        std::rethrow_exception(std::move(e));
    } catch (const std::exception& ex) {
        return std::string("task panicked: ") + ex.what();
    } catch (...) {
        return "task panicked";
    }
}

void spawn(Task<void> task) {
    Runtime& r = runtime();
    r.task_started();
    try {
        asio::co_spawn(r.io, std::move(task), [&r](std::exception_ptr e) {
            r.task_finished();
            if (e) std::fprintf(stderr, "[runtime] task failed: %s\n", join_failure_text(e).c_str());
        });
    } catch (...) {
        r.task_finished();
        throw;
    }
}

Task<void> sleep_for(std::chrono::steady_clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

Task<Semaphore::Permit> Semaphore::acquire() {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
            std::unique_lock lock(mutex_);
            if (permits_ > 0 && waiters_.empty()) {
                --permits_;
                lock.unlock();
                auto ex = asio::get_associated_executor(handler);
                asio::post(ex, std::move(handler));
                return;
            }
            auto work = asio::make_work_guard(asio::get_associated_executor(handler));
            // std::function needs a copyable callable; the handler lives in a shared cell.
            auto cell = std::make_shared<decltype(handler)>(std::move(handler));
            waiters_.emplace_back([cell, work]() mutable {
                asio::post(work.get_executor(), [cell]() mutable { std::move (*cell)(); });
            });
        },
        asio::use_awaitable);
    co_return Permit(this);
}

void Semaphore::release() {
    std::function<void()> next;
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            ++permits_;
            return;
        }
        next = std::move(waiters_.front());
        waiters_.pop_front();
    }
    next();  // the permit passes straight to the first waiter
}

std::size_t Semaphore::available() const {
    std::lock_guard lock(mutex_);
    return permits_;
}

BackgroundGuard::BackgroundGuard() { g_background.fetch_add(1); }
BackgroundGuard::~BackgroundGuard() {
    if (live_) g_background.fetch_sub(1);
}

std::size_t background_work_count() { return g_background.load(); }

}  // namespace lumra::core::rt
