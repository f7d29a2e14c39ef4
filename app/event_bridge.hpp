#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/event_emitter.hpp"
#include "app/segment_store.hpp"
#include "core/audio-output/mixer.hpp"
#include "core/pipeline/pipeline_event.hpp"

namespace zt {

// Shortest wall-clock time between two "level" events.
inline constexpr std::uint64_t kLevelIntervalMs = 80;

// What the bridge reads the time from and how it waits; tests replace them.
struct EventBridgeClock {
  // Milliseconds since the Unix epoch on the wall clock; 0 before the epoch.
  std::function<std::uint64_t()> wall_ms;
  // Blocks the calling thread.
  std::function<void(std::chrono::duration<double>)> sleep;

  static EventBridgeClock system();
};

// The callback of one run's pipeline, built when the run starts:
//   auto on_event = event_bridge(emitter, store, output->mixer());
// Level reports become "level" events, at most one per 80 ms; stage reports "stage-active"; segment
// reports are stored in `store`, then sent as "segment-updated". A Play report puts the clip on `mixer` at
// its speed and blocks the calling thread for clip_duration ÷ speed, so the run's clips do not overlap.
// Safe for concurrent calls; never fails.
EventCallback event_bridge(std::shared_ptr<EventEmitter> events, std::shared_ptr<SegmentStore> store,
                           std::shared_ptr<Mixer> mixer, EventBridgeClock clock = EventBridgeClock::system());

}  // namespace zt
