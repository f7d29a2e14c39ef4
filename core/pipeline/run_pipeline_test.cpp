/*
 * Drives run_pipeline end to end with fake capture and fake engines. Each test scripts the blocks
 * a FakeCapture sends, starts the run through the Run fixture and reads back what the Recorder
 * collected from the event callback. The stop flag and Jump-to-Live signal are shared with the
 * run, so a test steers it by setting one or notifying the other, from its own thread or from
 * inside a recorder hook that runs on the reporting task. The checks cover the order of reports,
 * the values each engine receives, how the run ends and that every task is joined before it
 * returns.
 */
#include "core/pipeline/run_pipeline.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/pipeline/pipeline_fakes_test.hpp"

namespace zt {
namespace {

using namespace std::chrono_literals;
using namespace zt::testing;
using ::testing::ElementsAre;

// Loud enough that the segmenter counts each such block as speech; silent blocks use 0.0.
constexpr float kSpeech = 0.5f;

// One segment: cut on its 44th block, the 29th silent one.
std::vector<AudioChunk> one_segment() {
  // 44 blocks in all, so the segment that reaches recognition holds 44 × 1024 samples.
  std::vector<AudioChunk> blocks;
  append(blocks, 15, kSpeech);
  append(blocks, 29, 0.0f);
  return blocks;
}

// The run reports one Level per block it takes, so this count tells how many blocks were fed to
// the segmenter.
std::size_t count_levels(const std::vector<PipelineEvent>& events) {
  return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [](const PipelineEvent& e) {
    return std::holds_alternative<PipelineEvent::Level>(e.value);
  }));
}

// Each test gets a fresh runtime, recorder, stop flag and signal. A test may reassign asr,
// translator, tts, config or timeouts, but only before start(), which reads them at that moment.
class Run : public ::testing::Test {
 protected:
  Recorder recorder;
  rt::Runtime runtime;
  std::shared_ptr<CaptureLog> capture_log = std::make_shared<CaptureLog>();
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<rt::Notify> jump = std::make_shared<rt::Notify>();
  std::shared_ptr<FakeAsr> asr = asr_saying("hello");
  std::shared_ptr<FakeTranslator> translator = echo_translator();
  std::shared_ptr<FakeTts> tts = tts_answering();
  PipelineConfig config;
  StageTimeouts timeouts;

  // Builds the Pipeline from the current members with no pronunciation fixer and spawns the run;
  // the handle is how a test waits for its Status. The pid is passed through to the capture, as
  // capture_log->pid shows when 77 is given.
  rt::JoinHandle<Status> start(FakeCapture::Script script, std::optional<std::uint32_t> pid = 4242) {
    Pipeline p{config, std::make_unique<FakeCapture>(std::move(script), capture_log), asr, translator, tts,
               nullptr};
    return rt::spawn(runtime.executor(),
                     run_pipeline(std::move(p), pid, stop, jump, recorder.callback(), timeouts));
  }
};

TEST_F(Run, AFailingStartEndsTheRunBeforeAnythingElse) {
  FakeCapture::Script script;
  script.blocks = one_segment();
  // The capture fails to start, so the run must return this error with its context and do nothing
  // else: no report, no stop call, no recognition.
  script.start_error = Error("no such process").context("failed to start capture");
  Status status = start(std::move(script)).wait();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().full_text(), "failed to start capture: no such process");
  EXPECT_TRUE(recorder.events().empty());
  EXPECT_EQ(capture_log->stops, 0);
  EXPECT_TRUE(asr->calls().empty());
}

