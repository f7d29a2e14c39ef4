#pragma once

// Helpers for the runtime's own tests.

#include <chrono>

#include "core/runtime/net.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"

namespace zt::rt::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline net::awaitable<void> sleep_for(Clock::duration d) {
  net::steady_timer timer(co_await net::this_coro::executor, d);
  co_await timer.async_wait(net::use_awaitable);
}

// Runs `task` on the runtime and blocks until it ends.
template <class T>
T run(Runtime& runtime, net::awaitable<T> task) {
  return spawn(runtime.executor(), std::move(task)).wait();
}

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace zt::rt::testing
