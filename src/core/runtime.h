// The asynchronous runtime: command tasks are Asio C++20 coroutines on a few worker threads;
// heavy or blocking work goes to a separate blocking pool and comes back as a value.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace lumra::core::rt {

template <class T>
using Task = asio::awaitable<T>;

// The shared runtime, started on first use and kept for the life of the process.
asio::io_context& io();

namespace detail {
asio::thread_pool& blocking_pool();
// The pool's accounting: a thread is started when a job is queued while every thread is busy
// or already spoken for, up to the pool's limit, so a process that runs one job starts one.
void blocking_job_queued();
struct BlockingJobScope {
    BlockingJobScope();
    ~BlockingJobScope();
    BlockingJobScope(const BlockingJobScope&) = delete;
    BlockingJobScope& operator=(const BlockingJobScope&) = delete;
};
}  // namespace detail

// Runs f on the blocking pool. f must not throw.
template <class F>
void post_blocking(F f) {
    detail::blocking_job_queued();
    asio::post(detail::blocking_pool(), [f = std::move(f)]() mutable {
        const detail::BlockingJobScope running;
        f();
    });
}

// Runs a task to its end on the runtime; an exception that escapes it is logged. The runtime
// keeps a worker more than there are tasks spawned here and alive (up to one per processor),
// so one that holds its worker in a synchronous wait leaves a worker free for the others.
void spawn(Task<void> task);

// The result of a blocking job: its value, or the text of a join failure (the job threw).
template <class T>
using Joined = std::expected<T, std::string>;

std::string join_failure_text(std::exception_ptr e);

// Runs f on the blocking pool and resumes the awaiting task on its own executor with f's
// result. A void f gives std::monostate.
//
// g++ 12 copies the captures of a lambda expression written inside a co_await expression bit
// for bit (a short string then points into the old frame). Name the job first:
//     auto job = [path] { return read(path); };
//     auto result = co_await rt::blocking(std::move(job));
template <class F>
auto blocking(F f) -> Task<Joined<std::conditional_t<std::is_void_v<std::invoke_result_t<F&>>,
                                                     std::monostate, std::invoke_result_t<F&>>>> {
    using R = std::invoke_result_t<F&>;
    using V = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    // Not a coroutine itself: the awaitable comes straight from the initiation.
    return asio::async_initiate<decltype(asio::use_awaitable), void(Joined<V>)>(
        [f = std::move(f)](auto handler) mutable {
            auto work = asio::make_work_guard(asio::get_associated_executor(handler));
            post_blocking([f = std::move(f), handler = std::move(handler),
                           work = std::move(work)]() mutable {
                Joined<V> result = std::unexpected(std::string());
                try {
                    if constexpr (std::is_void_v<R>) {
                        f();
                        result = V{};
                    } else {
                        result = f();
                    }
                } catch (...) {
                    result = std::unexpected(join_failure_text(std::current_exception()));
                }
                auto ex = work.get_executor();
                asio::dispatch(ex, [handler = std::move(handler), result = std::move(result)]() mutable {
                    std::move(handler)(std::move(result));
                });
            });
        },
        asio::use_awaitable);
}

Task<void> sleep_for(std::chrono::steady_clock::duration d);

// A counting semaphore for tasks; waiters are served first come, first served.
class Semaphore {
public:
    explicit Semaphore(std::size_t permits) : permits_(permits) {}
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    class Permit {
    public:
        Permit() = default;
        explicit Permit(Semaphore* s) : s_(s) {}
        Permit(Permit&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
        Permit& operator=(Permit&& o) noexcept {
            if (this != &o) {
                reset();
                s_ = std::exchange(o.s_, nullptr);
            }
            return *this;
        }
        ~Permit() { reset(); }
        void reset() {
            if (s_ != nullptr) std::exchange(s_, nullptr)->release();
        }
        // Keeps the permit taken for good (a semaphore used as a countdown of completions).
        void forget() { s_ = nullptr; }

    private:
        Semaphore* s_ = nullptr;
    };

    Task<Permit> acquire();
    std::size_t available() const;
    // Adds one permit, handing it straight to the first waiter if there is one.
    void release();

private:

    mutable std::mutex mutex_;
    std::size_t permits_;
    std::deque<std::function<void()>> waiters_;
};

// Background work that outlives its command (a pre-scan, a report): lumra-invoke --linger
// waits for it. Hold a guard for as long as the work runs.
class BackgroundGuard {
public:
    BackgroundGuard();
    BackgroundGuard(BackgroundGuard&& o) noexcept : live_(std::exchange(o.live_, false)) {}
    BackgroundGuard& operator=(BackgroundGuard&&) = delete;
    ~BackgroundGuard();

private:
    bool live_ = true;
};

std::size_t background_work_count();

}  // namespace lumra::core::rt
