#include "core/pipeline/stages.hpp"

#include <atomic>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/pipeline/pipeline_fakes_test.hpp"
#include "core/pipeline/speaker_stage.hpp"
#include "core/support/log.hpp"

namespace zt {
namespace {

using namespace std::chrono_literals;
using namespace zt::testing;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::FloatEq;

const std::string kTimedOutAsr =
    "ASR timed out after 25s -- model likely too slow/large for this hardware to keep up in real time";
const std::string kTwoCauses = "worker failed: failed to write the request: broken pipe (os error 32)";
const std::string kThrown = "unexpected failure: std::bad_alloc";

std::optional<std::string> field_of(const log::Record& r, const std::string& key) {
  for (const auto& f : r.fields) {
    if (f.key == key) return f.value;
  }
  return std::nullopt;
}

std::vector<std::string> messages(const log::Capture& capture) {
  std::vector<std::string> out;
  for (const auto& r : capture.records_for("pipeline")) out.push_back(r.message);
  return out;
}

// A segment as the translation stage leaves it, for tests that start further down the road.
Segment translated_segment(std::string text) {
  Segment s = Segment::create();
  s.asr_text = "heard";
  s.translated_text = std::move(text);
  s.latency.asr_ms = 100;
  s.latency.translate_ms = 20;
  s.latency.recompute_total();
  s.set_state(SegmentState::Kind::queued);
  return s;
}

std::vector<float> samples(std::size_t n) { return std::vector<float>(n, 0.1f); }

// A fixed clock for the speaker's queue wait.
MonoInstant fixed_now_value;
MonoInstant fixed_now() { return fixed_now_value; }

class Stages : public ::testing::Test {
 protected:
  Recorder recorder;
  rt::Runtime runtime;
  EventCallback on_event = recorder.callback();
  StageQueue<AsrJob> recognition{40};
  StageQueue<Segment> translation{40};
  StageQueue<Segment> playback{40};
  StageTimeouts timeouts;

  Stages() { timeouts.now = &fixed_now; }

  void enqueue(std::size_t n, std::uint32_t rate = 16000) {
    block_on(runtime, enqueue_for_asr(samples(n), rate, recognition, on_event));
  }
  rt::JoinHandle<void> start_asr(std::shared_ptr<AsrEngine> asr) {
    return rt::spawn(runtime.executor(), asr_stage(recognition, translation, asr, "en", on_event, timeouts));
  }
  rt::JoinHandle<void> start_translation(std::shared_ptr<Translator> translator) {
    return rt::spawn(runtime.executor(),
                     translation_stage(translation, playback, translator, "en", "de", on_event, timeouts));
  }
  rt::JoinHandle<void> start_speaker(std::shared_ptr<TtsEngine> tts,
                                     std::shared_ptr<PronunciationFixer> fixer = nullptr) {
    return rt::spawn(runtime.executor(), speaker_stage(playback, fixer, tts, "alba", on_event, timeouts));
  }
  void push_playback(Segment s) { (void)block_on(runtime, playback.push(std::move(s))); }
};

TEST_F(Stages, ASegmentPassesRecognitionAndTranslation) {
  log::Capture logs;
  auto asr = asr_saying(" \t hello  world\u3000\n");
  auto translator =
      std::make_shared<FakeTranslator>([](const std::string&) { return answer<std::string>(" Hallo "); });
  fixed_now_value = MonoClock::now();
  auto asr_task = start_asr(asr);
  auto translation_task = start_translation(translator);
  enqueue(24000);

  ASSERT_TRUE(recorder.wait_until([](const auto& l) { return l.size() == 9; }));
  EXPECT_THAT(recorder.lines(),
              ElementsAre("#1 detected", "+transcribing", "#1 transcribing", "-transcribing", "#1 queued",
                          "+translating", "#1 translating", "-translating", "#1 queued"));
  ASSERT_EQ(asr->calls().size(), 1u);
  EXPECT_EQ(asr->calls()[0].samples, 24000u);
  EXPECT_EQ(asr->calls()[0].sample_rate, 16000u);
  EXPECT_EQ(asr->calls()[0].hint, "en");
  ASSERT_EQ(translator->calls().size(), 1u);
  EXPECT_EQ(translator->calls()[0].text, "hello  world");  // trimmed at both ends only
  EXPECT_EQ(translator->calls()[0].source, "en");
  EXPECT_EQ(translator->calls()[0].target, "de");

  std::optional<Segment> queued = block_on(runtime, playback.pop());
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->id, recorder.id(1));
  EXPECT_EQ(queued->asr_text, "hello  world");
  EXPECT_EQ(queued->translated_text, " Hallo ");  // as returned
  EXPECT_TRUE(queued->latency.asr_ms && queued->latency.translate_ms);
  EXPECT_EQ(queued->latency.total_ms, *queued->latency.asr_ms + *queued->latency.translate_ms);
  EXPECT_EQ(queued->queued_at, fixed_now_value);
  EXPECT_EQ(recorder.segments().back(), *queued);

