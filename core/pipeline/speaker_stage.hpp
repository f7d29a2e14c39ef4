#pragma once

#include <memory>
#include <string>

#include "core/pipeline/pipeline_event.hpp"
#include "core/pipeline/pronunciation_fixer.hpp"
#include "core/pipeline/segment.hpp"
#include "core/pipeline/stage_queue.hpp"
#include "core/pipeline/stage_timeouts.hpp"
#include "core/pipeline/tts_engine.hpp"
#include "core/runtime/net.hpp"
#include "core/runtime/notify.hpp"

namespace zt {

// Speaks one segment at a time until the playback queue is closed and empty: skips those that waited too
// long, synthesizes the others and reports each clip as Play, which returns once the clip has been heard.
net::awaitable<void> speaker_stage(StageQueue<Segment> playback, std::shared_ptr<PronunciationFixer> fixer,
                                   std::shared_ptr<TtsEngine> tts, std::string voice, EventCallback on_event,
                                   StageTimeouts timeouts = {});

// Empties the playback queue at every signal, ending the skipped segments missed. Ends when its task is
// cancelled; a signal given while it is busy is kept for its next wait.
net::awaitable<void> jump_to_live_watcher(std::shared_ptr<rt::Notify> signal, StageQueue<Segment> playback,
                                          EventCallback on_event);

}  // namespace zt
