/*
 * Tests task handles, run_blocking, with_deadline and runtime shutdown. Tasks are spawned on a
 * Runtime and observed either from a coroutine through join() or from the test thread through the
 * blocking wait(). Cancellation shows up as a thrown system_error carrying operation_aborted. Time
 * bounds such as 3000 ms are loose ceilings that only tell a prompt end from a hang.
 */
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/system/system_error.hpp>

#include "core/runtime/async_mutex.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/deadline.hpp"
#include "core/runtime/notify.hpp"
#include "core/runtime/test_support.hpp"
#include "core/support/result.hpp"

namespace zt::rt {
namespace {

using namespace testing;

bool is_aborted(const boost::system::system_error& e) { return e.code() == net::error::operation_aborted; }

// An hour-long timer, so the coroutine ends only through cancellation or destruction.
net::awaitable<void> sleep_forever() { co_await sleep_for(1h); }

TEST(JoinHandle, JoinAndWaitGiveTheResultOrRethrow) {
  Runtime runtime;
  auto answer = []() -> net::awaitable<Result<int>> {
    co_await sleep_for(1ms);
    co_return 42;
  };
  auto failing = []() -> net::awaitable<int> {
    co_await sleep_for(1ms);
    throw std::runtime_error("broken");
  };
  auto joiner = [&]() -> net::awaitable<int> {
    // The inner task runs on its own strand; join() suspends `joiner` without blocking the worker
    // thread.
    auto inner = spawn(runtime.executor(), answer());
    Result<int> r = co_await inner.join();
    EXPECT_TRUE(inner.finished());
    co_return *r;
  };
  EXPECT_EQ(run(runtime, joiner()), 42);

  auto handle = spawn(runtime.executor(), failing());
  // settle() captures the runtime_error inside the task, and wait() rethrows it on the test
  // thread.
  EXPECT_THROW(handle.wait(), std::runtime_error);
  EXPECT_TRUE(handle.finished());
}

TEST(JoinHandle, AbortCancelsThePendingWait) {
  Runtime runtime;
  auto handle = spawn(runtime.executor(), sleep_forever());
  EXPECT_FALSE(handle.finished());
  auto start = Clock::now();
  // Posts a terminal cancellation to the task's strand, which ends the pending timer wait with
  // operation_aborted.
  handle.abort();
  try {
    handle.wait();
    ADD_FAILURE() << "an aborted task ended normally";
  } catch (const boost::system::system_error& e) {
    EXPECT_TRUE(is_aborted(e)) << e.what();
  }
  EXPECT_LT(ms_since(start), 3000);
  // finish() has already reset the stored strand, so abort() returns without posting.
  handle.abort();  // after the end: nothing happens
}

// A task that is busy when aborted (here on the blocking pool) ends at its next wait.
TEST(JoinHandle, AbortWhileBusyEndsTheTaskAtItsNextWait) {
  Runtime runtime;
  std::atomic<bool> in_pool{false};
  std::atomic<bool> reached_wait{false};
  auto busy = [&]() -> net::awaitable<void> {
    auto job = [&] {
      in_pool = true;
      std::this_thread::sleep_for(100ms);
    };
    co_await run_blocking(runtime.blocking_pool(), job);
    reached_wait = true;
    co_await sleep_forever();
  };
  auto handle = spawn(runtime.executor(), busy());
  while (!in_pool) std::this_thread::sleep_for(1ms);
  handle.abort();
  // reached_wait shows that run_blocking still delivered the job's end; the cancellation took
  // effect only at sleep_forever.
  EXPECT_THROW(handle.wait(), boost::system::system_error);
  EXPECT_TRUE(reached_wait);
}

TEST(RunBlocking, RunsOnThePoolAndResumesOnTheCallersStrand) {
  Runtime runtime;
  auto body = [&]() -> net::awaitable<void> {
    auto caller = std::this_thread::get_id();
    std::thread::id worker;
    // The string is moved into the job, whose result is its size: 8 for "moved in".
    auto job = [&worker, text = std::string("moved in")] {
      worker = std::this_thread::get_id();
      return text.size();
    };
    EXPECT_EQ(co_await run_blocking(runtime.blocking_pool(), std::move(job)), 8u);
    EXPECT_NE(worker, caller);
    auto ex = co_await net::this_coro::executor;
    // Resumed on the strand that spawn() created for this task, not on a pool thread.
    EXPECT_TRUE(ex.target<net::strand<net::any_io_executor>>()->running_in_this_thread());

    auto throws = []() -> int { throw std::runtime_error("job failed"); };
    EXPECT_THROW(co_await run_blocking(runtime.blocking_pool(), throws), std::runtime_error);
    bool ran = false;
    auto nothing = [&ran] { ran = true; };
    co_await run_blocking(runtime.blocking_pool(), nothing);
    EXPECT_TRUE(ran);
  };
  run(runtime, body());
}

TEST(WithDeadline, AbandonsAnOpThatDoesNotCompleteInTime) {
  Runtime runtime;
  auto body = []() -> net::awaitable<void> {
    Notify never;
    auto start = Clock::now();
    // Nothing ever notifies `never`, so the 50 ms deadline is the only way out, and it is reported
    // as false.
    EXPECT_FALSE(co_await with_deadline(never.wait(), 50ms));
    EXPECT_LT(ms_since(start), 3000);
    auto value = []() -> net::awaitable<Result<std::string>> { co_return std::string("done"); };
    auto got = co_await with_deadline(value(), 1s);
    EXPECT_EQ(got.has_value() ? got->value() : "<deadline>", "done");
  };
  run(runtime, body());
}

// An op that ignores cancellation and delivers after the timer fired: its result counts.
TEST(WithDeadline, AResultDeliveredWhenTheTimerFiresWins) {
  Runtime runtime;
  auto body = [&]() -> net::awaitable<void> {
    auto slow = [] {
      std::this_thread::sleep_for(100ms);
      return 7;
    };
    // The job sleeps 100 ms, well past the 10 ms deadline; run_blocking does not stop for the
    // cancellation, and the 7 it delivers is reported instead of a timeout.
    auto got = co_await with_deadline(run_blocking(runtime.blocking_pool(), slow), 10ms);
    EXPECT_EQ(got, std::optional<int>(7));
  };
  run(runtime, body());
}

TEST(WithDeadline, AnEarlyFailureIsReportedAtOnce) {
  Runtime runtime;
  auto body = []() -> net::awaitable<void> {
    auto throws = []() -> net::awaitable<int> {
      co_await sleep_for(1ms);
      throw std::runtime_error("early");
    };
    auto start = Clock::now();
    // The exception reaches the caller at once rather than after the 10 s timer.
    EXPECT_THROW(co_await with_deadline(throws(), 10s), std::runtime_error);
    auto fails = []() -> net::awaitable<Result<int>> {
      co_await sleep_for(1ms);
      co_return Error("early");
    };
    // An error Result is a completed value and is passed through inside the optional.
    auto got = co_await with_deadline(fails(), 10s);
    EXPECT_EQ(got.has_value() ? got->error().message() : "<deadline>", "early");
    EXPECT_LT(ms_since(start), 3000);
  };
  run(runtime, body());
}

TEST(WithDeadline, OuterCancellationIsNotADeadline) {
  Runtime runtime;
  for (int i = 0; i < 10; ++i) {
    auto body = []() -> net::awaitable<bool> {
      auto reported = co_await with_deadline(sleep_forever(), 10s);
      co_return reported;
    };
    auto handle = spawn(runtime.executor(), body());
    // Delays of 0 to 9 ms land the abort at varying points, from soon after the spawn to during
    // with_deadline's wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(i));
    handle.abort();
    try {
      // Returning at all, true or false, would mean an outer cancellation had been turned into a
      // completion or a deadline.
      bool completed = handle.wait();
      ADD_FAILURE() << "cancellation reported as " << (completed ? "completion" : "deadline");
    } catch (const boost::system::system_error& e) {
      EXPECT_TRUE(is_aborted(e)) << e.what();
    }
  }
}

// Tasks still waiting when the runtime shuts down. Each frame holds a share of `owned`, as a stage holds its
// engine; `waiting` counts the tasks that reached their wait.
net::awaitable<void> hold_lock(AsyncMutex& mutex, std::shared_ptr<int> owned, std::atomic<int>& waiting) {
  // On the one worker thread this task starts first and keeps the mutex, so wait_for_lock stays
  // queued.
  auto guard = co_await mutex.lock();
  ++waiting;
  co_await sleep_forever();
}
net::awaitable<void> wait_for_lock(AsyncMutex& mutex, std::shared_ptr<int> owned, std::atomic<int>& waiting) {
  ++waiting;
  auto guard = co_await mutex.lock();
}
net::awaitable<void> wait_for_signal(Notify& signal, std::shared_ptr<int> owned, std::atomic<int>& waiting) {
  ++waiting;
  co_await signal.wait();
}
net::awaitable<void> join_other(JoinHandle<void> other, std::shared_ptr<int> owned,
                                std::atomic<int>& waiting) {
  ++waiting;
  co_await other.join();
}

// Shutdown destroys every waiting task with what its frames own, whatever it waits on, and their handles
// then report operation_aborted instead of blocking.
TEST(Runtime, DestructionFreesWaitingTasksAndEndsTheirHandles) {
  AsyncMutex mutex;
  Notify signal;
  std::atomic<int> waiting{0};
  auto owned = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = owned;
  auto runtime = std::make_unique<Runtime>(1, 1);  // one thread: the tasks start in order
  std::vector<JoinHandle<void>> handles;
  handles.push_back(spawn(runtime->executor(), hold_lock(mutex, owned, waiting)));
  handles.push_back(spawn(runtime->executor(), wait_for_lock(mutex, owned, waiting)));
  handles.push_back(spawn(runtime->executor(), wait_for_signal(signal, owned, waiting)));
  // Copies the handle of the wait_for_signal task, so two handles share its state.
  handles.push_back(spawn(runtime->executor(), join_other(handles[2], owned, waiting)));
  // From here on only the task frames share `owned`, so `watch` expires only once every frame has
  // been freed.
  owned.reset();
  while (waiting.load() < 4) std::this_thread::sleep_for(1ms);

  // Destroying the io_context destroys the suspended tasks; each TaskEnd destructor then calls
  // abandon(), which finishes its handle with operation_aborted.
  runtime.reset();
  EXPECT_TRUE(watch.expired()) << "a waiting task's frame was never freed";
  for (auto& handle : handles) {
    // Already finished, so the wait() below throws without blocking.
    EXPECT_TRUE(handle.finished());
    try {
      handle.wait();
      ADD_FAILURE() << "a task destroyed at shutdown ended normally";
    } catch (const boost::system::system_error& e) {
      EXPECT_TRUE(is_aborted(e)) << e.what();
    }
  }
}

}  // namespace
}  // namespace zt::rt
