/*
 * Ends a run by dropping each of its handles in a fixed order.
 */
#include "app/app_state.hpp"

#include <utility>

namespace zt {

void release(RunningPipeline run) {
  run.stop_flag.reset();
  run.jump_signal.reset();
  { [[maybe_unused]] auto task = std::move(run.run_task); }
  run.end_sent.reset();
  run.segment_store.reset();
  run.tts.reset();
  run.fixer.reset();
  run.voice = {};
  run.mixer.reset();
  run.audio_output.reset();
}

}  // namespace zt
