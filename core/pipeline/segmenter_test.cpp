#include "core/pipeline/segmenter.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/pipeline/pipeline_fakes_test.hpp"

namespace zt {
namespace {

using testing::block;

constexpr float kSpeech = 0.5f;
constexpr float kSilence = 0.0f;

// Feeds `count` blocks of `value`; returns the 1-based index (within this call) of each block that cut.
struct Feeder {
  Segmenter segmenter;
  std::vector<Segmenter::Cut> cuts;
  std::vector<std::size_t> cut_at;
  std::size_t fed = 0;

  explicit Feeder(PipelineConfig config = {}) : segmenter(config) {}

  void feed(std::size_t count, const AudioChunk& b) {
    for (std::size_t i = 0; i < count; ++i) {
      ++fed;
      auto step = segmenter.feed(b);
      if (step.cut) {
        cuts.push_back(std::move(*step.cut));
        cut_at.push_back(fed);
      }
    }
  }
  void feed(std::size_t count, float value) { feed(count, block(value)); }
};

TEST(AudioMath, ComputeRms) {
  EXPECT_EQ(compute_rms({}), 0.0f);
  const std::vector<float> a{3.0f, -4.0f};
  EXPECT_FLOAT_EQ(compute_rms(a), std::sqrt(12.5f));
  const std::vector<float> nan{std::numeric_limits<float>::quiet_NaN()};
  EXPECT_TRUE(std::isnan(compute_rms(nan)));
}

TEST(AudioMath, DownmixToMono) {
  struct Case {
    std::vector<float> samples;
    std::uint16_t channels;
    std::vector<float> mono;
  };
  const std::vector<Case> cases{
      {{1.0f, 0.0f, 0.5f, 0.5f, 0.25f}, 2, {0.5f, 0.5f}},  // the incomplete last frame is dropped
      {{0.25f, 0.5f, 0.75f, 1.0f}, 3, {0.5f}},
      {{0.1f, 0.2f}, 1, {0.1f, 0.2f}},
      {{0.1f, 0.2f}, 0, {0.1f, 0.2f}},
      {{0.7f}, 2, {}},
  };
  for (const auto& c : cases) {
    AudioChunk chunk{c.samples, MonoClock::now(), 48000, c.channels};
    EXPECT_EQ(downmix_to_mono(chunk), c.mono) << "channels " << c.channels;
  }
}

TEST(AudioMath, ChunkDurationMs) {
  struct Case {
    std::size_t samples;
    std::uint32_t rate;
    std::uint16_t channels;
    std::uint64_t ms;
  };
  const std::vector<Case> cases{
      {2048, 48000, 2, 21},  // 1024 frames
      {2047, 48000, 2, 21},  // frames round down
      {441, 44100, 1, 10},   //
      {100, 0, 1, 100000},   // a rate of 0 counts as 1
      {48, 48000, 0, 1},     // no channels counts as one
      {0, 48000, 2, 0},
  };
  for (const auto& c : cases) {
    AudioChunk chunk{std::vector<float>(c.samples), MonoClock::now(), c.rate, c.channels};
    EXPECT_EQ(chunk_duration_ms(chunk), c.ms) << c.samples << " samples at " << c.rate;
  }
}

TEST(Segmenter, CutsOnThe29thSilentBlockOnceLongEnough) {
  struct Case {
    std::size_t speech_blocks;
    std::size_t cut_on_silent_block;
  };
  // 21 ms per block: 29 silent blocks make 609 ms >= 600. A segment shorter than 900 ms by then waits for
  // its length: 10 speech blocks need 33 silent ones (903 ms).
  const std::vector<Case> cases{{15, 29}, {43, 29}, {10, 33}};
  for (const auto& c : cases) {
    Feeder f;
    f.feed(5, kSilence);  // nothing open yet: dropped, counts nowhere
    f.feed(c.speech_blocks, kSpeech);
    f.feed(40, kSilence);
    ASSERT_EQ(f.cut_at.size(), 1u) << c.speech_blocks;
    EXPECT_EQ(f.cut_at[0], 5 + c.speech_blocks + c.cut_on_silent_block) << c.speech_blocks;
    EXPECT_EQ(f.cuts[0].samples.size(), (c.speech_blocks + c.cut_on_silent_block) * 1024);
    EXPECT_EQ(f.cuts[0].sample_rate, 48000u);
  }
}

TEST(Segmenter, SpeechThatNeverPausesIsCutAfter381Blocks) {
  Feeder f;
  f.feed(381 * 2 + 5, kSpeech);
  ASSERT_EQ(f.cut_at.size(), 2u);
  EXPECT_EQ(f.cut_at[0], 381u);  // 8001 counted ms
  EXPECT_EQ(f.cut_at[1], 762u);  // the next speech block opened a new segment
  EXPECT_EQ(f.cuts[0].samples.size(), 381u * 1024);
}

TEST(Segmenter, ShortSilencesStayInsideTheSegment) {
  Feeder f;
  f.feed(20, kSpeech);
  f.feed(28, kSilence);  // 588 ms: not enough
  f.feed(20, kSpeech);
  f.feed(29, kSilence);
  ASSERT_EQ(f.cut_at.size(), 1u);
  EXPECT_EQ(f.cut_at[0], 97u);
  EXPECT_EQ(f.cuts[0].samples.size(), 97u * 1024);
}

TEST(Segmenter, LevelAndThreshold) {
  Segmenter s{PipelineConfig{}};
  // Right after start the level is 0.05, decayed once by this block.
  auto first = s.feed(block(0.0f));
  EXPECT_EQ(first.level.rms, 0.0f);
  EXPECT_FLOAT_EQ(first.level.threshold, 0.05f * 0.999f * 0.12f);
  // A loud block raises the level to its RMS.
  auto loud = s.feed(block(0.75f));
  EXPECT_EQ(loud.level.rms, 0.75f);
  EXPECT_FLOAT_EQ(loud.level.threshold, 0.75f * 0.12f);
  // A NaN block only decays the level.
  auto nan = s.feed(block(std::numeric_limits<float>::quiet_NaN()));
  EXPECT_TRUE(std::isnan(nan.level.rms));
  EXPECT_FLOAT_EQ(nan.level.threshold, 0.75f * 0.999f * 0.12f);

  // Once the level has decayed far enough the floor holds.
  Segmenter quiet{PipelineConfig{}};
  Segmenter::Step step;
  for (int i = 0; i < 2000; ++i) step = quiet.feed(block(0.0f));
  EXPECT_EQ(step.level.threshold, 0.002f);
}

TEST(Segmenter, ABlockAtTheThresholdIsNotSpeech) {
  PipelineConfig config;
  config.min_threshold = 0.25f;  // above level × 0.12, so a 0.25 block sits exactly on it
  Feeder at(config);
  at.feed(60, 0.25f);
  at.feed(40, kSilence);
  EXPECT_TRUE(at.cuts.empty());
  auto step = Segmenter(config).feed(block(0.25f));
  EXPECT_EQ(step.level.rms, step.level.threshold);

  Feeder above(config);
  above.feed(60, 0.26f);
  above.feed(40, kSilence);
  EXPECT_EQ(above.cuts.size(), 1u);
}

TEST(Segmenter, TheSegmentTakesTheRateOfItsFirstSpeechBlock) {
  Feeder f;
  f.feed(3, block(kSilence, 32000, 1, 320));
  f.feed(1, block(kSpeech, 44100, 1, 441));  // 10 ms
  f.feed(50, block(kSpeech, 48000, 2, 1024));
  f.feed(30, block(kSilence, 16000, 2, 160));
  f.feed(40, block(kSilence));
  // 10 + 1050 ms of speech, then 30 × 10 ms and 15 × 21 ms of silence.
  ASSERT_EQ(f.cut_at, std::vector<std::size_t>{99});
  EXPECT_EQ(f.cuts[0].sample_rate, 44100u);
  EXPECT_EQ(f.cuts[0].samples.size(), 441u + 50 * 1024 + 30 * 160 + 15 * 1024);
}

}  // namespace
}  // namespace zt
