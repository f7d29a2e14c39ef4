/*
 * Coroutine mutex whose state, locked_ and the FIFO waiters_ list, is only touched under the inner
 * std::mutex. lock() tries try_lock first and otherwise enlists a WaitOp. unlock() completes the
 * oldest waiter or clears locked_. withdraw() removes a cancelled op that is still queued.
 */
#include "core/runtime/async_mutex.hpp"

namespace zt::rt {

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    unlock();
    mutex_ = std::exchange(other.mutex_, nullptr);
  }
  return *this;
}

void AsyncMutex::Guard::unlock() {
  if (mutex_) std::exchange(mutex_, nullptr)->unlock();
}

net::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  if (try_lock()) co_return Guard(this);
  // Rechecks under the lock, since an unlock may have run after try_lock failed; in that case it
  // takes the lock itself and returns false instead of queueing op.
  auto enlist = [this](detail::WaitOp& op) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!locked_) {
      locked_ = true;
      return false;
    }
    waiters_.push_back(&op);
    return true;
  };
  co_await detail::async_wait(*this, enlist);
  co_return Guard(this);
}

bool AsyncMutex::try_lock() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !std::exchange(locked_, true);
}

void AsyncMutex::unlock() {
  detail::WaitOp* next = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    next = waiters_.pop_front();
    // With a waiter the mutex stays locked: it now belongs to that waiter.
    if (!next) locked_ = false;
  }
  if (next) next->complete({});
}

bool AsyncMutex::withdraw(detail::WaitOp& op) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!op.linked_) return false;
  waiters_.erase(&op);
  return true;
}

}  // namespace zt::rt
