#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/audio-output/mixer.hpp"
#include "core/support/result.hpp"

namespace zt {

// Decodes one sound file and starts it on `mixer` at once, mixed with whatever else plays; it plays to its
// end on its own. `speed` > 1 plays it that many times faster (and higher); none plays it as it is. When
// the bytes cannot be decoded nothing plays and the error is "Failed to decode audio". Decoding and
// resampling run on the calling thread, never on the output thread.
Status play_clip(Mixer& mixer, std::span<const std::uint8_t> wav, std::optional<float> speed = std::nullopt);

}  // namespace zt
