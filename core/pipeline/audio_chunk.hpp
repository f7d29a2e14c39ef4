#pragma once

#include <cstdint>
#include <vector>

#include "core/support/time.hpp"

namespace zt {

// One block of captured audio: interleaved samples, frame after frame.
struct AudioChunk {
  std::vector<float> samples;
  MonoInstant captured_at;
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 2;
};

}  // namespace zt
