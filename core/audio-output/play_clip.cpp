/*
 * Decodes the bytes, converts them to the mixer's format at the given speed or 1, then adds them;
 * a failure at either step returns its error and adds nothing.
 */
#include "core/audio-output/play_clip.hpp"

#include <utility>

#include "core/audio-output/decoded_clip.hpp"

namespace zt {

Status play_clip(Mixer& mixer, std::span<const std::uint8_t> wav, std::optional<float> speed) {
  auto decoded = decode_clip(wav);
  if (!decoded) return std::move(decoded).error();
  auto samples = convert_clip(std::move(*decoded), mixer.format(), speed.value_or(1.0f));
  if (!samples) return std::move(samples).error();
  mixer.add(std::move(*samples));
  return {};
}

}  // namespace zt