TEST_F(Run, OneSegmentTravelsTheWholeRoad) {
  config.source_lang = "ja";
  config.target_lang = "fr";
  config.tts_voice = "v1";
  FakeCapture::Script script;
  script.blocks = one_segment();
  // Keeps the stream open after the last block, so only the stop flag can end this run.
  script.hold_stream = true;
  auto run = start(std::move(script), 77);

  // Stopping only after the speaker stage is done lets every report of #1 come in first.
  ASSERT_TRUE(recorder.wait_for_line("-speaking"));
  stop->store(true);
  Status status = run.wait();
  EXPECT_TRUE(status);

  // queued appears twice, once after recognition and once after translation, and each stage's
  // activity is bracketed by a + and a - line.
  EXPECT_THAT(recorder.lines(),
              ElementsAre("#1 detected", "+transcribing", "#1 transcribing", "-transcribing", "#1 queued",
                          "+translating", "#1 translating", "-translating", "#1 queued", "+speaking",
                          "#1 speaking", "#1 spoken", "play #1 x1.00", "-speaking"));
  // The block that ended the segment is reported before the segment.
  auto events = recorder.events();
  ASSERT_GT(events.size(), 44u);
  EXPECT_EQ(count_levels({events.begin(), events.begin() + 44}), 44u);
  EXPECT_TRUE(std::holds_alternative<PipelineEvent::SegmentUpdated>(events[44].value));
  // No more Levels follow, since the held stream sends nothing after the 44 blocks.
  EXPECT_EQ(count_levels(events), 44u);

  ASSERT_EQ(asr->calls().size(), 1u);
  // The whole segment reaches recognition in one call, at the rate of the block that opened it.
  EXPECT_EQ(asr->calls()[0].samples, 44u * 1024);
  EXPECT_EQ(asr->calls()[0].sample_rate, 48000u);
  // The source language goes to recognition as its hint and to translation as its source.
  EXPECT_EQ(asr->calls()[0].hint, "ja");
  EXPECT_EQ(translator->calls()[0].source, "ja");
  EXPECT_EQ(translator->calls()[0].target, "fr");
  EXPECT_EQ(tts->calls()[0].voice, "v1");
  EXPECT_EQ(capture_log->pid, 77u);
  EXPECT_EQ(capture_log->starts, 1);
  EXPECT_EQ(capture_log->stops, 1);
}

TEST_F(Run, TheRunEndsWhenTheCaptureEndsItsStream) {
  FakeCapture::Script script;
  script.blocks = one_segment();
  // Without hold_stream, the end of the scripted stream ends the run with success on its own.
  Status status = start(std::move(script)).wait();
  EXPECT_TRUE(status);
  // Every block sent before the end was still taken, the last one cutting the segment.
  EXPECT_EQ(count_levels(recorder.events()), 44u);
  EXPECT_EQ(recorder.lines().front(), "#1 detected");
  // Stop is still called exactly once after the stream has ended.
  EXPECT_EQ(capture_log->stops, 1);
}

TEST_F(Run, StopEndsTheRunWhileBlocksKeepComing) {
  FakeCapture::Script script;
  append(script.blocks, 1, kSpeech);
  // The capture goes on sending blocks, so the run can only end through the stop flag.
  script.keep_sending = true;
  auto run = start(std::move(script));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Polls every 5 ms until 500 blocks have been taken, giving up after 10 s.
  while (count_levels(recorder.events()) < 500 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_GE(count_levels(recorder.events()), 500u) << "no 500 levels within 10 s";
  stop->store(true);
  EXPECT_TRUE(run.wait());
  EXPECT_EQ(capture_log->stops, 1);

  // Unbroken speech is cut every 381 blocks; the open remainder is discarded without a report.
  auto events = recorder.events();
  // Counted after the run has returned, so no more Levels can arrive. With 800 Levels, for
  // example, 800 / 381 = 2 segments are detected, and the 38 blocks still open at the stop never
  // become one.
  const std::size_t levels = count_levels(events);
  auto lines = recorder.lines();
  EXPECT_EQ(static_cast<std::size_t>(std::count_if(
                lines.begin(), lines.end(), [](const std::string& l) { return l.ends_with(" detected"); })),
            levels / 381);
}

TEST_F(Run, AFailingStopStillClosesEveryStageFirst) {
  // A 200 ms recognition keeps segment #1 inside the ASR stage when stop is set, so the run has to
  // wait for it.
  asr = asr_saying("slow", 200ms);
  FakeCapture::Script script;
  script.blocks = one_segment();
  script.hold_stream = true;
  // The capture's stop reports this error, and it becomes the run's status even though the stages
  // finish normally.
  script.stop_error = Error("WASAPI capture thread panicked");
  auto run = start(std::move(script));
  ASSERT_TRUE(recorder.wait_for_line("+transcribing"));
  stop->store(true);
  Status status = run.wait();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().full_text(), "WASAPI capture thread panicked");

  // The segment in recognition was finished before the run returned.
  auto lines = recorder.lines();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 5),
              ElementsAre("#1 detected", "+transcribing", "#1 transcribing", "-transcribing", "#1 queued"));
}

