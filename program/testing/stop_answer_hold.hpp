#pragma once

#include "shell/bridge.hpp"

namespace zt::testing {

// For the end-to-end test only: `dispatch` with the answer to "stop_pipeline" held until the page's next
// command arrives, which gets it first. A Start pressed after a run's end then always comes before its Stop's
// answer, the order the test checks, whatever the machine's timing. A command that arrives before the Stop
// has answered lets that answer through at once.
shell::Dispatcher hold_stop_answers(shell::Dispatcher dispatch);

}  // namespace zt::testing
