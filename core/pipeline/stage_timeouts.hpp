#pragma once

#include <chrono>
#include <cstdint>

#include "core/support/time.hpp"

namespace zt {

// The engine deadlines and the speaker's catch-up limit. The defaults are the system's; tests shorten them.
struct StageTimeouts {
  MonoClock::duration asr = std::chrono::seconds(25);
  MonoClock::duration translate = std::chrono::seconds(15);
  MonoClock::duration tts = std::chrono::seconds(15);
  // A segment that waited longer than this for the speaker is skipped.
  std::uint64_t catch_up_ms = 8000;
  // The clock of the playback-queue wait, replaceable so tests can place a wait exactly.
  MonoInstant (*now)() = &MonoClock::now;
};

}  // namespace zt
