#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/pipeline/asr_engine.hpp"
#include "core/pipeline/pipeline_event.hpp"
#include "core/pipeline/segment.hpp"
#include "core/pipeline/stage_queue.hpp"
#include "core/pipeline/stage_timeouts.hpp"
#include "core/pipeline/translator.hpp"
#include "core/runtime/net.hpp"

namespace zt {

// An entry of the recognition queue: a cut segment with its mono samples.
struct AsrJob {
  Segment segment;
  std::vector<float> samples;
  std::uint32_t sample_rate = 0;
};

// Makes the record of a cut segment, reports it detected and queues it for recognition; the jobs that fall
// out of the full queue end missed.
net::awaitable<void> enqueue_for_asr(std::vector<float> samples, std::uint32_t sample_rate,
                                     StageQueue<AsrJob> recognition, EventCallback on_event);

// Recognises one job at a time until the recognition queue is closed and empty, then closes `translation`.
net::awaitable<void> asr_stage(StageQueue<AsrJob> recognition, StageQueue<Segment> translation,
                               std::shared_ptr<AsrEngine> asr, std::string source_lang,
                               EventCallback on_event, StageTimeouts timeouts = {});

// Translates one segment at a time until the translation queue is closed and empty, then closes `playback`.
net::awaitable<void> translation_stage(StageQueue<Segment> translation, StageQueue<Segment> playback,
                                       std::shared_ptr<Translator> translator, std::string source_lang,
                                       std::string target_lang, EventCallback on_event,
                                       StageTimeouts timeouts = {});

}  // namespace zt
