#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/experimental/parallel_group.hpp>

#include "core/runtime/net.hpp"
#include "core/runtime/settle.hpp"

namespace zt::rt {

// Races `op` against a timer of `d`; the loser is cancelled and awaited, so this returns promptly only when
// `op` honours per-operation cancellation (Asio I/O, timers, our primitives; not a job on the blocking pool).
// - nullopt: the timer expired first and the op was abandoned.
// - A result the op delivered is returned even when the timer fired in the same instant, so a lock or a
//   wake-up it obtained is never dropped.
// - An op that fails before the deadline is rethrown at once (a wait_for_one race, not "first success").
// - Cancellation from outside is rethrown as the op's operation_aborted, never reported as a deadline.
namespace detail {

// The op's outcome, or nullopt when the deadline passed first.
template <class T>
net::awaitable<std::optional<Boxed<T>>> race_deadline(net::awaitable<T> op,
                                                      std::chrono::steady_clock::duration d) {
  auto ex = co_await net::this_coro::executor;
  net::steady_timer timer(ex, d);
  auto racer = net::co_spawn(ex, settle<T>(std::move(op)), net::deferred);
  auto group = net::experimental::make_parallel_group(std::move(racer), timer.async_wait(net::deferred));
  auto [order, spawn_error, settled, timer_ec] =
      co_await group.async_wait(net::experimental::wait_for_one(), net::use_awaitable);
  std::exception_ptr error = spawn_error ? own_copy(std::move(spawn_error)) : std::move(settled.error);
  if (!error) co_return std::move(settled.value);
  if (order[0] == 1 && !timer_ec) co_return std::nullopt;
  std::rethrow_exception(std::move(error));
}

}  // namespace detail

template <class T>
net::awaitable<std::optional<T>> with_deadline(net::awaitable<T> op, std::chrono::steady_clock::duration d) {
  auto outcome = co_await detail::race_deadline<T>(std::move(op), d);
  if (!outcome) co_return std::nullopt;
  co_return std::move(*outcome);
}

// The same for an op without a result: true when it completed, false when the deadline passed first.
inline net::awaitable<bool> with_deadline(net::awaitable<void> op, std::chrono::steady_clock::duration d) {
  auto outcome = co_await detail::race_deadline<void>(std::move(op), d);
  co_return outcome.has_value();
}

}  // namespace zt::rt
