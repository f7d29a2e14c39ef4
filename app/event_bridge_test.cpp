/*
 * Tests the event bridge through its returned callback. The fixture gives it a wall clock the test
 * sets and a sleeper that only records each requested wait, so throttling and play waits are
 * checked without real time passing. Tests feed PipelineEvent values and inspect what the
 * RecordingEmitter received, what the SegmentStore holds and how many clips the Mixer is playing.
 * A StoreCheckingEmitter looks into the store at the moment of each delivery, and one test uses
 * the system clock to confirm a real sleep.
 */
#include "app/event_bridge.hpp"

#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/testing/recording_emitter.hpp"
#include "core/audio-output/testing/wav_bytes.hpp"

namespace zt {
namespace {

using testing::RecordingEmitter;
using testing::tone_wav;

// A bridge with a clock the test sets and a sleeper that only records.
struct BridgeFixture {
  // The lambdas capture this. The fixture holds a mutex and an atomic, so it can be neither copied
  // nor moved, and the pointer stays valid as long as on_event, which the fixture owns.
  BridgeFixture() {
    EventBridgeClock clock{[this] { return now_ms.load(); },
                           [this](std::chrono::duration<double> d) {
                             // The lock lets Play reports arriving from several threads record
                             // their waits without racing on the vector.
                             std::lock_guard<std::mutex> lock(mutex);
                             sleeps.push_back(d.count());
                           }};
    on_event = event_bridge(emitter, store, mixer, std::move(clock));
  }

  void call(PipelineEvent event) const { (*on_event)(std::move(event)); }
  void level(float rms, float threshold) const { call(PipelineEvent{PipelineEvent::Level{rms, threshold}}); }
  // Keeps emission order, so tests can compare exact sequences of payloads.
  std::vector<std::string> payloads(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& e : emitter->events()) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }

