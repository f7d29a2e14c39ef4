#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "app/segment_store.hpp"
#include "core/audio-output/audio_output.hpp"
#include "core/audio-output/mixer.hpp"
#include "core/pipeline/pronunciation_fixer.hpp"
#include "core/pipeline/tts_engine.hpp"
#include "core/runtime/async_mutex.hpp"
#include "core/runtime/notify.hpp"
#include "core/runtime/task.hpp"

namespace zt {

// What a started run leaves for the later commands.
struct RunningPipeline {
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::shared_ptr<rt::Notify> jump_signal;
  rt::JoinHandle<void> run_task;
  // Set by the run task just before it sends "pipeline-stopped": from then on it only lets go of its handles.
  std::shared_ptr<std::atomic<bool>> end_sent;
  std::shared_ptr<SegmentStore> segment_store;
  std::shared_ptr<TtsEngine> tts;
  std::shared_ptr<PronunciationFixer> fixer;
  std::string voice;
  std::shared_ptr<Mixer> mixer;
  std::unique_ptr<AudioOutput> audio_output;
};

// Releases what `run` holds, field by field in the order above: the speech engine (and with it a Kokoro
// worker nothing else holds) goes before the audio output closes, which stops whatever still plays on it.
void release(RunningPipeline run);

// The managed state: at most one run. Its lock serves waiters in the order they asked and is held across
// waits; start, stop, jump to live and replay take it, nothing else does.
struct AppState {
  rt::AsyncMutex lock;
  std::optional<RunningPipeline> running;  // guarded by `lock`
};

}  // namespace zt
