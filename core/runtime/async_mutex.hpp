#pragma once

#include <mutex>
#include <utility>

#include "core/runtime/net.hpp"
#include "core/runtime/wait_op.hpp"

namespace zt::rt {

// A mutex for coroutines, held across suspensions. First come first served: unlock hands ownership straight
// to the oldest waiter, so a newcomer cannot overtake. A waiter cancelled while waiting is removed and
// leaves no trace; a lock granted in the same instant as the cancellation is delivered, not lost.
// The mutex must outlive its waiters and guards.
class AsyncMutex final : private detail::WaitSource {
 public:
  class [[nodiscard]] Guard {
   public:
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept;
    ~Guard() { unlock(); }

    void unlock();
    bool owns_lock() const { return mutex_ != nullptr; }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    AsyncMutex* mutex_;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  net::awaitable<Guard> lock();

 private:
  bool try_lock();
  void unlock();
  bool withdraw(detail::WaitOp& op) override;

  std::mutex mutex_;
  bool locked_ = false;
  detail::IntrusiveList<detail::WaitOp> waiters_;
};

}  // namespace zt::rt
