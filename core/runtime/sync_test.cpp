/*
 * Tests AsyncMutex and Notify on a real Runtime: the mutex's hand-off order and its exclusion
 * under racing deadlines, and Notify's permit, wake order, hand-on by dropped waiters,
 * cancellation and the prepare-then-unlock pattern. Tasks are spawned on the runtime, and their
 * handles are waited on from the test thread. Single-threaded runtimes make start order
 * predictable, and four-threaded ones exercise races.
 */
#include <atomic>
#include <deque>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/async_mutex.hpp"
#include "core/runtime/deadline.hpp"
#include "core/runtime/notify.hpp"
#include "core/runtime/test_support.hpp"

namespace zt::rt {
namespace {

using namespace testing;

// With one worker thread, tasks start in the order they were spawned, which makes queue order testable.
TEST(AsyncMutex, HandsOwnershipInArrivalOrderAndCancelledWaitersLeaveNoTrace) {
  Runtime runtime(1, 1);
  AsyncMutex mutex;
  Notify release;
  std::vector<int> order;  // touched only while holding `mutex`
  std::vector<JoinHandle<bool>> waiters;

  auto holder = [&]() -> net::awaitable<void> {
    auto guard = co_await mutex.lock();
    co_await release.wait();
  };
  // Spawned first, so on the one worker thread it holds the mutex before any waiter asks for it.
  auto holder_task = spawn(runtime.executor(), holder());
  // Coroutine lambdas must outlive their coroutines: their captures live in the closure object.
  auto waiter = [&](int i) -> net::awaitable<bool> {
    // Waiters 1, 4 and 7 give up after 20 ms while the holder still has the mutex; their withdrawn
    // queue entries must not disturb the order of the rest.
    if (i % 3 == 1) {
      auto guard = co_await with_deadline(mutex.lock(), 20ms);
      co_return guard.has_value();
    }
    auto guard = co_await mutex.lock();
    order.push_back(i);
    co_await sleep_for(1ms);  // held across a suspension
    co_return true;
  };
  for (int i = 0; i < 10; ++i) waiters.push_back(spawn(runtime.executor(), waiter(i)));
  // Blocks the test thread until each of these deadlines ends; the holder is still waiting on
  // `release`, so none of them can have got the lock.
  for (int i : {1, 4, 7}) EXPECT_FALSE(waiters[i].wait()) << i;
  // If the holder has not reached its wait yet, this stores the permit, and its wait then returns
  // at once.
  release.notify_one();
  holder_task.wait();
  for (auto& w : waiters) w.wait();

  // Arrival order 0 to 9, with 1, 4 and 7 removed.
  EXPECT_EQ(order, (std::vector<int>{0, 2, 3, 5, 6, 8, 9}));
  // A withdrawn waiter left in the queue would have been handed the mutex and kept it for ever.
  auto relock = [&]() -> net::awaitable<bool> {
    auto guard = co_await with_deadline(mutex.lock(), 1s);
    co_return guard.has_value();
  };
  EXPECT_TRUE(run(runtime, relock()));
}

TEST(AsyncMutex, ExcludesAcrossThreadsWhileGrantsRaceDeadlines) {
  Runtime runtime(4, 1);
  AsyncMutex mutex;
  long counter = 0;  // guarded by `mutex` alone: TSan checks the hand-off orders the accesses
  std::atomic<int> inside{0}, overlaps{0}, acquired{0}, timed_out{0};
  std::vector<JoinHandle<void>> tasks;
  auto task = [&](int t) -> net::awaitable<void> {
    std::mt19937 rng(t);
    for (int k = 0; k < 20; ++k) {
      // Limits from 0 to 2000 µs make grants and deadline expiries race; the seed per task makes
      // each run draw the same limits.
      auto limit = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 2000)(rng));
      auto guard = co_await with_deadline(mutex.lock(), limit);
      if (!guard) {
        ++timed_out;
        continue;
      }
      if (inside.fetch_add(1) != 0) ++overlaps;
      // Read, suspend through a post, then write: without exclusion two tasks could read the same
      // value, one increment would be lost, and counter would fall below acquired.
      long seen = counter;
      co_await net::post(co_await net::this_coro::executor, net::use_awaitable);
      counter = seen + 1;
      ++acquired;
      inside.fetch_sub(1);
    }
  };
  for (int t = 0; t < 50; ++t) tasks.push_back(spawn(runtime.executor(), task(t)));
  for (auto& t : tasks) t.wait();

  EXPECT_EQ(overlaps.load(), 0);
  // 50 tasks times 20 attempts; each attempt either acquires the mutex or times out.
  EXPECT_EQ(acquired + timed_out, 1000);
  EXPECT_EQ(counter, acquired.load());
  auto relock = [&]() -> net::awaitable<bool> {
    auto guard = co_await with_deadline(mutex.lock(), 1s);
    co_return guard.has_value();
  };
  EXPECT_TRUE(run(runtime, relock()));
}

TEST(Notify, StoresAtMostOnePermitAndNotifyAllStoresNone) {
  Runtime runtime(1, 1);
  auto body = []() -> net::awaitable<void> {
    Notify notify;
    // The permit is already set, so the second notify_one adds nothing.
    notify.notify_one();
    notify.notify_one();
    EXPECT_TRUE(co_await with_deadline(notify.wait(), 1s));
    EXPECT_FALSE(co_await with_deadline(notify.wait(), 30ms));

    notify.notify_all();
    EXPECT_FALSE(co_await with_deadline(notify.wait(), 30ms));
  };
  run(runtime, body());
}

