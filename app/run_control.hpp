#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "app/app_state.hpp"
#include "app/engine_startup.hpp"
#include "app/event_emitter.hpp"
#include "app/start_config.hpp"
#include "core/pipeline/audio_capture.hpp"
#include "core/runtime/net.hpp"
#include "core/runtime/runtime.hpp"
#include "core/support/result.hpp"

namespace zt {

// What tests may change about a start.
struct RunOptions {
  EngineStartOptions engines;
  // Makes the run's capture object; none: the capture over the sound server.
  std::function<std::unique_ptr<AudioCapture>()> make_capture;
};

// What a start needs besides its settings.
struct RunContext {
  rt::Runtime* runtime = nullptr;  // hosts the run task, the workers and their blocking work
  std::shared_ptr<EventEmitter> events;
  RunOptions options;
};

// Starts the engines, the audio output and the run task, and stores the run in `state`; the state's lock is
// held throughout. Fails with the text the page shows ("pipeline is already running", the engine start-up's
// texts, the audio output's message) and then leaves no worker running. A stored run whose task has ended by
// itself is released first.
net::awaitable<Status> start_pipeline(std::shared_ptr<AppState> state, RunContext context,
                                      StartConfig config);

// Ends the stored run, if any, waits for its task with the lock held, and releases what it kept.
net::awaitable<void> stop_pipeline(std::shared_ptr<AppState> state);

// Asks the stored run, if any, to skip its speech backlog; does not wait for the skip.
net::awaitable<void> jump_to_live(std::shared_ptr<AppState> state);

}  // namespace zt
