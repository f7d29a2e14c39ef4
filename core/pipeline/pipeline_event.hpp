#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include "core/pipeline/segment.hpp"

namespace zt {

// The pipeline's reports to the application core.
struct PipelineEvent {
  // One captured block: its RMS after downmix and the threshold after this block's level update.
  struct Level {
    float rms = 0;
    float threshold = 0;
  };
  // A stage begins (true) or ends (false) its engine work on a segment.
  struct StageActive {
    Stage stage = Stage::transcribing;
    bool active = false;
  };
  // A copy of the segment taken after a state change.
  struct SegmentUpdated {
    Segment segment;
  };
  // A spoken segment's clip: one complete WAV file and a speed factor from 1.0 to 1.6.
  struct Play {
    std::uint64_t segment_id = 0;
    std::vector<std::uint8_t> wav;
    float speed = 1.0f;
  };

  std::variant<Level, StageActive, SegmentUpdated, Play> value;
};

// Shared by every task of a run and called synchronously from several threads at once; it must be
// thread-safe. For Play it returns only after the clip has been heard.
using EventCallback = std::shared_ptr<const std::function<void(PipelineEvent)>>;

inline EventCallback make_event_callback(std::function<void(PipelineEvent)> f) {
  return std::make_shared<const std::function<void(PipelineEvent)>>(std::move(f));
}

}  // namespace zt
