/*
 * Tests replay_segment against a stored run built by hand, with no workers or sound server. The
 * run has a FakeTts that records each request, a fixer that upper-cases text, a real Mixer and a
 * store of three segments: one translated, one translated to the empty string and one with
 * recognised text only. replay() runs each replay on the app runtime and records the requested
 * waits instead of sleeping. The tests therefore check the spoken text, the voice, the mixer's
 * playing count and the length of each wait directly.
 */
#include "app/segment_replay.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_runtime.hpp"
#include "core/audio-output/testing/wav_bytes.hpp"
#include "core/runtime/notify.hpp"
#include "core/runtime/task.hpp"

namespace zt {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Answers every synthesis with `wav` (or `failure`) and records what it was asked; `gate`, when set, holds
// each call until it is notified.
class FakeTts final : public TtsEngine {
 public:
  // The call is recorded before the gate, so a test can see that synthesis has begun while the
  // gate still holds it.
  net::awaitable<Result<Bytes>> synthesize(std::string text, std::string voice) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      calls.emplace_back(std::move(text), std::move(voice));
    }
    if (gate) co_await gate->wait();
    if (failure) co_return *failure;
    co_return wav;
  }
  std::string_view name() const override { return "FakeTts"; }

  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> calls;
  // With this default clip, a plain replay asks for a 0.5 s wait.
  Bytes wav = testing::tone_wav(16000, 1, 0.5, 440, 0.5);
  std::optional<Error> failure;
  std::shared_ptr<rt::Notify> gate;
};

class UpperCaseFixer final : public PronunciationFixer {
 public:
  std::string fix(std::string_view text) const override {
    std::string out(text);
    // The cast through unsigned char keeps toupper defined for bytes above 127.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
  }
  std::string_view name() const override { return "UpperCaseFixer"; }
};

class SegmentReplayTest : public ::testing::Test {
 protected:
  SegmentReplayTest() {
    auto ended = []() -> net::awaitable<void> { co_return; };
    // The run's task is a coroutine that ends at once; replay reads only the store, speech engine,
    // fixer, voice and mixer.
    RunningPipeline run{std::make_shared<std::atomic<bool>>(false),
                        std::make_shared<rt::Notify>(),
                        rt::spawn(runtime_->executor(), ended()),
                        std::make_shared<std::atomic<bool>>(true),
                        store_,
                        tts_,
                        std::make_shared<UpperCaseFixer>(),
                        "en_US-norman-medium",
                        mixer_,
                        nullptr};
    state_->running.emplace(std::move(run));
    Segment translated = Segment::create();
    translated.translated_text = "hello there";
    translated_id_ = translated.id;
    store_->insert(translated);
    // Together with the segment below, this covers the lookup cases of an empty translation and no
    // translation at all.
    Segment empty = Segment::create();
    empty.translated_text = "";
    empty_translation_id_ = empty.id;
    store_->insert(empty);
    Segment heard = Segment::create();
    heard.asr_text = "only heard";
    untranslated_id_ = heard.id;
    store_->insert(heard);
  }

  // Replays `id`, with the waits it asks for recorded instead of waited.
  Status replay(std::uint64_t id, MonoClock::duration synthesis_limit = StageTimeouts{}.tts) {
    // Each wait is appended to waits_ and returns at once, so a test never sleeps for a clip's
    // length.
    ReplayWait record = [this](std::chrono::duration<double> d) -> net::awaitable<void> {
      waits_.push_back(d.count());
      co_return;
    };
    // wait() blocks the test thread until the replay's Status is ready.
    return rt::spawn(runtime_->executor(), replay_segment(state_, id, std::move(record), synthesis_limit))
        .wait();
  }

  std::unique_ptr<rt::Runtime> runtime_ = make_app_runtime();
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  std::shared_ptr<SegmentStore> store_ = std::make_shared<SegmentStore>();
  std::shared_ptr<FakeTts> tts_ = std::make_shared<FakeTts>();
  std::shared_ptr<Mixer> mixer_ = std::make_shared<Mixer>(OutputFormat{});
  std::uint64_t translated_id_ = 0;
  std::uint64_t empty_translation_id_ = 0;
  std::uint64_t untranslated_id_ = 0;
  std::vector<double> waits_;
};