  EXPECT_THAT(messages(logs), ElementsAre("starting ASR", "asr", "translation"));
  auto records = logs.records_for("pipeline");
  EXPECT_EQ(field_of(records[0], "segment_secs"), "1.5");
  EXPECT_EQ(field_of(records[1], "text"), "\"hello  world\"");
  EXPECT_EQ(field_of(records[1], "language"), "\"en\"");
  EXPECT_TRUE(field_of(records[1], "asr_ms"));
  EXPECT_EQ(field_of(records[2], "translated"), "\" Hallo \"");
  EXPECT_TRUE(field_of(records[2], "translate_ms"));

  block_on(runtime, recognition.close());
  asr_task.wait();
  translation_task.wait();  // the recognition stage closed the translation queue on its way out
  EXPECT_EQ(block_on(runtime, playback.pop()), std::nullopt);  // and the translation stage the playback queue
}

TEST_F(Stages, RecognitionOutcomes) {
  struct Case {
    std::string name;
    Reply<Transcription> reply;
    std::string outcome;
    log::Level level;
    std::string log_message;
  };
  std::vector<Case> cases;
  cases.push_back({"blank", answer(Transcription{" \t\u00a0 ", "en", 0.1f}),
                   "#1 missed: no speech detected in this segment", log::Level::info, "asr"});
  cases.push_back({"error", failure<Transcription>(two_cause_error("worker failed")),
                   "#1 error: " + kTwoCauses, log::Level::error, "ASR failed: " + kTwoCauses});
  cases.push_back({"timeout", never_answers<Transcription>(), "#1 error: " + kTimedOutAsr, log::Level::error,
                   kTimedOutAsr});
  cases.push_back({"throws", throwing<Transcription>("std::bad_alloc"), "#1 error: " + kThrown,
                   log::Level::error, "ASR failed: " + kThrown});
  timeouts.asr = 100ms;

  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    EventCallback cb = rec.callback();
    StageQueue<AsrJob> in(40);
    StageQueue<Segment> out(40);
    log::Capture logs;
    auto asr = std::make_shared<FakeAsr>([&c](std::size_t call) {
      return call == 0 ? c.reply : answer(Transcription{"next", "en", 1.0f});
    });
    block_on(runtime, enqueue_for_asr(samples(160), 16000, in, cb));
    block_on(runtime, enqueue_for_asr(samples(160), 16000, in, cb));
    auto task = rt::spawn(runtime.executor(), asr_stage(in, out, asr, "en", cb, timeouts));

    // The engine is used again for the next job.
    ASSERT_TRUE(rec.wait_for_line("#2 queued"));
    std::vector<std::string> lines = rec.lines();
    lines.resize(6);
    EXPECT_THAT(lines, ElementsAre("#1 detected", "#2 detected", "+transcribing", "#1 transcribing",
                                   "-transcribing", c.outcome));
    const Segment ended = rec.segments()[3];
    EXPECT_FALSE(ended.spoken);
    EXPECT_EQ(ended.asr_text, std::nullopt);
    EXPECT_EQ(ended.latency.asr_ms, std::nullopt);
    EXPECT_EQ(ended.latency.total_ms, 0u);

    auto records = logs.records_for("pipeline");
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[1].level, c.level);
    EXPECT_EQ(records[1].message, c.log_message);
    if (c.name == "blank") {
      EXPECT_EQ(field_of(records[1], "text"), "\"\"");
    }

