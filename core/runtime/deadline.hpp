#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/experimental/parallel_group.hpp>

#include "core/runtime/boxed.hpp"
#include "core/runtime/net.hpp"

namespace zt::rt {

// Races `op` against a timer of `d`; the loser is cancelled and awaited, so this returns promptly only when
// `op` honours per-operation cancellation (Asio I/O, timers, our primitives; not a job on the blocking pool).
// - nullopt: the timer expired first and the op was abandoned.
// - A result the op delivered is returned even when the timer fired in the same instant, so a lock or a
//   wake-up it obtained is never dropped.
// - An op that fails before the deadline is rethrown at once (a wait_for_one race, not "first success").
// - Cancellation from outside is rethrown as the op's operation_aborted, never reported as a deadline.
template <class T>
net::awaitable<std::optional<T>> with_deadline(net::awaitable<T> op, std::chrono::steady_clock::duration d) {
  auto ex = co_await net::this_coro::executor;
  net::steady_timer timer(ex, d);
  auto racer = net::co_spawn(ex, detail::boxed<T>(std::move(op)), net::deferred);
  auto group = net::experimental::make_parallel_group(std::move(racer), timer.async_wait(net::deferred));
  auto [order, error, value, timer_ec] =
      co_await group.async_wait(net::experimental::wait_for_one(), net::use_awaitable);
  if (!error) co_return std::move(value);
  if (order[0] == 1 && !timer_ec) co_return std::nullopt;
  std::rethrow_exception(error);
}

// The same for an op without a result: true when it completed, false when the deadline passed first.
inline net::awaitable<bool> with_deadline(net::awaitable<void> op, std::chrono::steady_clock::duration d) {
  auto ex = co_await net::this_coro::executor;
  net::steady_timer timer(ex, d);
  auto racer = net::co_spawn(ex, std::move(op), net::deferred);
  auto group = net::experimental::make_parallel_group(std::move(racer), timer.async_wait(net::deferred));
  auto [order, error, timer_ec] =
      co_await group.async_wait(net::experimental::wait_for_one(), net::use_awaitable);
  if (!error) co_return true;
  if (order[0] == 1 && !timer_ec) co_return false;
  std::rethrow_exception(error);
}

}  // namespace zt::rt
