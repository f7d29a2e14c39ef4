#pragma once

#include <chrono>
#include <cstdint>

namespace zt {

using MonoClock = std::chrono::steady_clock;
using MonoInstant = MonoClock::time_point;

// Whole milliseconds of a duration: seconds × 1000 plus nanoseconds / 1 000 000, rounded down; 0 when
// negative.
inline std::uint64_t whole_millis(std::chrono::nanoseconds d) {
  if (d.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Milliseconds since the Unix epoch on the wall clock; 0 when the clock reads earlier than the epoch.
inline std::uint64_t unix_millis_now() {
  return whole_millis(std::chrono::system_clock::now().time_since_epoch());
}

// Whole milliseconds on the monotonic clock from `since` to now.
inline std::uint64_t millis_since(MonoInstant since) { return whole_millis(MonoClock::now() - since); }

}  // namespace zt
