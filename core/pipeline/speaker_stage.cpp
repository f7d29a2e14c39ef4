#include "core/pipeline/speaker_stage.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/pipeline/engine_call.hpp"
#include "core/pipeline/reports.hpp"
#include "core/support/log.hpp"
#include "core/support/log_targets.hpp"
#include "core/support/time.hpp"

namespace zt {
namespace {

constexpr std::string_view kTtsTimedOut = "TTS timed out after 15s";

// 1.0 with nothing waiting, 0.15 faster for every waiting segment, at most 1.6.
float playback_speed(std::size_t backlog) {
  return std::min(1.0f + 0.15f * static_cast<float>(backlog), 1.6f);
}

}  // namespace

net::awaitable<void> speaker_stage(StageQueue<Segment> playback, std::shared_ptr<PronunciationFixer> fixer,
                                   std::shared_ptr<TtsEngine> tts, std::string voice, EventCallback on_event,
                                   StageTimeouts timeouts) {
  for (;;) {
    std::optional<Segment> next = co_await playback.pop();
    if (!next) break;
    Segment segment = std::move(*next);

    const std::uint64_t waited = segment.queued_at ? whole_millis(timeouts.now() - *segment.queued_at) : 0;
    segment.latency.queue_wait_ms = waited;

    if (waited > timeouts.catch_up_ms) {
      segment.mark_missed(
          fmt::format("waited {}ms for the speaker, which is behind live -- skipped to catch up", waited));
      report_segment(on_event, segment);
      continue;
    }

    std::string translation = segment.translated_text.value_or(std::string());
    std::string speakable = fixer ? fixer->fix(translation) : std::move(translation);

    segment.set_state(SegmentState::Kind::speaking);
    report_stage(on_event, Stage::speaking, true);
    report_segment(on_event, segment);

    const MonoInstant started = MonoClock::now();
    auto synthesize = [&] { return tts->synthesize(speakable, voice); };
    std::optional<Result<std::vector<std::uint8_t>>> outcome = co_await call_engine(synthesize, timeouts.tts);
    const std::uint64_t tts_ms = millis_since(started);

    if (!outcome) {
      log::warn(log::kPipelineTarget, kTtsTimedOut);
      segment.mark_missed(std::string(kTtsTimedOut));
      report_segment(on_event, segment);
    } else if (!outcome->ok()) {
      std::string message = outcome->error().full_text();
      log::error(log::kPipelineTarget, "TTS failed: " + message);
      segment.mark_error(std::move(message));
      report_segment(on_event, segment);
    } else {
      const std::size_t backlog = co_await playback.len();
      const float speed = playback_speed(backlog);
      log::info(log::kPipelineTarget, "tts",
                {log::field("speakable", speakable), log::field("tts_ms", tts_ms),
                 log::field("backlog", backlog), log::field("speed", speed)});
      segment.latency.speak_ms = tts_ms;
      segment.latency.recompute_total();
      segment.set_state(SegmentState::Kind::spoken);
      segment.spoken = true;
      report_segment(on_event, segment);

      // Returns once the clip has been heard (the application's callback waits it out), so the next segment
      // is taken only then.
      report_play(on_event, segment.id, std::move(outcome->value()), speed);
    }

    report_stage(on_event, Stage::speaking, false);
  }
}

net::awaitable<void> jump_to_live_watcher(std::shared_ptr<rt::Notify> signal, StageQueue<Segment> playback,
                                          EventCallback on_event) {
  try {
    for (;;) {
      co_await signal->wait();
      std::vector<Segment> skipped = co_await playback.take_all();
      for (Segment& segment : skipped) {
        segment.mark_missed("skipped by Jump to Live");
        report_segment(on_event, segment);
      }
    }
  } catch (const boost::system::system_error&) {
    // The run stops this task by cancelling whatever it waits for; that is its ordinary end.
  }
}

}  // namespace zt
