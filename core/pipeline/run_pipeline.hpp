#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/pipeline/asr_engine.hpp"
#include "core/pipeline/audio_capture.hpp"
#include "core/pipeline/pipeline_config.hpp"
#include "core/pipeline/pipeline_event.hpp"
#include "core/pipeline/pronunciation_fixer.hpp"
#include "core/pipeline/segmenter.hpp"
#include "core/pipeline/stage_timeouts.hpp"
#include "core/pipeline/translator.hpp"
#include "core/pipeline/tts_engine.hpp"
#include "core/runtime/net.hpp"
#include "core/runtime/notify.hpp"
#include "core/support/result.hpp"

namespace zt {

// What one run works on; the run has it to itself.
struct Pipeline {
  PipelineConfig config;
  std::unique_ptr<AudioCapture> capture;
  std::shared_ptr<AsrEngine> asr;
  std::shared_ptr<Translator> translator;
  std::shared_ptr<TtsEngine> tts;
  std::shared_ptr<PronunciationFixer> fixer;  // may be null
};

// One run from start to stop. Ends with success when `stop` is found set or the capture ends its stream,
// with the capture's error when starting it fails or when stopping it reports one (its own failure or the
// one that ended its stream). Must run on a runtime with a worker thread to spare: it waits for audio
// blocks on its own thread, at most 200 ms at a time.
net::awaitable<Status> run_pipeline(Pipeline pipeline, std::optional<std::uint32_t> pid,
                                    std::shared_ptr<std::atomic<bool>> stop,
                                    std::shared_ptr<rt::Notify> jump_to_live, EventCallback on_event,
                                    StageTimeouts timeouts = {});

}  // namespace zt
