// Runs a task on the shared runtime and waits for its value, for tests of coroutine code.
#pragma once

#include <exception>
#include <future>

#include <asio/co_spawn.hpp>

#include "core/runtime.h"

namespace lumra::test {

template <class T>
T run_task(core::rt::Task<T> task) {
    std::promise<T> done;
    auto future = done.get_future();
    asio::co_spawn(core::rt::io(), std::move(task), [&done](std::exception_ptr e, T v) {
        if (e) done.set_exception(e);
        else done.set_value(std::move(v));
    });
    return future.get();
}

}  // namespace lumra::test
