#pragma once

#include <mutex>

#include "core/runtime/net.hpp"
#include "core/runtime/wait_op.hpp"

namespace zt::rt {

// A wake-up signal. notify_one wakes the oldest waiter or, when none waits, stores one permit (at most one)
// that the next wait consumes at once; notify_all wakes the waiters present and stores nothing.
// The two-phase form registers before a lock is released, so a notify between the check and the wait is
// not missed:
//   auto waiter = notify.prepare();  // registered from here on
//   guard.unlock();
//   co_await waiter.wait();
// The Notify must outlive its waiters.
class Notify {
 public:
  // A registration with a Notify; wait() at most once. Destroyed without having waited, it unlinks itself and
  // passes a notify_one it had already received on to the next waiter (or as the permit).
  // Movable while not waiting; the moved-from Waiter is spent.
  class Waiter final : private detail::WaitSource {
   public:
    Waiter(Waiter&& other) noexcept;
    ~Waiter();
    Waiter& operator=(Waiter&&) = delete;

    // Completes once woken; cancellable, and a cancelled wait consumes no wake-up.
    net::awaitable<void> wait();

   private:
    friend class Notify;
    friend class detail::IntrusiveList<Waiter>;
    enum class State { waiting, woken_one, woken_all, done };

    explicit Waiter(Notify& notify);
    bool withdraw(detail::WaitOp& op) override;

    Notify& notify_;
    Waiter* prev_ = nullptr;
    Waiter* next_ = nullptr;
    bool linked_ = false;
    State state_ = State::waiting;
    detail::WaitOp* op_ = nullptr;  // the pending wait(), set only while state_ is waiting
  };

  Notify() = default;
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  void notify_one();
  void notify_all();

  Waiter prepare() { return Waiter(*this); }
  net::awaitable<void> wait();

 private:
  // Called under mutex_: hands one wake-up to the oldest waiter, or stores the permit. Returns the op to
  // complete once the lock is released.
  detail::WaitOp* wake_one_locked();
  static detail::WaitOp* wake_locked(Waiter& waiter, Waiter::State as);

  std::mutex mutex_;
  bool permit_ = false;
  detail::IntrusiveList<Waiter> waiters_;
};

}  // namespace zt::rt
