// A blocking job with a deadline: the awaiting task goes on when either the job or the
// time limit ends first.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/strand.hpp>

#include "core/runtime.h"

namespace lumra::transfers {

// Runs f on the blocking pool and gives its joined result, or none when `limit` passed
// first. The job is not stopped by the deadline; its late result is dropped.
template <class F, class R = std::invoke_result_t<F&>>
core::rt::Task<std::optional<core::rt::Joined<R>>> blocking_within(
    F f, std::chrono::steady_clock::duration limit) {
    using Outcome = std::optional<core::rt::Joined<R>>;
    return asio::async_initiate<decltype(asio::use_awaitable), void(Outcome)>(
        [f = std::move(f), limit](auto handler) mutable {
            using Handler = decltype(handler);
            using Executor = decltype(asio::get_associated_executor(handler));
            Executor ex = asio::get_associated_executor(handler);
            struct State {
                std::mutex mutex;
                std::optional<Handler> handler;
                asio::executor_work_guard<Executor> work;
                asio::steady_timer timer;
                State(Handler h, Executor e)
                    : handler(std::move(h)), work(e), timer(asio::make_strand(core::rt::io())) {}
            };
            auto state = std::make_shared<State>(std::move(handler), ex);
            // The first of the two outcomes answers; the other finds the handler gone.
            auto finish = [state](Outcome outcome) {
                std::optional<Handler> h;
                {
                    std::lock_guard lock(state->mutex);
                    if (state->handler) {
                        h.emplace(std::move(*state->handler));
                        state->handler.reset();
                    }
                }
                if (!h) return;
                auto wex = state->work.get_executor();
                asio::dispatch(wex, [h = std::move(*h), outcome = std::move(outcome)]() mutable {
                    std::move(h)(std::move(outcome));
                });
            };
            state->timer.expires_after(limit);
            state->timer.async_wait([finish](const std::error_code& ec) {
                if (!ec) finish(std::nullopt);
            });
            core::rt::post_blocking([state, finish, f = std::move(f)]() mutable {
                core::rt::Joined<R> result = std::unexpected(std::string());
                try {
                    result = f();
                } catch (...) {
                    result = std::unexpected(core::rt::join_failure_text(std::current_exception()));
                }
                finish(Outcome(std::move(result)));
                // The timer lives on a strand: cancel it there so the wait ends now.
                asio::post(state->timer.get_executor(), [state] { state->timer.cancel(); });
            });
        },
        asio::use_awaitable);
}

}  // namespace lumra::transfers
