#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/audio-output/mixer.hpp"
#include "core/support/result.hpp"

namespace zt {

// The text of every failure to decode a clip.
inline constexpr std::string_view kDecodeFailed = "Failed to decode audio";

// One clip as decoded: interleaved floats in [-1, 1] at the file's own rate and channel count; a sample that
// is no finite number in the file is silence here.
struct DecodedClip {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::vector<float> samples;
};

// Decodes a whole sound file held in memory (any WAV the speech engines write: integer PCM or float, any
// rate, any channel count; also one whose data length is a streaming placeholder). Fails with
// kDecodeFailed.
Result<DecodedClip> decode_clip(std::span<const std::uint8_t> bytes);

// The clip in `format`, played `speed` times faster: resampled (so the pitch rises with the speed) and its
// channels mapped (mono to every channel, every channel averaged to mono, else channel i from i modulo the
// clip's count). Fails when the rates and the speed give no usable resampling ratio.
Result<std::vector<float>> convert_clip(DecodedClip clip, OutputFormat format, double speed);

}  // namespace zt
