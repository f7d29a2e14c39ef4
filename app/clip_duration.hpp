#pragma once

#include <cstdint>
#include <span>

namespace zt {

// The playing time, in seconds, of one WAV file, from its header alone: frames ÷ max(rate, 1), clamped to
// 0.1–30 s. A header that cannot be read counts as 2.0 s: no RIFF/WAVE, no "fmt " chunk before the "data"
// chunk, 0 channels, a sample size of 0 bits or not whole bytes, or a data length that is no whole number
// of frames (such as a streamed file's placeholder).
double clip_duration(std::span<const std::uint8_t> wav);

}  // namespace zt