    block_on(runtime, in.close());
    task.wait();
  }
}

// The callback that fails loses that one report; the stage logs it and goes on.
TEST_F(Stages, AThrowingCallbackIsLoggedOnceAndTheStageGoesOn) {
  log::Capture logs;
  std::atomic<bool> thrown{false};
  recorder.hook = [&thrown](const PipelineEvent& e) {
    if (std::holds_alternative<PipelineEvent::StageActive>(e.value) && !thrown.exchange(true)) {
      throw std::runtime_error("bridge gone");
    }
  };
  enqueue(160);
  enqueue(160);
  auto asr_task = start_asr(asr_saying("hello"));
  ASSERT_TRUE(recorder.wait_for_line("#2 queued"));
  EXPECT_THAT(recorder.lines(),
              ElementsAre("#1 detected", "#2 detected", "+transcribing", "#1 transcribing", "-transcribing",
                          "#1 queued", "+transcribing", "#2 transcribing", "-transcribing", "#2 queued"));
  std::vector<std::string> failures;
  for (const auto& r : logs.records_for("pipeline")) {
    if (r.level == log::Level::error) failures.push_back(r.message);
  }
  EXPECT_THAT(failures, ElementsAre("an event callback failed: bridge gone"));
  block_on(runtime, recognition.close());
  asr_task.wait();
}

TEST_F(Stages, TranslationOutcomes) {
  struct Case {
    std::string name;
    Reply<std::string> reply;
    std::string outcome;
    std::string log_message;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", answer<std::string>(""), "#1 queued", "translation"});
  cases.push_back({"error", failure<std::string>(two_cause_error("worker failed")), "#1 error: " + kTwoCauses,
                   "translation failed: " + kTwoCauses});
  cases.push_back({"timeout", never_answers<std::string>(), "#1 error: translation timed out after 15s",
                   "translation timed out after 15s"});
  cases.push_back({"throws", throwing<std::string>("std::bad_alloc"), "#1 error: " + kThrown,
                   "translation failed: " + kThrown});
  timeouts.translate = 100ms;

  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    EventCallback cb = rec.callback();
    StageQueue<Segment> in(40);
    StageQueue<Segment> out(40);
    log::Capture logs;
    auto translator = std::make_shared<FakeTranslator>([&c](const std::string&) { return c.reply; });
    auto task =
        rt::spawn(runtime.executor(), translation_stage(in, out, translator, "en", "de", cb, timeouts));
    Segment s = Segment::create();
    s.asr_text = "hello";
    s.latency.asr_ms = 40;
    s.latency.recompute_total();
    (void)block_on(runtime, in.push(s));

    ASSERT_TRUE(rec.wait_until([](const auto& l) { return l.size() == 4; }));
    EXPECT_THAT(rec.lines(), ElementsAre("+translating", "#1 translating", "-translating", c.outcome));
    const Segment ended = rec.segments().back();
    if (c.name == "empty") {
      EXPECT_EQ(ended.translated_text, "");
      // Reported queued before the push: wait for the entry itself.
      std::optional<Segment> queued = block_on(runtime, out.pop());
      ASSERT_TRUE(queued);
      EXPECT_EQ(queued->translated_text, "");
    } else {
      EXPECT_FALSE(ended.spoken);
      EXPECT_EQ(ended.translated_text, std::nullopt);
      EXPECT_EQ(ended.latency.total_ms, 40u);
      EXPECT_EQ(block_on(runtime, out.len()), 0u);
    }
    auto records = logs.records_for("pipeline");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, c.log_message);
    EXPECT_EQ(records[0].level, c.name == "empty" ? log::Level::info : log::Level::error);

    block_on(runtime, in.close());
    task.wait();
  }
}

