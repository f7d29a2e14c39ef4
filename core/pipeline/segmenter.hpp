#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/pipeline/audio_chunk.hpp"
#include "core/pipeline/pipeline_config.hpp"
#include "core/pipeline/pipeline_event.hpp"

namespace zt {

// Root mean square in single precision, squares summed in sample order; 0 for no samples.
float compute_rms(std::span<const float> samples);

// One value per complete frame, the mean of its channels; a copy with one channel or none.
std::vector<float> downmix_to_mono(const AudioChunk& chunk);

// Frames × 1000 / rate, both divisions rounding down; a channel count or rate of 0 counts as 1.
std::uint64_t chunk_duration_ms(const AudioChunk& chunk);

// Cuts speech segments out of a stream of blocks by a slowly decaying level and trailing silence.
class Segmenter {
 public:
  struct Cut {
    std::vector<float> samples;  // mono
    std::uint32_t sample_rate = 0;
  };
  // What one block yields: its Level report and, when it ends a segment, the segment.
  struct Step {
    PipelineEvent::Level level;
    std::optional<Cut> cut;
  };

  explicit Segmenter(const PipelineConfig& config);

  Step feed(const AudioChunk& block);

 private:
  std::optional<Cut> cut();

  std::uint64_t silence_ms_;
  std::uint64_t min_segment_ms_;
  std::uint64_t max_segment_ms_;
  float min_threshold_;

  std::vector<float> samples_;
  std::uint64_t length_ms_ = 0;
  std::uint64_t trailing_silence_ms_ = 0;
  float level_ = 0.05f;
  std::uint32_t segment_rate_ = 16000;
};

}  // namespace zt
