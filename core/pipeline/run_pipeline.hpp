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

// One run from start to stop. A caller makes the capture and the engines into a Pipeline, the callback that
// takes the run's reports, a stop flag and a Jump-to-Live signal, then spawns the run and keeps the handle:
//   auto stop = std::make_shared<std::atomic<bool>>(false);
//   auto jump = std::make_shared<rt::Notify>();  // notify_one() skips what waits for the speaker
//   auto run = rt::spawn(runtime.executor(), run_pipeline(std::move(pipeline), pid, stop, jump, on_event));
//   ...
//   stop->store(true);                // from any thread; the loop reads it before every wait for audio
//   Status status = run.wait();       // or co_await run.join()
// Threads: the loop blocks its own thread while it waits for audio blocks, at most 200 ms at a time, so the
// runtime needs a worker thread to spare; the three stages and the Jump-to-Live watcher run as tasks on the
// runtime beneath it. The callback is called from the loop and from each of these tasks, so from several
// threads at once. Every task is joined before the run returns: no report comes after its end.
//
// Ends with success when `stop` is found set or the capture ends its stream, with the capture's error when
// starting it fails or when stopping it reports one (its own failure or the one that ended its stream).
net::awaitable<Status> run_pipeline(Pipeline pipeline, std::optional<std::uint32_t> pid,
                                    std::shared_ptr<std::atomic<bool>> stop,
                                    std::shared_ptr<rt::Notify> jump_to_live, EventCallback on_event,
                                    StageTimeouts timeouts = {});

}  // namespace zt