// The Jump-to-Live watcher is joined like the stages: a stop that comes while it reports returns only once
// its report is done.
TEST_F(Run, TheRunReturnsOnlyAfterTheJumpToLiveReportInProgress) {
  FakeCapture::Script script;
  script.blocks = one_segment();
  for (AudioChunk& b : one_segment()) script.blocks.push_back(std::move(b));
  script.hold_stream = true;

  // The line reported for segment #2 when Jump to Live drops it from the speaker's queue.
  const std::string skipped = "#2 missed: skipped by Jump to Live";
  std::mutex mutex;
  std::condition_variable changed;
  // returned is set by the test thread once run.wait() has come back; returned_during_report is
  // what the watcher's report saw, empty until that report has looked.
  bool returned = false;
  std::optional<bool> returned_during_report;
  // The hook runs inside the callback on whichever task made the report, so blocking here holds
  // that task.
  recorder.hook = [&](const PipelineEvent& e) {
    if (const auto* play = std::get_if<PipelineEvent::Play>(&e.value)) {
      // The speaker is held in the play of #1 until #2, queued behind it, has been skipped.
      if (play->segment_id != recorder.id(1)) return;
      // A second queued line for #2 means it has passed translation and waits behind #1 for the
      // speaker.
      ASSERT_TRUE(recorder.wait_until(
          [](const auto& l) { return std::count(l.begin(), l.end(), "#2 queued") == 2; }));
      // Queued is reported just before the push: signal until the watcher finds it.
      for (int i = 0; i < 100 && !recorder.wait_for_line(skipped, 100ms); ++i) jump->notify_one();
      return;
    }
    // Only the watcher's skip report goes further; every other event passes untouched.
    if (recorder.describe(e) != skipped) return;
    // The watcher, inside its report, has the run stopped and gives it time to return.
    stop->store(true);
    std::unique_lock lock(mutex);
    // A run that returned during this report lets the test thread set returned within the 500 ms,
    // and this wakes with true. A run that joins the watcher first leaves it false when the wait
    // times out.
    changed.wait_for(lock, 500ms, [&] { return returned; });
    returned_during_report = returned;
    changed.notify_all();
  };

  auto run = start(std::move(script));
  ASSERT_TRUE(recorder.wait_for_line(skipped));
  stop->store(true);
  // Blocks until the watcher's report, hook included, has returned, which takes the hook's full
  // 500 ms wait.
  EXPECT_TRUE(run.wait());
  {
    std::lock_guard lock(mutex);
    // Set under the mutex, and only after the run has returned, so the hook's wait sees it
    // consistently.
    returned = true;
  }
  changed.notify_all();
  std::unique_lock lock(mutex);
  // The hook's record may come after run.wait() only if the report outlived the run; waiting here
  // covers both orders.
  ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return returned_during_report.has_value(); }));
  EXPECT_FALSE(*returned_during_report);
}

