#pragma once

#include <memory>
#include <string>

#include "app/event_emitter.hpp"

namespace zt::testing {

// For benchmarks of the window only: every line "<event> <JSON payload>" written to the named pipe at `path`
// is emitted through `emitter` as the core emits its own events, so the page is driven along the real road
// without a run. Reads on a thread of its own until the process ends; a writer that closes may be followed by
// another.
void start_event_feed(std::shared_ptr<EventEmitter> emitter, std::string path);

}  // namespace zt::testing