TEST_F(Stages, FullQueuesGiveUpTheirOldestSegmentsAsMissed) {
  // Recognition: the 41st cut reports itself, then the oldest waiting job.
  for (int i = 0; i < 41; ++i) enqueue(16);
  std::vector<std::string> lines = recorder.lines();
  ASSERT_EQ(lines.size(), 42u);
  EXPECT_EQ(lines[40], "#41 detected");
  EXPECT_EQ(lines[41], "#1 missed: dropped before transcription -- capture is running ahead of ASR");
  EXPECT_EQ(block_on(runtime, recognition.len()), 40u);
  std::vector<AsrJob> waiting = block_on(runtime, recognition.take_all());
  EXPECT_EQ(waiting.front().segment.id, recorder.id(2));
  EXPECT_EQ(waiting.back().segment.id, recorder.id(41));

  // Translation: a full translation queue gives up its oldest when recognition pushes one more.
  for (int i = 0; i < 40; ++i) (void)block_on(runtime, translation.push(Segment::create()));  // #42..#81
  auto asr_task = start_asr(asr_saying("hi"));
  enqueue(16);  // #82
  ASSERT_TRUE(recorder.wait_for_line(
      "#42 missed: dropped before translation -- ASR is running ahead of translation"));
  EXPECT_EQ(recorder.lines().back(),
            "#42 missed: dropped before translation -- ASR is running ahead of translation");
  EXPECT_EQ(recorder.lines()[recorder.lines().size() - 2], "#82 queued");

  // Playback: the same when translation pushes onto a full playback queue.
  for (int i = 0; i < 40; ++i) push_playback(translated_segment("x"));  // #83..#122
  (void)block_on(runtime, translation.take_all());
  (void)block_on(runtime, translation.push(translated_segment("y")));  // #123
  auto translation_task = start_translation(echo_translator());
  ASSERT_TRUE(recorder.wait_for_line("#83 missed: playback queue overflowed"));
  const Segment overflowed = recorder.segments().back();
  EXPECT_EQ(overflowed.latency.total_ms, 120u);  // recognition and translation only
  EXPECT_EQ(block_on(runtime, playback.len()), 40u);

  block_on(runtime, recognition.close());
  asr_task.wait();
  translation_task.wait();
}

TEST_F(Stages, TheSegmentInRecognitionAtShutdownIsStillFinished) {
  enqueue(16);
  enqueue(16);
  auto asr_task = start_asr(asr_saying("late", 150ms));
  ASSERT_TRUE(recorder.wait_for_line("+transcribing"));
  block_on(runtime, recognition.close());  // drops #2 without a report
  asr_task.wait();
  EXPECT_THAT(recorder.lines(), ElementsAre("#1 detected", "#2 detected", "+transcribing", "#1 transcribing",
                                            "-transcribing", "#1 queued"));
  // It was pushed and then dropped by the close of the translation queue.
  EXPECT_EQ(block_on(runtime, translation.pop()), std::nullopt);
}

TEST_F(Stages, TheSpeakerSpeaksAndReportsPlayAfterSpoken) {
  struct Case {
    bool with_fixer;
    std::string spoken_text;
  };
  for (const Case& c : {Case{false, "Guten Tag"}, Case{true, "GUTEN TAG"}}) {
    SCOPED_TRACE(c.with_fixer);
    Recorder rec;
    EventCallback cb = rec.callback();
    StageQueue<Segment> queue(40);
    log::Capture logs;
    auto tts = tts_answering({1, 2, 3});
    std::shared_ptr<PronunciationFixer> fixer;
    if (c.with_fixer) fixer = std::make_shared<UpperCaseFixer>();
    Segment s = translated_segment("Guten Tag");
    fixed_now_value = MonoClock::now();
    s.queued_at = fixed_now_value - 250ms;
    (void)block_on(runtime, queue.push(s));
    auto task = rt::spawn(runtime.executor(), speaker_stage(queue, fixer, tts, "alba", cb, timeouts));

    ASSERT_TRUE(rec.wait_for_line("-speaking"));
    EXPECT_THAT(rec.lines(),
                ElementsAre("+speaking", "#1 speaking", "#1 spoken", "play #1 x1.00", "-speaking"));
    ASSERT_EQ(tts->calls().size(), 1u);
    EXPECT_EQ(tts->calls()[0].text, c.spoken_text);
    EXPECT_EQ(tts->calls()[0].voice, "alba");

    auto segments = rec.segments();
    EXPECT_EQ(segments[0].latency.queue_wait_ms, 250u);
    EXPECT_EQ(segments[0].latency.total_ms, 120u);  // the wait is not counted yet
    EXPECT_TRUE(segments[1].spoken);
    ASSERT_TRUE(segments[1].latency.speak_ms);
    EXPECT_EQ(segments[1].latency.total_ms, 120u + 250u + *segments[1].latency.speak_ms);
    const auto play = std::get<PipelineEvent::Play>(rec.events()[3].value);
    EXPECT_EQ(play.wav, (Wav{1, 2, 3}));

    auto records = logs.records_for("pipeline");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "tts");
    EXPECT_EQ(field_of(records[0], "speakable"), "\"" + c.spoken_text + "\"");
    EXPECT_TRUE(field_of(records[0], "tts_ms"));
    EXPECT_EQ(field_of(records[0], "backlog"), "0");
    EXPECT_EQ(field_of(records[0], "speed"), "1");

    block_on(runtime, queue.close());
    task.wait();
  }
}