TEST(Notify, NotifyOneWakesTheOldestAndNotifyAllThosePresent) {
  Runtime runtime(1, 1);
  auto body = []() -> net::awaitable<void> {
    Notify notify;
    auto first = notify.prepare();
    auto second = notify.prepare();
    auto third = notify.prepare();
    // Goes to `first`, the oldest, which has not waited yet, so its state records the wake-up.
    notify.notify_one();
    EXPECT_FALSE(co_await with_deadline(second.wait(), 30ms));  // not woken; its cancellation withdraws it
    EXPECT_TRUE(co_await with_deadline(first.wait(), 1s));
    notify.notify_all();
    // `second` left the list when it was cancelled and `first` was already popped, so notify_all
    // reaches only `third`, and nothing is left for the next wait.
    EXPECT_TRUE(co_await with_deadline(third.wait(), 1s));
    EXPECT_FALSE(co_await with_deadline(notify.wait(), 30ms));
  };
  run(runtime, body());
}

TEST(Notify, PreparedWaiterCatchesANotifyAllBeforeItWaits) {
  Runtime runtime(1, 1);
  auto body = []() -> net::awaitable<void> {
    Notify notify;
    auto waiter = notify.prepare();
    // `waiter` has been in the list since prepare(), so notify_all marks it woken before wait() is
    // called.
    notify.notify_all();
    EXPECT_TRUE(co_await with_deadline(waiter.wait(), 1s));
  };
  run(runtime, body());
}

TEST(Notify, DroppedWaiterPassesOnANotifyOneButNotANotifyAll) {
  Runtime runtime(1, 1);
  auto body = []() -> net::awaitable<void> {
    {  // to the next waiter
      Notify notify;
      // Held in an optional so that it can be destroyed while `next` lives on; a Waiter cannot be
      // assigned.
      std::optional<Notify::Waiter> dropped(notify.prepare());
      auto next = notify.prepare();
      notify.notify_one();  // reaches `dropped`: it is older
      dropped.reset();
      EXPECT_TRUE(co_await with_deadline(next.wait(), 1s));
    }
    {  // to a later waiter as the permit
      Notify notify;
      {
        auto dropped = notify.prepare();
        notify.notify_one();
      }
      EXPECT_TRUE(co_await with_deadline(notify.wait(), 1s));
    }
    {  // a permit taken at prepare goes back too
      Notify notify;
      notify.notify_one();
      { auto dropped = notify.prepare(); }
      EXPECT_TRUE(co_await with_deadline(notify.wait(), 1s));
    }
    {  // a notify_all is not passed on
      Notify notify;
      {
        auto dropped = notify.prepare();
        notify.notify_all();
      }
      EXPECT_FALSE(co_await with_deadline(notify.wait(), 30ms));
    }
  };
  run(runtime, body());
}

TEST(Notify, CancelledWaitConsumesNoWakeUp) {
  Runtime runtime(4, 1);
  Notify notify;
  auto gives_up = [&]() -> net::awaitable<bool> { co_return co_await with_deadline(notify.wait(), 20ms); };
  auto stays = [&]() -> net::awaitable<void> { co_await notify.wait(); };
  auto quitter = spawn(runtime.executor(), gives_up());
  auto waiter = spawn(runtime.executor(), stays());
  EXPECT_FALSE(quitter.wait());
  // Whether `stays` is already listed or registers later and takes the permit, it is woken only if
  // the cancelled wait left no entry behind to absorb this.
  notify.notify_one();
  waiter.wait();
  auto none_left = [&]() -> net::awaitable<bool> { co_return co_await with_deadline(notify.wait(), 30ms); };
  EXPECT_FALSE(run(runtime, none_left()));
}

// A queue in the shape the pipeline uses: register for the wake-up before releasing the lock.
TEST(Notify, NoWakeUpIsLostBetweenProducersAndConsumers) {
  Runtime runtime(4, 1);
  AsyncMutex mutex;
  Notify wake;
  std::deque<int> queue;  // guarded by `mutex`
  bool closed = false;    // guarded by `mutex`
  constexpr int producers = 4, per_producer = 1000, consumers = 3;
  std::atomic<long> sum{0};

  std::vector<JoinHandle<void>> producer_tasks, consumer_tasks;
  auto produce = [&](int p) -> net::awaitable<void> {
    for (int i = 0; i < per_producer; ++i) {
      {
        auto guard = co_await mutex.lock();
        queue.push_back(p * per_producer + i);
      }
      wake.notify_one();
    }
  };
  auto consume = [&]() -> net::awaitable<void> {
    for (;;) {
      auto guard = co_await mutex.lock();
      if (!queue.empty()) {
        int item = queue.front();
        queue.pop_front();
        guard.unlock();
        sum += item;
        continue;
      }
      if (closed) co_return;
      // Registered while the lock is held: a producer that pushes and notifies after the unlock
      // below finds this waiter, so the wake-up cannot fall between the empty check and the wait.
      auto waiter = wake.prepare();
      guard.unlock();
      co_await waiter.wait();
    }
  };
  for (int p = 0; p < producers; ++p) producer_tasks.push_back(spawn(runtime.executor(), produce(p)));
  for (int c = 0; c < consumers; ++c) consumer_tasks.push_back(spawn(runtime.executor(), consume()));
  for (auto& t : producer_tasks) t.wait();
  auto close = [&]() -> net::awaitable<void> {
    auto guard = co_await mutex.lock();
    closed = true;
    guard.unlock();
    // Consumers read `closed` under the lock before they register, so those already waiting need
    // this wake-up and the rest will see the flag.
    wake.notify_all();
  };
  run(runtime, close());
  for (auto& t : consumer_tasks) t.wait();

  constexpr long n = producers * per_producer;
  // The items are 0 to 3999, each once: 4000 * 3999 / 2 = 7998000.
  EXPECT_EQ(sum.load(), n * (n - 1) / 2);
}

}  // namespace
}  // namespace zt::rt
