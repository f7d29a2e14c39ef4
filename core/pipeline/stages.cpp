#include "core/pipeline/stages.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "core/pipeline/engine_call.hpp"
#include "core/pipeline/reports.hpp"
#include "core/support/log.hpp"
#include "core/support/log_targets.hpp"
#include "core/support/time.hpp"
#include "core/support/utf8.hpp"

namespace zt {
namespace {

constexpr std::string_view kDroppedBeforeTranscription =
    "dropped before transcription -- capture is running ahead of ASR";
constexpr std::string_view kDroppedBeforeTranslation =
    "dropped before translation -- ASR is running ahead of translation";
constexpr std::string_view kNoSpeech = "no speech detected in this segment";
constexpr std::string_view kAsrTimedOut =
    "ASR timed out after 25s -- model likely too slow/large for this hardware to keep up in real time";
constexpr std::string_view kTranslationTimedOut = "translation timed out after 15s";

}  // namespace

net::awaitable<void> enqueue_for_asr(std::vector<float> samples, std::uint32_t sample_rate,
                                     StageQueue<AsrJob> recognition, EventCallback on_event) {
  Segment segment = Segment::create();
  report_segment(on_event, segment);

  AsrJob job{std::move(segment), std::move(samples), sample_rate};
  std::vector<AsrJob> evicted = co_await recognition.push(std::move(job));
  for (AsrJob& dropped : evicted) {
    dropped.segment.mark_missed(std::string(kDroppedBeforeTranscription));
    report_segment(on_event, dropped.segment);
    dropped.samples = {};
  }
}

net::awaitable<void> asr_stage(StageQueue<AsrJob> recognition, StageQueue<Segment> translation,
                               std::shared_ptr<AsrEngine> asr, std::string source_lang,
                               EventCallback on_event, StageTimeouts timeouts) {
  for (;;) {
    std::optional<AsrJob> next = co_await recognition.pop();
    if (!next) break;
    AsrJob job = std::move(*next);
    Segment& segment = job.segment;

    const double rate = job.sample_rate == 0 ? 1.0 : static_cast<double>(job.sample_rate);
    log::info(log::kPipelineTarget, "starting ASR",
              {log::field("segment_secs", static_cast<double>(job.samples.size()) / rate)});

    segment.set_state(SegmentState::Kind::transcribing);
    report_stage(on_event, Stage::transcribing, true);
    report_segment(on_event, segment);

    const MonoInstant started = MonoClock::now();
    auto transcribe = [&] {
      return asr->transcribe(job.samples, job.sample_rate, std::optional<std::string>(source_lang));
    };
    std::optional<Result<Transcription>> outcome = co_await call_engine(transcribe, timeouts.asr);
    const std::uint64_t asr_ms = millis_since(started);

    report_stage(on_event, Stage::transcribing, false);

    if (!outcome) {
      log::error(log::kPipelineTarget, kAsrTimedOut);
      segment.mark_error(std::string(kAsrTimedOut));
      report_segment(on_event, segment);
    } else if (!outcome->ok()) {
      std::string message = outcome->error().full_text();
      log::error(log::kPipelineTarget, "ASR failed: " + message);
      segment.mark_error(std::move(message));
      report_segment(on_event, segment);
    } else {
      const Transcription& transcription = outcome->value();
      std::string text(trim_white_space(transcription.text));
      log::info(log::kPipelineTarget, "asr",
                {log::field("text", text), log::field("language", transcription.language),
                 log::field("asr_ms", asr_ms)});
      if (text.empty()) {
        segment.mark_missed(std::string(kNoSpeech));
        report_segment(on_event, segment);
      } else {
        segment.asr_text = std::move(text);
        segment.latency.asr_ms = asr_ms;
        segment.latency.recompute_total();
        segment.set_state(SegmentState::Kind::queued);
        report_segment(on_event, segment);
        std::vector<Segment> evicted = co_await translation.push(std::move(segment));
        for (Segment& dropped : evicted) {
          dropped.mark_missed(std::string(kDroppedBeforeTranslation));
          report_segment(on_event, dropped);
        }
      }
    }
  }
  co_await translation.close();
}

net::awaitable<void> translation_stage(StageQueue<Segment> translation, StageQueue<Segment> playback,
                                       std::shared_ptr<Translator> translator, std::string source_lang,
                                       std::string target_lang, EventCallback on_event,
                                       StageTimeouts timeouts) {
  for (;;) {
    std::optional<Segment> next = co_await translation.pop();
    if (!next) break;
    Segment segment = std::move(*next);

    segment.set_state(SegmentState::Kind::translating);
    report_stage(on_event, Stage::translating, true);
    report_segment(on_event, segment);

    std::string text = segment.asr_text.value_or(std::string());
    const MonoInstant started = MonoClock::now();
    auto translate = [&] { return translator->translate(std::move(text), source_lang, target_lang); };
    std::optional<Result<std::string>> outcome = co_await call_engine(translate, timeouts.translate);
    const std::uint64_t translate_ms = millis_since(started);

    report_stage(on_event, Stage::translating, false);

    if (!outcome) {
      log::error(log::kPipelineTarget, kTranslationTimedOut);
      segment.mark_error(std::string(kTranslationTimedOut));
      report_segment(on_event, segment);
    } else if (!outcome->ok()) {
      std::string message = outcome->error().full_text();
      log::error(log::kPipelineTarget, "translation failed: " + message);
      segment.mark_error(std::move(message));
      report_segment(on_event, segment);
    } else {
      std::string translated = std::move(outcome->value());
      log::info(log::kPipelineTarget, "translation",
                {log::field("translated", translated), log::field("translate_ms", translate_ms)});
      segment.translated_text = std::move(translated);
      segment.latency.translate_ms = translate_ms;
      segment.latency.recompute_total();
      segment.set_state(SegmentState::Kind::queued);
      segment.queued_at = timeouts.now();
      report_segment(on_event, segment);
      std::vector<Segment> evicted = co_await playback.push(std::move(segment));
      for (Segment& dropped : evicted) {
        dropped.mark_missed("playback queue overflowed");
        report_segment(on_event, dropped);
      }
    }
  }
  co_await playback.close();
}

}  // namespace zt