TEST_F(Stages, TheSpeakerSkipsWhatWaitedLongerThanTheCatchUpLimit) {
  log::Capture logs;
  fixed_now_value = MonoClock::now();
  Segment on_time = translated_segment("a");
  on_time.queued_at = fixed_now_value - 8000ms;
  Segment late = translated_segment("b");
  late.queued_at = fixed_now_value - 8001ms;
  push_playback(on_time);
  push_playback(late);
  auto task = start_speaker(tts_answering());

  const std::string skip =
      "#2 missed: waited 8001ms for the speaker, which is behind live -- skipped to catch up";
  ASSERT_TRUE(recorder.wait_for_line(skip));
  EXPECT_THAT(recorder.lines(),
              ElementsAre("+speaking", "#1 speaking", "#1 spoken", "play #1 x1.15", "-speaking", skip));
  const Segment skipped = recorder.segments()[2];
  EXPECT_EQ(skipped.latency.queue_wait_ms, 8001u);
  EXPECT_EQ(skipped.latency.total_ms, 120u + 8001u);
  EXPECT_THAT(messages(logs), ElementsAre("tts"));  // nothing for the skip

  block_on(runtime, playback.close());
  task.wait();
}

TEST_F(Stages, PlaybackSpeedGrowsWithTheBacklogAfterSynthesis) {
  for (int i = 0; i < 6; ++i) push_playback(translated_segment("t"));
  auto task = start_speaker(tts_answering());
  ASSERT_TRUE(recorder.wait_for_line("-speaking") && recorder.wait_until([](const auto& l) {
    return std::count(l.begin(), l.end(), "-speaking") == 6;
  }));
  std::vector<float> speeds;
  for (const auto& e : recorder.events()) {
    if (const auto* p = std::get_if<PipelineEvent::Play>(&e.value)) speeds.push_back(p->speed);
  }
  EXPECT_THAT(speeds, ElementsAre(FloatEq(1.6f), FloatEq(1.6f), FloatEq(1.45f), FloatEq(1.3f), FloatEq(1.15f),
                                  FloatEq(1.0f)));
  EXPECT_EQ(recorder.segments()[0].latency.queue_wait_ms, 0u);  // never stamped: no wait
  block_on(runtime, playback.close());
  task.wait();
}

