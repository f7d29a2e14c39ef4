#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/app_state.hpp"
#include "core/pipeline/stage_timeouts.hpp"
#include "core/runtime/net.hpp"
#include "core/support/result.hpp"

namespace zt {

// How replay waits out a clip's playing time; the default suspends on the runtime's timer.
using ReplayWait = std::function<net::awaitable<void>(std::chrono::duration<double>)>;

// Speaks the translation of one segment of the stored run again: fixed, synthesized with the run's engine
// and voice under the speaker stage's synthesis deadline, played over the live speech at normal speed,
// answered once its playing time (from the WAV header, 0.1 to 30 s) has passed. Changes nothing and sends no
// event. Holds the state's lock only while it looks the segment up. Fails with "pipeline is not running",
// "segment not found", "segment has no translation to replay", the synthesis error's whole text, "replay:
// speech synthesis timed out after 15s" or "Failed to decode audio".
net::awaitable<Status> replay_segment(std::shared_ptr<AppState> state, std::uint64_t segment_id,
                                      ReplayWait wait = {},
                                      MonoClock::duration synthesis_limit = StageTimeouts{}.tts);

}  // namespace zt