  // The start value lies far above kLevelIntervalMs. The bridge's last-sent time starts at 0, so
  // the first level report always passes.
  std::atomic<std::uint64_t> now_ms{1'700'000'000'000};
  std::mutex mutex;
  std::vector<double> sleeps;
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  std::shared_ptr<SegmentStore> store = std::make_shared<SegmentStore>();
  std::shared_ptr<Mixer> mixer = std::make_shared<Mixer>(OutputFormat{48000, 2});
  EventCallback on_event;
};

// Trace: the report at 0 passes against the initial 0, and the reports at 30 and 79 are under 80
// ms. The report at 80 passes and becomes the reference. At 280−10000 the signed difference is
// negative, so that report and the one at 280+79 are refused, and 280+80 passes, showing that the
// reference stays at 280 after the clock is set back.
TEST(EventBridge, ThrottlesLevelsOnTheWallClock) {
  BridgeFixture b;
  const std::uint64_t t = b.now_ms;
  // Milliseconds after the start, and whether that report is sent.
  const struct {
    std::int64_t at;
    bool sent;
  } steps[] = {
      {0, true},
      {0, false},
      {30, false},
      {79, false},
      {80, true},  // 80 after the first passes
      {80 + 30, false},
      {80 + 79, false},
      {80 + 200, true},  // each sent one is the new reference
      {280 - 10'000, false},
      {280 + 79, false},
      {280 + 80, true},  // the clock set back 10 s
  };
  std::size_t expected = 0;
  for (const auto& step : steps) {
    // Adds in signed arithmetic so that a negative offset such as 280−10000 subtracts from t
    // rather than wrapping.
    b.now_ms = static_cast<std::uint64_t>(static_cast<std::int64_t>(t) + step.at);
    b.level(0.5f, 0.25f);
    // The bool adds 0 or 1, so expected counts the steps sent so far.
    expected += step.sent;
    EXPECT_EQ(b.payloads("level").size(), expected) << "report at " << step.at << " ms";
  }
}

// Advancing by exactly 80 ms lets the second report through. NaN and infinity are written as null,
// and the finite values appear in their short forms.
TEST(EventBridge, ALevelIsTwoFloatsWithNullForWhatIsNotFinite) {
  BridgeFixture b;
  b.level(0.0132f, 0.0021f);
  b.now_ms += 80;
  b.level(std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity());
  EXPECT_EQ(b.payloads("level"), (std::vector<std::string>{"[0.0132,0.0021]", "[null,null]"}));
}

// With the clock reading 0, the difference from the initial 0 is 0, which is below 80, so no
// report passes while the clock stays there.
TEST(EventBridge, NoLevelPassesWhileTheClockReadsBeforeTheEpoch) {
  BridgeFixture b;
  b.now_ms = 0;
  b.level(0.1f, 0.1f);
  b.level(0.1f, 0.1f);
  EXPECT_TRUE(b.payloads("level").empty());
}

// Stage reports skip the throttle: all six reach the emitter in call order, each named as a
// string.
TEST(EventBridge, SendsStageActivityUnthrottled) {
  BridgeFixture b;
  for (Stage stage : {Stage::transcribing, Stage::translating, Stage::speaking}) {
    b.call(PipelineEvent{PipelineEvent::StageActive{stage, true}});
    b.call(PipelineEvent{PipelineEvent::StageActive{stage, false}});
  }
  EXPECT_EQ(b.payloads("stage-active"),
            (std::vector<std::string>{"[\"transcribing\",true]", "[\"transcribing\",false]",
                                      "[\"translating\",true]", "[\"translating\",false]",
                                      "[\"speaking\",true]", "[\"speaking\",false]"}));
}

// Checks at each delivery that the store already holds the segment it announces.
class StoreCheckingEmitter final : public EventEmitter {
 public:
  explicit StoreCheckingEmitter(std::shared_ptr<SegmentStore> store) : store_(std::move(store)) {}
  // Parses the id out of the payload and records the store's copy at that moment, or "absent".
  // This shows whether the insert happened before the send.
  void emit(std::string_view, std::string payload) override {
    const auto id = nlohmann::json::parse(payload).at("id").get<std::uint64_t>();
    auto stored = store_->find(id);
    seen.push_back(stored ? to_json(*stored).dump() : "absent");
  }
  std::vector<std::string> seen;

 private:
  std::shared_ptr<SegmentStore> store_;
};

// The second update carries the same id. Each delivery must find its own version already stored,
// and afterwards the store must hold only the later copy. An unknown id gives nullopt.
TEST(EventBridge, StoresEachSegmentBeforeTheEventAndKeepsTheLatestCopy) {
  auto store = std::make_shared<SegmentStore>();
  auto emitter = std::make_shared<StoreCheckingEmitter>(store);
  auto on_event = event_bridge(emitter, store, std::make_shared<Mixer>(OutputFormat{}));
  Segment segment = Segment::create();
  (*on_event)(PipelineEvent{PipelineEvent::SegmentUpdated{segment}});
  Segment later = segment;
  later.asr_text = "hello";
  later.set_state(SegmentState::Kind::translating);
  (*on_event)(PipelineEvent{PipelineEvent::SegmentUpdated{later}});

  EXPECT_EQ(emitter->seen, (std::vector<std::string>{to_json(segment).dump(), to_json(later).dump()}));
  EXPECT_EQ(store->find(segment.id), later);
  EXPECT_EQ(store->find(segment.id + 1000), std::nullopt);
}

// The text ends in an incomplete UTF-8 sequence. The dump replaces it instead of throwing, so the
// payload still goes out, while the store keeps the original bytes unchanged.
TEST(EventBridge, SegmentTextThatIsNoUtf8IsSentReplacedRatherThanLost) {
  BridgeFixture b;
  Segment segment = Segment::create();
  segment.translated_text = "caf\xC3";
  b.call(PipelineEvent{PipelineEvent::SegmentUpdated{segment}});
  ASSERT_EQ(b.payloads("segment-updated").size(), 1u);
  EXPECT_NE(b.payloads("segment-updated")[0].find("caf\xEF\xBF\xBD"), std::string::npos);
  EXPECT_EQ(b.store->find(segment.id), segment);
}

// Wait is clip time ÷ speed, for example 3.2 s ÷ 1.6 = 2.0 s. The expected waits also show the
// clip time reading 0.1 s for a 0.05 s clip, 30 s for a 45 s clip and 2.0 s for bytes that are no
// WAV.
TEST(EventBridge, PlaysEachClipAndWaitsItsHeaderTimeDividedByTheSpeed) {
  const struct {
    const char* name;
    testing::Bytes wav;
    float speed;
    double wait;
    bool plays;
  } cases[] = {
      {"3.2 s at 1.6", tone_wav(16000, 1, 3.2, 440, 0.5), 1.6f, 2.0, true},
      {"0.05 s at 1.0", tone_wav(16000, 1, 0.05, 440, 0.5), 1.0f, 0.1, true},
      {"45 s at 1.0", tone_wav(8000, 1, 45, 440, 0.5), 1.0f, 30.0, true},
      {"no WAV at 1.6", testing::Bytes{'n', 'o', 'i', 's', 'e'}, 1.6f, 2.0 / 1.6, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeFixture b;
    b.call(PipelineEvent{PipelineEvent::Play{7, c.wav, c.speed}});
    ASSERT_EQ(b.sleeps.size(), 1u);
    EXPECT_NEAR(b.sleeps[0], c.wait, 1e-6);
    // Undecodable bytes leave the mixer idle yet still cost their wait, and a Play report sends
    // nothing to the page.
    EXPECT_EQ(b.mixer->playing(), c.plays ? 1u : 0u);
    EXPECT_TRUE(b.emitter->events().empty());
  }
}

// With the system clock, 0.3 s at speed 1.5 must sleep 0.2 s. Only a lower bound is asserted,
// because the sleep can take longer.
TEST(EventBridge, TheDefaultWaitIsAPlainSleepOfTheClipTime) {
  auto on_event = event_bridge(std::make_shared<RecordingEmitter>(), std::make_shared<SegmentStore>(),
                               std::make_shared<Mixer>(OutputFormat{}));
  const auto start = std::chrono::steady_clock::now();
  (*on_event)(PipelineEvent{PipelineEvent::Play{1, tone_wav(16000, 1, 0.3, 440, 0.5), 1.5f}});
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(took, 0.2);
}

// Four threads each send 200 of every kind of report. All 4×200 = 800 updates must be emitted.
// Each thread updates only its own segment, in order, so each stored copy must end at 199. Level
// reports race the throttle and are not counted.
TEST(EventBridge, TakesCallsFromSeveralThreadsAtOnce) {
  BridgeFixture b;
  std::vector<std::thread> threads;
  std::vector<Segment> segments;
  for (int i = 0; i < 4; ++i) segments.push_back(Segment::create());
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < 200; ++n) {
        b.level(0.1f, 0.1f);
        Segment copy = segments[i];
        // Setting total_ms to n makes any earlier update that overwrote a later one visible in the
        // final stored value.
        copy.latency.total_ms = static_cast<std::uint64_t>(n);
        b.call(PipelineEvent{PipelineEvent::SegmentUpdated{copy}});
        b.call(PipelineEvent{PipelineEvent::StageActive{Stage::speaking, n % 2 == 0}});
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(b.payloads("segment-updated").size(), 800u);
  for (const auto& s : segments) EXPECT_EQ(b.store->find(s.id)->latency.total_ms, 199u);
}

}  // namespace
}  // namespace zt
