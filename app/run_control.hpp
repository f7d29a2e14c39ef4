#pragma once

#include <chrono>
#include <memory>

#include "app/app_state.hpp"
#include "app/event_emitter.hpp"
#include "app/start_config.hpp"
#include "core/runtime/net.hpp"
#include "core/support/result.hpp"

namespace zt {

// What a start needs besides its settings: the runtime's executor (the run and its workers live there) and
// where the run's events go.
struct RunContext {
  net::any_io_executor executor;
  std::shared_ptr<EventEmitter> events;
};

// Starts the engines, the audio output and the run task, and stores the run in `state`; the state's lock is
// held throughout. Fails with the text the page shows ("pipeline is already running", the engine start-up's
// texts, the audio output's message) and then leaves no worker running.
net::awaitable<Status> start_pipeline(std::shared_ptr<AppState> state, RunContext context,
                                      StartConfig config);

// Ends the stored run, if any, waits for its task with the lock held, and releases what it kept.
net::awaitable<void> stop_pipeline(std::shared_ptr<AppState> state);

// Asks the stored run, if any, to skip its speech backlog; does not wait for the skip.
net::awaitable<void> jump_to_live(std::shared_ptr<AppState> state);

}  // namespace zt
