/*
 * Drives Mixer::render directly, without a device or thread; the helper fills each block with 123
 * first, so a sample left unwritten would show.
 */
#include "core/audio-output/mixer.hpp"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace zt {
namespace {

std::vector<float> render(Mixer& mixer, std::size_t samples) {
  std::vector<float> out(samples, 123.0f);
  mixer.render(out);
  return out;
}

TEST(Mixer, SumsClipsFromTheirStartAndReleasesEachAtItsEnd) {
  Mixer mixer({48000, 1});
  EXPECT_EQ(render(mixer, 3), (std::vector<float>{0, 0, 0}));

  mixer.add({0.1f, 0.2f, 0.3f, 0.4f, 0.5f});
  mixer.add({0.25f, 0.25f});
  EXPECT_EQ(mixer.playing(), 2u);
  const auto first = render(mixer, 3);
  // 0.1 + 0.25, 0.2 + 0.25, then 0.3 alone: the two-sample clip ends here and no longer counts.
  EXPECT_FLOAT_EQ(first[0], 0.35f);
  EXPECT_FLOAT_EQ(first[1], 0.45f);
  EXPECT_FLOAT_EQ(first[2], 0.3f);
  EXPECT_EQ(mixer.playing(), 1u);

  // A clip added now starts at the next block, not where the others stand.
  mixer.add({-0.5f});
  const auto second = render(mixer, 3);
  // The new clip starts at the block's first sample: -0.5 + 0.4 = -0.1, then the first clip's last
  // 0.5, then silence.
  EXPECT_FLOAT_EQ(second[0], -0.1f);
  EXPECT_FLOAT_EQ(second[1], 0.5f);
  EXPECT_FLOAT_EQ(second[2], 0.0f);
  EXPECT_EQ(mixer.playing(), 0u);
}

TEST(Mixer, LimitsTheSumToFullScale) {
  Mixer mixer({48000, 2});
  mixer.add({0.8f, -0.8f});
  mixer.add({0.8f, -0.8f});
  EXPECT_EQ(render(mixer, 2), (std::vector<float>{1.0f, -1.0f}));
}

TEST(Mixer, ASampleThatIsNoFiniteNumberIsSilenceAndSpoilsNoOtherClip) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  Mixer mixer({48000, 1});
  mixer.add({std::numeric_limits<float>::quiet_NaN(), kInf, -kInf, 0.5f});
  mixer.add({0.25f, 0.25f, 0.25f, 0.25f});
  // The NaN and infinities add nothing, so 0.25 is heard until 0.5 + 0.25 = 0.75.
  EXPECT_EQ(render(mixer, 4), (std::vector<float>{0.25f, 0.25f, 0.25f, 0.75f}));
  // Finite samples whose sum overflows are still limited to full scale.
  const float huge = std::numeric_limits<float>::max();
  mixer.add({huge, -huge});
  mixer.add({huge, -huge});
  // max + max overflows to infinity, which the limit brings back to 1.
  EXPECT_EQ(render(mixer, 2), (std::vector<float>{1.0f, -1.0f}));
}

TEST(Mixer, StopDropsWhatPlaysAndRefusesNewClips) {
  Mixer mixer({48000, 1});
  mixer.add({0.5f, 0.5f, 0.5f});
  mixer.stop();
  mixer.add({0.5f});
  EXPECT_EQ(mixer.playing(), 0u);
  EXPECT_EQ(render(mixer, 2), (std::vector<float>{0, 0}));
}

}  // namespace
}  // namespace zt