TEST_F(Stages, SynthesisFailures) {
  struct Case {
    std::string name;
    Reply<Wav> reply;
    std::string outcome;
    log::Level level;
    std::string log_message;
  };
  std::vector<Case> cases;
  cases.push_back({"error", failure<Wav>(two_cause_error("worker failed")), "#1 error: " + kTwoCauses,
                   log::Level::error, "TTS failed: " + kTwoCauses});
  cases.push_back({"timeout", never_answers<Wav>(), "#1 missed: TTS timed out after 15s", log::Level::warn,
                   "TTS timed out after 15s"});
  cases.push_back({"throws", throwing<Wav>("std::bad_alloc"), "#1 error: " + kThrown, log::Level::error,
                   "TTS failed: " + kThrown});
  timeouts.tts = 100ms;

  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    EventCallback cb = rec.callback();
    StageQueue<Segment> queue(40);
    log::Capture logs;
    auto tts = std::make_shared<FakeTts>([&c](const std::string&) { return c.reply; });
    (void)block_on(runtime, queue.push(translated_segment("x")));
    (void)block_on(runtime, queue.push(translated_segment("y")));
    auto task = rt::spawn(runtime.executor(), speaker_stage(queue, nullptr, tts, "v", cb, timeouts));

    std::string second_outcome = c.outcome;
    second_outcome[1] = '2';
    ASSERT_TRUE(rec.wait_until([](const auto& l) { return l.size() >= 8; }));
    EXPECT_THAT(rec.lines(), ElementsAre("+speaking", "#1 speaking", c.outcome, "-speaking", "+speaking",
                                         "#2 speaking", second_outcome, "-speaking"));
    EXPECT_FALSE(rec.segments()[1].spoken);
    EXPECT_EQ(rec.segments()[1].latency.speak_ms, std::nullopt);
    auto records = logs.records_for("pipeline");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, c.level);
    EXPECT_EQ(records[0].message, c.log_message);

    block_on(runtime, queue.close());
    task.wait();
  }
}

TEST_F(Stages, JumpToLiveSkipsEverythingWaitingForTheSpeaker) {
  auto signal = std::make_shared<rt::Notify>();
  auto watcher = rt::spawn(runtime.executor(), jump_to_live_watcher(signal, playback, on_event));

  // Nothing waiting: nothing to report.
  signal->notify_one();
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(recorder.lines().empty());

  for (int i = 0; i < 5; ++i) push_playback(translated_segment("t"));

  signal->notify_one();
  ASSERT_TRUE(recorder.wait_until([](const auto& l) { return l.size() == 5; }));
  std::vector<std::string> expected;
  for (int i = 1; i <= 5; ++i) expected.push_back(fmt::format("#{} missed: skipped by Jump to Live", i));
  EXPECT_THAT(recorder.lines(), ElementsAreArray(expected));
  EXPECT_EQ(recorder.segments()[0].latency.total_ms, 120u);
  EXPECT_EQ(block_on(runtime, playback.len()), 0u);

  watcher.abort();
  watcher.wait();  // ends at its wait without an error
}

TEST_F(Stages, SignalsGivenWhileJumpToLiveIsBusyEmptyTheQueueOnceMore) {
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool entered = false;
  bool open = false;
  recorder.hook = [&](const PipelineEvent&) {
    std::unique_lock lock(gate_mutex);
    if (entered) return;
    entered = true;
    gate_changed.notify_all();
    gate_changed.wait(lock, [&] { return open; });
  };
  auto signal = std::make_shared<rt::Notify>();
  auto watcher = rt::spawn(runtime.executor(), jump_to_live_watcher(signal, playback, on_event));

  push_playback(translated_segment("a"));  // #1
  signal->notify_one();
  {
    std::unique_lock lock(gate_mutex);
    ASSERT_TRUE(gate_changed.wait_for(lock, 10s, [&] { return entered; }));
  }
  // The watcher is held inside its report of #1.
  push_playback(translated_segment("b"));  // #2
  signal->notify_one();
  signal->notify_one();
  {
    std::lock_guard lock(gate_mutex);
    open = true;
  }
  gate_changed.notify_all();
  ASSERT_TRUE(recorder.wait_for_line("#2 missed: skipped by Jump to Live"));

  // The two signals counted as one: a segment queued now stays.
  push_playback(translated_segment("c"));  // #3
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(block_on(runtime, playback.len()), 1u);
  EXPECT_THAT(recorder.lines(),
              ElementsAre("#1 missed: skipped by Jump to Live", "#2 missed: skipped by Jump to Live"));

  watcher.abort();
  watcher.wait();
}

}  // namespace
}  // namespace zt
