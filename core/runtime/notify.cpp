/*
 * Implements a wake-up signal whose waiters sit in an intrusive FIFO list guarded by one mutex. A
 * notify either completes a waiter's pending WaitOp or records in the waiter's state that it was
 * woken, so that a later wait() returns at once; with no waiter listed, notify_one sets the single
 * permit. Ops to complete are gathered under the lock and completed only after it is released.
 * withdraw() and the destructor take a Waiter out of the list, and the destructor also hands on a
 * notify_one it never consumed.
 */
#include "core/runtime/notify.hpp"

#include <vector>

namespace zt::rt {

Notify::Waiter::Waiter(Notify& notify) : notify_(notify) {
  std::lock_guard<std::mutex> lock(notify_.mutex_);
  // The permit is consumed here, at prepare() time, not in wait(): the waiter starts as woken_one
  // and never enters the list.
  if (std::exchange(notify_.permit_, false)) {
    state_ = State::woken_one;
  } else {
    notify_.waiters_.push_back(this);
  }
}

Notify::Waiter::Waiter(Waiter&& other) noexcept : notify_(other.notify_) {
  std::lock_guard<std::mutex> lock(notify_.mutex_);
  state_ = std::exchange(other.state_, State::done);
  if (other.linked_) notify_.waiters_.replace(&other, this);
}

Notify::Waiter::~Waiter() {
  detail::WaitOp* pass_on = nullptr;
  {
    std::lock_guard<std::mutex> lock(notify_.mutex_);
    if (linked_) notify_.waiters_.erase(this);
    // Only woken_one is handed on; woken_all is not, and a waiter whose wait() completed is
    // already done.
    if (state_ == State::woken_one) pass_on = notify_.wake_one_locked();
  }
  if (pass_on) pass_on->complete({});
}

net::awaitable<void> Notify::Waiter::wait() {
  auto enlist = [this](detail::WaitOp& op) {
    std::lock_guard<std::mutex> lock(notify_.mutex_);
    if (state_ != State::waiting) {
      state_ = State::done;
      return false;
    }
    op_ = &op;
    return true;
  };
  return detail::async_wait(*this, enlist);
}

bool Notify::Waiter::withdraw(detail::WaitOp& op) {
  std::lock_guard<std::mutex> lock(notify_.mutex_);
  if (op_ != &op) return false;
  op_ = nullptr;
  if (linked_) notify_.waiters_.erase(this);
  state_ = State::done;
  return true;
}

detail::WaitOp* Notify::wake_locked(Waiter& waiter, Waiter::State as) {
  if (waiter.op_) {
    waiter.state_ = Waiter::State::done;
    return std::exchange(waiter.op_, nullptr);
  }
  waiter.state_ = as;
  return nullptr;
}

detail::WaitOp* Notify::wake_one_locked() {
  Waiter* waiter = waiters_.pop_front();
  if (!waiter) {
    permit_ = true;
    return nullptr;
  }
  return wake_locked(*waiter, Waiter::State::woken_one);
}

void Notify::notify_one() {
  detail::WaitOp* op = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    op = wake_one_locked();
  }
  if (op) op->complete({});
}

void Notify::notify_all() {
  std::vector<detail::WaitOp*> ops;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    while (Waiter* waiter = waiters_.pop_front()) {
      if (auto* op = wake_locked(*waiter, Waiter::State::woken_all)) ops.push_back(op);
    }
  }
  for (auto* op : ops) op->complete({});
}

net::awaitable<void> Notify::wait() {
  auto waiter = prepare();
  co_await waiter.wait();
}

}  // namespace zt::rt