TEST_F(SegmentReplayTest, SpeaksTheFixedTranslationWithTheRunsVoiceAndWaitsItsPlayingTime) {
  const Segment before = *store_->find(translated_id_);
  Status replayed = replay(translated_id_);
  ASSERT_TRUE(replayed) << replayed.error().full_text();
  ASSERT_EQ(tts_->calls.size(), 1u);
  EXPECT_EQ(tts_->calls[0].first, "HELLO THERE");
  EXPECT_EQ(tts_->calls[0].second, "en_US-norman-medium");
  EXPECT_EQ(mixer_->playing(), 1u);
  ASSERT_EQ(waits_.size(), 1u);
  EXPECT_DOUBLE_EQ(waits_[0], 0.5);
  // Replay works on a copy of the segment and leaves the store unchanged.
  EXPECT_EQ(*store_->find(translated_id_), before);  // nothing changes

  // An empty translation is still a translation.
  EXPECT_TRUE(replay(empty_translation_id_));
}

TEST_F(SegmentReplayTest, WaitIsTheClampedHeaderTime) {
  // A 45 s clip is clamped to a 30 s wait, and a 20 ms clip is raised to 0.1 s.
  const std::pair<Bytes, double> cases[] = {
      {testing::tone_wav(8000, 1, 45, 440, 0.1), 30.0},  // a long clip: 30 s, its tail plays on
      {testing::tone_wav(8000, 1, 0.02, 440, 0.1), 0.1},
  };
  for (const auto& [wav, expected] : cases) {
    tts_->wav = wav;
    waits_.clear();
    ASSERT_TRUE(replay(translated_id_));
    ASSERT_EQ(waits_.size(), 1u);
    EXPECT_DOUBLE_EQ(waits_[0], expected);
  }
}

TEST_F(SegmentReplayTest, Failures) {
  EXPECT_EQ(replay(987654321).error().message(), "segment not found");
  EXPECT_EQ(replay(untranslated_id_).error().message(), "segment has no translation to replay");

  tts_->failure = Error::wrap("Piper failed", Error("exit status 1"));
  EXPECT_EQ(replay(translated_id_).error().message(), "Piper failed: exit status 1");

  tts_->failure.reset();
  // Bytes that are not a WAV fail without any wait and without leaving a clip playing.
  tts_->wav = {'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v'};
  EXPECT_EQ(replay(translated_id_).error().message(), "Failed to decode audio");
  EXPECT_TRUE(waits_.empty());  // failed at once
  EXPECT_EQ(mixer_->playing(), 0u);

  // Without a stored run, replay fails at the lookup.
  state_->running.reset();
  EXPECT_EQ(replay(translated_id_).error().message(), "pipeline is not running");
}

// An engine that never answers (a server trickling its body) ends the replay at the synthesis deadline.
TEST_F(SegmentReplayTest, SynthesisThatNeverEndsFailsAtTheDeadline) {
  tts_->gate = std::make_shared<rt::Notify>();  // never notified
  // The 50 ms deadline appears in the message as 0.05s.
  EXPECT_EQ(replay(translated_id_, 50ms).error().message(), "replay: speech synthesis timed out after 0.05s");
  EXPECT_TRUE(waits_.empty());
  EXPECT_EQ(mixer_->playing(), 0u);
  EXPECT_EQ(StageTimeouts{}.tts, 15s);  // the speaker stage's, by default
}

TEST_F(SegmentReplayTest, HoldsNoLockWhileItSynthesizes) {
  tts_->gate = std::make_shared<rt::Notify>();
  auto replaying = rt::spawn(runtime_->executor(), replay_segment(state_, translated_id_));
  // Spins until FakeTts has recorded the call, so the replay is inside synthesis when the lock is
  // taken.
  while (true) {
    std::lock_guard<std::mutex> lock(tts_->mutex);
    if (!tts_->calls.empty()) break;
  }
  auto take_lock = [](std::shared_ptr<AppState> state) -> net::awaitable<void> {
    auto guard = co_await state->lock.lock();
    state->running.reset();  // as a stop would
  };
  // If replay held the state's lock during synthesis, this would block forever, because synthesis
  // waits on the gate that is notified only after this line.
  rt::spawn(runtime_->executor(), take_lock(state_)).wait();
  tts_->gate->notify_one();
  Status replayed = replaying.wait();
  // Replay succeeds even though the stored run was removed in the meantime, because take_job had
  // already copied everything it needs.
  EXPECT_TRUE(replayed) << replayed.error().full_text();
}

}  // namespace
}  // namespace zt
