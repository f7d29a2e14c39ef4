#pragma once

#include <functional>

namespace zt::shell {

// Queues `job` on the GTK main loop's context, from any thread (the main thread included): it runs on the
// main thread on a later iteration of the loop, never within this call. A job handed over after a run of the
// loop has ended, or still waiting when it ends, is dropped: destroyed without running. `job` must not throw.
void run_on_main_loop(std::function<void()> job);

// One run of the main loop, around the call that runs it (main thread). Jobs are taken from its start (and
// before the first run); when it ends, the waiting ones are dropped there and later ones on the thread that
// hands them over, until the next run starts.
class MainLoopRun {
 public:
  MainLoopRun();
  ~MainLoopRun();
  MainLoopRun(const MainLoopRun&) = delete;
  MainLoopRun& operator=(const MainLoopRun&) = delete;
};

// A function that hands a job to the main loop; tests replace run_on_main_loop with their own.
using MainLoopPoster = std::function<void(std::function<void()>)>;

}  // namespace zt::shell
