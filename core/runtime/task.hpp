#pragma once

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/system/system_error.hpp>

#include "core/runtime/net.hpp"
#include "core/runtime/notify.hpp"
#include "core/runtime/settle.hpp"

namespace zt::rt {

namespace detail {

template <class T>
struct TaskState {
  using Value = Boxed<T>;

  explicit TaskState(net::strand<net::any_io_executor> s) : strand(std::move(s)) {}

  // On the task's strand, as its completion handler.
  void finish(std::exception_ptr e, Value v) {
    ended_on_strand = true;
    std::optional<net::strand<net::any_io_executor>> released;
    {
      std::lock_guard<std::mutex> lock(mutex);
      error = std::move(e);
      value = std::move(v);
      finished = true;
      released = std::move(strand);
      strand.reset();
    }
    ended.notify_all();
    done.notify_all();
  }

  // The task was destroyed unfinished (its runtime shut down): it ends as if aborted, so that no wait() or
  // join() waits for ever. A strand must not outlive its io_context, and the handle may.
  void abandon() {
    std::optional<net::strand<net::any_io_executor>> released;
    {
      std::lock_guard<std::mutex> lock(mutex);
      released = std::move(strand);
      strand.reset();
      if (finished) return;
      error = std::make_exception_ptr(boost::system::system_error(net::error::operation_aborted));
      finished = true;
    }
    ended.notify_all();
    done.notify_all();
  }

  T take() {
    if (error) std::rethrow_exception(std::exchange(error, nullptr));
    if constexpr (!std::is_void_v<T>) return std::move(*value);
  }

  bool ended_on_strand = false;     // read and written on the strand only
  net::cancellation_signal cancel;  // emitted on the strand only

  std::mutex mutex;
  std::optional<net::strand<net::any_io_executor>> strand;  // until the end
  std::condition_variable ended;
  bool finished = false;
  std::exception_ptr error;
  Value value{};
  Notify done;
};

// The task's completion handler; destroyed uncalled when the runtime shuts down first. It names its
// cancellation slot itself instead of through bind_cancellation_slot: then co_spawn keeps no executor in that
// slot, which the handle may hold past the io_context.
template <class T>
class TaskEnd {
 public:
  using cancellation_slot_type = net::cancellation_slot;

  explicit TaskEnd(std::shared_ptr<TaskState<T>> state)
      : state_(std::move(state)), slot_(state_->cancel.slot()) {}
  TaskEnd(TaskEnd&&) noexcept = default;
  TaskEnd& operator=(TaskEnd&&) = delete;
  ~TaskEnd() {
    if (state_) state_->abandon();
  }

  cancellation_slot_type get_cancellation_slot() const noexcept { return slot_; }

  // `e` is set only when the task was cancelled before it began, or settle() could not start.
  void operator()(std::exception_ptr e, Settled<T> settled) {
    if (e) settled.error = own_copy(std::move(e));
    std::exchange(state_, nullptr)->finish(std::move(settled.error), std::move(settled.value));
  }

 private:
  std::shared_ptr<TaskState<T>> state_;
  net::cancellation_slot slot_;
};

template <class T>
net::awaitable<T> join_task(std::shared_ptr<TaskState<T>> state) {
  std::unique_lock<std::mutex> lock(state->mutex);
  if (!state->finished) {
    // Registered under the state's lock, so the notify_all of finish() cannot slip in before the wait.
    auto waiter = state->done.prepare();
    lock.unlock();
    co_await waiter.wait();
  } else {
    lock.unlock();
  }
  co_return state->take();
}

}  // namespace detail

// The handle of a spawned task. Dropping it detaches the task, which runs on.
// join() and wait() give the task's result once. An exception that escaped the task - the operation_aborted
// of a task ended by abort() or destroyed unfinished by its runtime's shutdown included - is rethrown by
// them. Tasks of this system return Result/Status and throw only through cancellation.
template <class T>
class JoinHandle {
 public:
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  // Waits for the end of the task; cancelling the join leaves the task running.
  net::awaitable<T> join() { return detail::join_task<T>(state_); }

  // Asks for terminal cancellation: the task's pending operation ends with operation_aborted, or, when it is
  // not waiting on a cancellable one, its next co_await does. Harmless after the end.
  void abort() {
    std::optional<net::strand<net::any_io_executor>> strand;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      strand = state_->strand;
    }
    if (!strand) return;
    auto emit = [state = state_] {
      if (!state->ended_on_strand) state->cancel.emit(net::cancellation_type::terminal);
    };
    net::post(*strand, std::move(emit));
  }

  bool finished() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->finished;
  }

  // Blocks the calling thread until the end; never call it on a runtime thread.
  T wait() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->ended.wait(lock, [&] { return state_->finished; });
    lock.unlock();
    return state_->take();
  }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

namespace detail {

// co_spawn dispatches: spawned from a runtime thread, a task would run inline up to its first wait and hold
// its spawner meanwhile. A task always begins after its spawner has gone on.
template <class T>
net::awaitable<T> begin_later(net::awaitable<T> task) {
  co_await net::post(co_await net::this_coro::executor, net::use_awaitable);
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
  } else {
    co_return co_await std::move(task);
  }
}

}  // namespace detail

// Runs `task` on a new strand of `ex`.
template <class T>
JoinHandle<T> spawn(net::any_io_executor ex, net::awaitable<T> task) {
  auto strand = net::make_strand(ex);
  auto state = std::make_shared<detail::TaskState<T>>(strand);
  detail::TaskEnd<T> on_end(state);
  net::co_spawn(strand, detail::settle<T>(detail::begin_later<T>(std::move(task))), std::move(on_end));
  return JoinHandle<T>(std::move(state));
}

}  // namespace zt::rt
