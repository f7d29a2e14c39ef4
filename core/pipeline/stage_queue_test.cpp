#include "core/pipeline/stage_queue.hpp"

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/pipeline/pipeline_fakes_test.hpp"

namespace zt {
namespace {

using namespace std::chrono_literals;
using testing::block_on;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// True when `task` is still running after a moment: it waits.
template <class T>
bool still_waiting(const rt::JoinHandle<T>& task) {
  std::this_thread::sleep_for(50ms);
  return !task.finished();
}

std::vector<int> drain(rt::Runtime& runtime, StageQueue<int> q) {
  std::vector<int> all = block_on(runtime, q.take_all());
  return all;
}

TEST(StageQueue, AFullQueueGivesUpItsOldestEntry) {
  rt::Runtime runtime;
  StageQueue<int> q(40);
  for (int i = 1; i <= 40; ++i) EXPECT_THAT(block_on(runtime, q.push(i)), IsEmpty());
  EXPECT_THAT(block_on(runtime, q.push(41)), ElementsAre(1));
  EXPECT_EQ(block_on(runtime, q.len()), 40u);
  EXPECT_EQ(block_on(runtime, q.pop()), 2);
  std::vector<int> rest = drain(runtime, q);
  ASSERT_EQ(rest.size(), 39u);
  EXPECT_EQ(rest.front(), 3);
  EXPECT_EQ(rest.back(), 41);
  EXPECT_EQ(block_on(runtime, q.len()), 0u);
}

TEST(StageQueue, MoveOnlyEntriesAreMovedThrough) {
  rt::Runtime runtime;
  StageQueue<std::unique_ptr<int>> q(1);
  auto first = std::make_unique<int>(1);
  auto second = std::make_unique<int>(2);
  EXPECT_THAT(block_on(runtime, q.push(std::move(first))), IsEmpty());
  auto evicted = block_on(runtime, q.push(std::move(second)));
  ASSERT_EQ(evicted.size(), 1u);
  EXPECT_EQ(*evicted[0], 1);
  EXPECT_EQ(**block_on(runtime, q.pop()), 2);
}

TEST(StageQueue, ClosingDropsEntriesAndRefusesNewOnes) {
  rt::Runtime runtime;
  StageQueue<int> q(40);
  for (int i = 0; i < 3; ++i) (void)block_on(runtime, q.push(i));
  block_on(runtime, q.close());
  EXPECT_EQ(block_on(runtime, q.len()), 0u);
  EXPECT_THAT(block_on(runtime, q.push(9)), IsEmpty());
  EXPECT_EQ(block_on(runtime, q.pop()), std::nullopt);
  EXPECT_EQ(block_on(runtime, q.pop()), std::nullopt);
  block_on(runtime, q.close());  // harmless
  EXPECT_EQ(block_on(runtime, q.len()), 0u);
}

TEST(StageQueue, APopWaitsUntilAPushOrAClose) {
  rt::Runtime runtime;
  StageQueue<int> q(40);

  auto pushed = rt::spawn(runtime.executor(), q.pop());
  EXPECT_TRUE(still_waiting(pushed));
  (void)block_on(runtime, q.push(7));
  EXPECT_EQ(pushed.wait(), 7);

  auto first = rt::spawn(runtime.executor(), q.pop());
  auto second = rt::spawn(runtime.executor(), q.pop());
  EXPECT_TRUE(still_waiting(first));
  block_on(runtime, q.close());
  EXPECT_EQ(first.wait(), std::nullopt);
  EXPECT_EQ(second.wait(), std::nullopt);
}

TEST(StageQueue, WakeUpsGivenWhileNobodyWaitsCountOnce) {
  rt::Runtime runtime;
  StageQueue<int> q(40);
  (void)block_on(runtime, q.push(1));
  (void)block_on(runtime, q.push(2));
  EXPECT_EQ(block_on(runtime, q.pop()), 1);
  EXPECT_EQ(block_on(runtime, q.pop()), 2);

  // The remembered wake-up makes this pop look once more, find nothing and wait again.
  auto third = rt::spawn(runtime.executor(), q.pop());
  EXPECT_TRUE(still_waiting(third));
  (void)block_on(runtime, q.push(3));
  EXPECT_EQ(third.wait(), 3);
}

TEST(StageQueue, EveryEntryReachesTheConsumerAcrossThreads) {
  rt::Runtime runtime;
  StageQueue<int> q(100000);
  auto consumer =
      rt::spawn(runtime.executor(), [](StageQueue<int> queue) -> net::awaitable<std::vector<int>> {
        std::vector<int> got;
        while (auto v = co_await queue.pop()) got.push_back(*v);
        co_return got;
      }(q));
  auto producer = rt::spawn(runtime.executor(), [](StageQueue<int> queue) -> net::awaitable<void> {
    for (int i = 0; i < 5000; ++i) (void)co_await queue.push(i);
  }(q));
  producer.wait();
  // Everything pushed is in the queue or already taken; wait until the consumer has drained it.
  while (block_on(runtime, q.len()) > 0) std::this_thread::sleep_for(1ms);
  block_on(runtime, q.close());
  std::vector<int> got = consumer.wait();
  ASSERT_EQ(got.size(), 5000u);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(got[i], i);
}

}  // namespace
}  // namespace zt
