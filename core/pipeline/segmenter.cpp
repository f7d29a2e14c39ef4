/*
 * Turns a stream of audio blocks into speech segments. Each feed downmixes the block to mono and
 * measures its duration and RMS, then updates a level that decays by 0.1% per block but rises to
 * any louder block. A block above 12% of that level, never less than the configured floor, opens
 * or extends a segment; a quieter one only extends a segment already open. The segment is cut
 * after enough trailing silence once long enough, or as soon as it reaches the maximum length.
 */
#include "core/pipeline/segmenter.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zt {

float compute_rms(std::span<const float> samples) {
  if (samples.empty()) return 0.0f;
  float sum = 0.0f;
  // A NaN sample makes the result NaN, which feed treats as silence.
  for (float s : samples) sum += s * s;
  return std::sqrt(sum / static_cast<float>(samples.size()));
}

std::vector<float> downmix_to_mono(const AudioChunk& chunk) {
  if (chunk.channels <= 1) return chunk.samples;
  const std::size_t channels = chunk.channels;
  const std::size_t frames = chunk.samples.size() / channels;
  std::vector<float> mono(frames);
  const float* frame = chunk.samples.data();
  for (std::size_t f = 0; f < frames; ++f, frame += channels) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) sum += frame[c];
    mono[f] = sum / static_cast<float>(channels);
  }
  return mono;
}

std::uint64_t chunk_duration_ms(const AudioChunk& chunk) {
  const std::uint64_t channels = chunk.channels == 0 ? 1 : chunk.channels;
  const std::uint64_t rate = chunk.sample_rate == 0 ? 1 : chunk.sample_rate;
  // Divides by channels first, dropping a partial frame: 2047 samples in 2 channels at 48000 Hz
  // give 1023 frames, 1023 × 1000 / 48000 = 21 ms.
  return chunk.samples.size() / channels * 1000 / rate;
}

Segmenter::Segmenter(const PipelineConfig& config)
    : silence_ms_(config.silence_ms),
      min_segment_ms_(config.min_segment_ms),
      max_segment_ms_(config.max_segment_ms),
      min_threshold_(config.min_threshold) {}

Segmenter::Step Segmenter::feed(const AudioChunk& block) {
  std::vector<float> mono = downmix_to_mono(block);
  const std::uint64_t duration = chunk_duration_ms(block);
  const float rms = compute_rms(mono);

  level_ = std::isnan(rms) ? level_ * 0.999f : std::max(level_ * 0.999f, rms);
  const float threshold = std::max(level_ * 0.12f, min_threshold_);

  Step step{PipelineEvent::Level{rms, threshold}, std::nullopt};

  // Strictly above, so a block exactly at the threshold counts as silence; a NaN RMS fails this
  // too.
  if (rms > threshold) {
    // The segment keeps the rate of the block that opened it; later blocks at other rates are
    // appended unchanged.
    if (samples_.empty()) segment_rate_ = block.sample_rate;
    samples_.insert(samples_.end(), mono.begin(), mono.end());
    length_ms_ += duration;
    trailing_silence_ms_ = 0;
  } else if (!samples_.empty()) {
    samples_.insert(samples_.end(), mono.begin(), mono.end());
    length_ms_ += duration;
    trailing_silence_ms_ += duration;
    // Silence is appended as well, so a cut includes its trailing silence.
    if (trailing_silence_ms_ >= silence_ms_ && length_ms_ >= min_segment_ms_) step.cut = cut();
  }

  // After a silence cut samples_ is empty, so one block cuts at most once. With 21 ms blocks,
  // unbroken speech reaches 8000 ms on its 381st block (8001 ms).
  if (!samples_.empty() && length_ms_ >= max_segment_ms_) step.cut = cut();
  return step;
}

std::optional<Segmenter::Cut> Segmenter::cut() {
  // Leaves samples_ empty, which is what marks no segment open.
  Cut c{std::exchange(samples_, {}), segment_rate_};
  length_ms_ = 0;
  trailing_silence_ms_ = 0;
  return c;
}

}  // namespace zt
