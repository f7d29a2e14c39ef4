#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/pipeline/pipeline_event.hpp"
#include "core/pipeline/segment.hpp"

namespace zt {

// The pipeline's reports. The callback runs synchronously on the calling task; never call these while holding
// a queue's lock. Events are built here, outside coroutine bodies, where GCC 12 mishandles such aggregates.

// Calls the callback. One that throws loses that report and is logged; the stage goes on.
void pass_to_callback(const EventCallback& on_event, PipelineEvent event);

inline void report_segment(const EventCallback& on_event, const Segment& segment) {
  PipelineEvent event{PipelineEvent::SegmentUpdated{segment}};
  pass_to_callback(on_event, std::move(event));
}

inline void report_stage(const EventCallback& on_event, Stage stage, bool active) {
  PipelineEvent event{PipelineEvent::StageActive{stage, active}};
  pass_to_callback(on_event, std::move(event));
}

inline void report_level(const EventCallback& on_event, PipelineEvent::Level level) {
  PipelineEvent event{level};
  pass_to_callback(on_event, std::move(event));
}

// Returns once the clip has been heard.
inline void report_play(const EventCallback& on_event, std::uint64_t segment_id,
                        std::vector<std::uint8_t> wav, float speed) {
  PipelineEvent event{PipelineEvent::Play{segment_id, std::move(wav), speed}};
  pass_to_callback(on_event, std::move(event));
}

}  // namespace zt
