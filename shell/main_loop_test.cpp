// Jobs handed to the main loop from other threads: queued for the main thread, never run by the caller, and
// dropped (freed, never run) once a run of the loop has ended.
#include "shell/main_loop.hpp"

#include <glib.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zt::shell {
namespace {

// What a job captures; its destructor hands over a job of its own, as the release of a GObject reference
// does.
struct Held {
  explicit Held(std::atomic<int>& f) : freed(f) {}
  std::atomic<int>& freed;
  ~Held() {
    run_on_main_loop([] { ADD_FAILURE() << "a job handed over by a dropped job ran"; });
    ++freed;
  }
};

void drain() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(MainLoop, QueuesJobsForTheMainThreadAndDropsThemOnceTheRunHasEnded) {
  const std::thread::id main_thread = std::this_thread::get_id();
  std::vector<std::thread::id> ran_on;
  std::atomic<int> freed = 0;
  {
    const MainLoopRun run;
    // Nobody iterates the main context yet: the job waits, on the main thread's side as on another's.
    run_on_main_loop([&] { ran_on.push_back(std::this_thread::get_id()); });
    std::thread([&] { run_on_main_loop([&] { ran_on.push_back(std::this_thread::get_id()); }); }).join();
    EXPECT_TRUE(ran_on.empty());
    drain();
    EXPECT_EQ(ran_on, (std::vector<std::thread::id>{main_thread, main_thread}));

    // Still waiting when the run ends.
    run_on_main_loop([held = std::make_shared<Held>(freed)] { ADD_FAILURE() << "a waiting job ran"; });
  }
  EXPECT_EQ(freed, 1);

  std::thread([&] {
    run_on_main_loop([held = std::make_shared<Held>(freed)] { ADD_FAILURE() << "a late job ran"; });
    EXPECT_EQ(freed, 2) << "a late job is freed on the thread that hands it over";
  }).join();
  drain();

  // The next run takes jobs again.
  const MainLoopRun next;
  bool ran = false;
  run_on_main_loop([&] { ran = true; });
  drain();
  EXPECT_TRUE(ran);
}

// Threads hand over jobs while the loop runs and as its run ends: each job runs once, on the main thread, or
// is dropped, and every one is freed.
TEST(MainLoop, EveryJobRunsOnceOrIsDroppedUnderContention) {
  constexpr int kThreads = 4;
  constexpr int kJobs = 2000;
  const std::thread::id main_thread = std::this_thread::get_id();
  struct Counted {
    explicit Counted(std::atomic<int>& d) : dropped(d) {}
    std::atomic<int>& dropped;
    bool ran = false;
    ~Counted() { dropped += ran ? 0 : 1; }
  };
  std::atomic<int> dropped = 0;
  int ran = 0;
  int ran_elsewhere = 0;
  std::vector<std::thread> threads;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  {
    const MainLoopRun run;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kJobs; ++i) {
          run_on_main_loop([&, counted = std::make_shared<Counted>(dropped)] {
            counted->ran = true;
            if (std::this_thread::get_id() != main_thread) ++ran_elsewhere;
            if (++ran == kJobs) g_main_loop_quit(loop);
          });
        }
      });
    }
    g_main_loop_run(loop);
  }
  for (auto& t : threads) t.join();
  drain();
  g_main_loop_unref(loop);
  EXPECT_EQ(ran_elsewhere, 0);
  EXPECT_GE(ran, kJobs);
  EXPECT_EQ(ran + dropped, kThreads * kJobs);
}

}  // namespace
}  // namespace zt::shell
