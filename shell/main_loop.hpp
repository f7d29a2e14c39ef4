#pragma once

#include <functional>

namespace zt::shell {

// Runs `job` on the GTK main loop: at once when called there, else from the loop soon after. Safe from any
// thread; `job` must not throw.
void run_on_main_loop(std::function<void()> job);

// A function that hands a job to the main loop; tests replace run_on_main_loop with their own.
using MainLoopPoster = std::function<void(std::function<void()>)>;

}  // namespace zt::shell
