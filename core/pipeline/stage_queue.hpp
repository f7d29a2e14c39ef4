#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/runtime/async_mutex.hpp"
#include "core/runtime/net.hpp"
#include "core/runtime/notify.hpp"

namespace zt {

// Bounded first-in-first-out hand-over between two stages. A full queue gives up its oldest entries to the
// producer instead of making it wait; closing ends every consumer's wait. Copies share one queue.
template <class T>
class StageQueue {
 public:
  explicit StageQueue(std::size_t limit) : shared_(std::make_shared<Shared>(limit)) {}

  // Returns the entries that fell out, oldest first. A closed queue drops the entry.
  net::awaitable<std::vector<T>> push(T entry) const { return push_on(shared_, std::move(entry)); }
  // The oldest entry, or nothing once the queue is closed and empty.
  net::awaitable<std::optional<T>> pop() const { return pop_on(shared_); }
  // Drops every entry without a trace; for ever after the queue accepts nothing.
  net::awaitable<void> close() const { return close_on(shared_); }
  net::awaitable<std::size_t> len() const { return len_on(shared_); }
  // Every entry, oldest first.
  net::awaitable<std::vector<T>> take_all() const { return take_all_on(shared_); }

 private:
  struct Shared {
    explicit Shared(std::size_t l) : limit(l) {}
    rt::AsyncMutex mutex;
    std::deque<T> entries;
    rt::Notify wake;
    std::atomic<bool> closed{false};
    const std::size_t limit;
  };

  // The operations own a reference to the shared state, so a suspended one never outlives it.
  static net::awaitable<std::vector<T>> push_on(std::shared_ptr<Shared> s, T entry) {
    std::vector<T> evicted;
    if (s->closed.load(std::memory_order_acquire)) co_return evicted;
    {
      auto guard = co_await s->mutex.lock();
      s->entries.push_back(std::move(entry));
      while (s->entries.size() > s->limit) {
        evicted.push_back(std::move(s->entries.front()));
        s->entries.pop_front();
      }
    }
    s->wake.notify_one();
    co_return evicted;
  }

  static net::awaitable<std::optional<T>> pop_on(std::shared_ptr<Shared> s) {
    for (;;) {
      auto guard = co_await s->mutex.lock();
      if (!s->entries.empty()) {
        std::optional<T> oldest(std::move(s->entries.front()));
        s->entries.pop_front();
        guard.unlock();
        co_return oldest;
      }
      if (s->closed.load(std::memory_order_acquire)) co_return std::nullopt;
      // Registered before the lock is released, so a push or close in between still reaches this waiter.
      auto waiter = s->wake.prepare();
      guard.unlock();
      co_await waiter.wait();
    }
  }

  static net::awaitable<void> close_on(std::shared_ptr<Shared> s) {
    s->closed.store(true, std::memory_order_release);
    std::deque<T> dropped;
    {
      auto guard = co_await s->mutex.lock();
      dropped.swap(s->entries);
    }
    s->wake.notify_all();
  }

  static net::awaitable<std::size_t> len_on(std::shared_ptr<Shared> s) {
    auto guard = co_await s->mutex.lock();
    co_return s->entries.size();
  }

  static net::awaitable<std::vector<T>> take_all_on(std::shared_ptr<Shared> s) {
    std::vector<T> all;
    {
      auto guard = co_await s->mutex.lock();
      all.reserve(s->entries.size());
      for (auto& e : s->entries) all.push_back(std::move(e));
      s->entries.clear();
    }
    co_return all;
  }

  std::shared_ptr<Shared> shared_;
};

}  // namespace zt