// Speech-like bursts through every stage with engines that are quick, slow, blank or failing now and then.
TEST_F(Run, EverySegmentEndsOnceAndInRoadOrder) {
  // Fixed seed: the script, and so the expected number of segments, is the same on every run.
  std::mt19937 random(7);
  FakeCapture::Script script;
  // 70 bursts of 20 to 120 noise blocks with samples within ±0.6, each followed by 30 to 45
  // near-silent blocks of 0.001.
  for (int burst = 0; burst < 70; ++burst) {
    const int speech = std::uniform_int_distribution<int>(20, 120)(random);
    for (int i = 0; i < speech; ++i) {
      AudioChunk b = block(0.0f);
      std::uniform_real_distribution<float> amplitude(-0.6f, 0.6f);
      for (auto& s : b.samples) s = amplitude(random);
      script.blocks.push_back(std::move(b));
    }
    append(script.blocks, static_cast<std::size_t>(std::uniform_int_distribution<int>(30, 45)(random)),
           0.001f);
  }
  script.hold_stream = true;

  std::size_t expected_segments = 0;
  // A separate Segmenter fed the same blocks with the same config makes the same cuts as the
  // run's, since cuts depend only on those two; every end below is checked against this count.
  Segmenter reference(config);
  for (const auto& b : script.blocks) expected_segments += reference.feed(b).cut ? 1 : 0;
  // Most of the 70 bursts must have become segments for the checks to mean much.
  ASSERT_GT(expected_segments, 60u);

  // Behaviour by call number: calls 3, 14, 25, … give blank text, calls 5, 18, 31, … fail, the
  // rest answer "words N" after 0 to 3 ms. The blank test comes first, so a call matching both is
  // blank.
  asr = std::make_shared<FakeAsr>([](std::size_t call) {
    if (call % 11 == 3) return answer(Transcription{"  ", "en", 0.0f});
    if (call % 13 == 5) return failure<Transcription>(Error("decoder crashed"));
    return answer(Transcription{fmt::format("words {}", call), "en", 1.0f},
                  std::chrono::milliseconds(call % 4));
  });
  // Returns its input, so a text ending in 7 fails here, and one ending in 9 passes on to fail in
  // TTS.
  translator = std::make_shared<FakeTranslator>([](const std::string& text) {
    if (text.ends_with("7")) return failure<std::string>(Error("service unavailable"));
    return answer(text, 2ms);
  });
  tts = std::make_shared<FakeTts>([](const std::string& text) {
    if (text.ends_with("9")) return failure<Wav>(Error("voice missing"));
    return answer(Wav{1}, 1ms);
  });
  std::atomic<int> plays{0};
  // Jump to Live fires once, on the fifth Play; the counter is atomic because reports come from
  // several threads.
  recorder.hook = [&](const PipelineEvent& e) {
    if (std::holds_alternative<PipelineEvent::Play>(e.value) && ++plays == 5) jump->notify_one();
  };

  auto run = start(std::move(script));
  // Keeps only the last state of each id; all have ended when the ids number exactly the expected
  // segments and each last state is spoken, missed or error.
  auto all_ended = [&](const std::vector<PipelineEvent>& events) {
    std::map<std::uint64_t, bool> ended;
    for (const auto& e : events) {
      const auto* u = std::get_if<PipelineEvent::SegmentUpdated>(&e.value);
      if (!u) continue;
      const Segment& s = u->segment;
      const auto kind = s.state.kind();
      ended[s.id] = kind == SegmentState::Kind::spoken || kind == SegmentState::Kind::missed ||
                    kind == SegmentState::Kind::error;
    }
    return ended.size() == expected_segments &&
           std::all_of(ended.begin(), ended.end(), [](const auto& e) { return e.second; });
  };
  ASSERT_TRUE(recorder.wait_until_events(all_ended, 60s));
  stop->store(true);
  ASSERT_TRUE(run.wait());

  // Each segment moves forward along the road and ends exactly once, with its Play after spoken.
  using Kind = SegmentState::Kind;
  // Ranks along the road; queued gets 2 or 4 below. The ends rank 6 and 7, and finished rejects
  // any report after one of them.
  const std::map<Kind, int> step{{Kind::detected, 0}, {Kind::transcribing, 1}, {Kind::translating, 3},
                                 {Kind::speaking, 5}, {Kind::spoken, 6},       {Kind::missed, 7},
                                 {Kind::error, 7}};
  std::map<std::uint64_t, int> at;         // the furthest step reported
  std::map<std::uint64_t, int> queued;     // how many times queued
  std::map<std::uint64_t, bool> finished;  // a terminal report was made
  std::map<std::uint64_t, bool> spoken;
  std::map<std::string, int> outcomes;
  for (const auto& e : recorder.events()) {
    if (const auto* play = std::get_if<PipelineEvent::Play>(&e.value)) {
      EXPECT_TRUE(spoken[play->segment_id]) << play->segment_id;
      continue;
    }
    const auto* u = std::get_if<PipelineEvent::SegmentUpdated>(&e.value);
    if (!u) continue;
    const Segment& s = u->segment;
    EXPECT_FALSE(finished[s.id]) << "reported after its end: " << s.id;
    int now = 0;
    if (s.state.kind() == Kind::queued) {
      // A third queued would rank 4 again and fail the strictly rising check.
      now = ++queued[s.id] == 1 ? 2 : 4;
    } else {
      now = step.at(s.state.kind());
    }
    // The first report of an id must be detected; each later one must rank strictly higher, so no
    // state repeats or goes back.
    EXPECT_TRUE(!at.contains(s.id) ? now == 0 : now > at[s.id]) << s.id << " " << s.state.name();
    at[s.id] = now;
    if (now >= 6) {
      finished[s.id] = true;
      spoken[s.id] = now == 6;
      // The spoken flag agrees with the end: true only for spoken, since mark_missed and
      // mark_error clear it.
      EXPECT_EQ(s.spoken, now == 6);
      // Keyed by name and text, so a spoken end, whose text is empty, counts under "spoken ".
      ++outcomes[std::string(s.state.name()) + " " + s.state.text()];
    }
  }
  EXPECT_EQ(finished.size(), expected_segments);
  EXPECT_GT(outcomes["spoken "], 0);
  // Blank recognition ends as missed with this reason, and each injected failure as an error
  // carrying its message.
  EXPECT_GT(outcomes["missed no speech detected in this segment"], 0);
  EXPECT_GT(outcomes["error decoder crashed"], 0);
  EXPECT_GT(outcomes["error service unavailable"], 0);
  EXPECT_GT(outcomes["error voice missing"], 0);

  // Every stage's activity comes in pairs.
  std::map<std::string, int> active;
  // +X must bring stage X's count to 1 and -X back to 0: a stage never starts twice without ending
  // in between, and never ends what it did not start.
  for (const auto& line : recorder.lines()) {
    if (line[0] == '+') {
      EXPECT_EQ(++active[line.substr(1)], 1) << line;
    } else if (line[0] == '-') {
      EXPECT_EQ(--active[line.substr(1)], 0) << line;
    }
  }
}

}  // namespace
}  // namespace zt
