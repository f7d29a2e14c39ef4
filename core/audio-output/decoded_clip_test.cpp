/*
 * Tests decode_clip, convert_clip and play_clip without a device, on WAV bytes built by the
 * testing helpers. Each DecodeCase names a file with the rate, channel count and frame count it
 * must decode to.
 */
#include "core/audio-output/decoded_clip.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "core/audio-output/play_clip.hpp"
#include "core/audio-output/testing/wav_bytes.hpp"

namespace zt {
namespace {

using namespace testing;

// Packs each float's bits as a little-endian 32-bit word, the data of a float WAV.
Bytes float32(const std::vector<float>& samples) {
  Bytes out;
  for (float s : samples) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &s, sizeof bits);
    put_u32(out, bits);
  }
  return out;
}

struct DecodeCase {
  const char* name;
  Bytes wav;
  std::uint32_t rate;
  std::uint16_t channels;
  std::size_t frames;
};

TEST(DecodeClip, ReadsTheWavFilesOfTheSpeechEngines) {
  const auto tone = sine(24000, 1, 0.5, 440, 0.5);
  // The streamed case declares 0xFFFFFFFF data bytes yet holds 12000 frames, so it passes only
  // because decoding reads to the end.
  const DecodeCase cases[] = {
      {"piper: 16-bit mono 22050 Hz", tone_wav(22050, 1, 1.0, 440, 0.5), 22050, 1, 22050},
      {"canonical 44-byte header, 24000 Hz", tone_wav(24000, 1, 0.5, 440, 0.5), 24000, 1, 12000},
      {"empty data chunk", riff({fmt_chunk(1, 24000, 16), chunk("data", {})}), 24000, 1, 0},
      {"float stereo with a list chunk before the data",
       riff({fmt_chunk(2, 24000, 32, 3), chunk("LIST", Bytes(7, 'x')),
             chunk("data", float32(sine(24000, 2, 0.25, 440, 0.5)))}),
       24000, 2, 6000},
      {"streamed: placeholder data length",
       riff({fmt_chunk(1, 24000, 16), chunk("data", pcm16(tone), 0xFFFFFFFF)}), 24000, 1, 12000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto clip = decode_clip(c.wav);
    ASSERT_TRUE(clip) << clip.error().full_text();
    EXPECT_EQ(clip->sample_rate, c.rate);
    EXPECT_EQ(clip->channels, c.channels);
    EXPECT_EQ(clip->samples.size(), c.frames * c.channels);
    float peak = 0;
    for (float s : clip->samples) peak = std::max(peak, std::abs(s));
    // Every tone has amplitude 0.5; the empty clip peaks at 0.
    EXPECT_NEAR(peak, c.frames ? 0.5f : 0.0f, 0.01f);
  }
}

TEST(DecodeClip, FailsOnBytesThatAreNoSoundFile) {
  // Empty bytes, plain text, and a RIFF of form "AVI " holding only a fmt chunk.
  const Bytes cases[] = {
      {}, Bytes{'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v'}, riff({fmt_chunk(1, 16000, 16)}, "AVI ")};
  for (const auto& bytes : cases) {
    auto clip = decode_clip(bytes);
    ASSERT_FALSE(clip);
    EXPECT_EQ(clip.error().message(), "Failed to decode audio");
  }
  // Through play_clip the same failure leaves the mixer empty.
  Mixer mixer({48000, 2});
  EXPECT_EQ(play_clip(mixer, cases[1]).error().message(), "Failed to decode audio");
  EXPECT_EQ(mixer.playing(), 0u);
}

TEST(DecodeClip, SamplesThatAreNoFiniteNumberDecodeAsSilence) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const std::vector<float> stored = {0.25f, std::numeric_limits<float>::quiet_NaN(), -0.5f, kInf, -kInf,
                                     1.0f};
  auto clip = decode_clip(riff({fmt_chunk(1, 24000, 32, 3), chunk("data", float32(stored))}));
  ASSERT_TRUE(clip) << clip.error().full_text();
  EXPECT_EQ(clip->samples, (std::vector<float>{0.25f, 0.0f, -0.5f, 0.0f, 0.0f, 1.0f}));
}

TEST(ConvertClip, ResamplesForTheSpeedAndMapsChannels) {
  DecodedClip mono{22050, 1, sine(22050, 1, 1.0, 300, 0.5)};
  auto fast = convert_clip(mono, {48000, 2}, 1.6);
  ASSERT_TRUE(fast) << fast.error().full_text();
  // One second at 22050 Hz sped by 1.6 into 48000 Hz is 48000 / 1.6 = 30000 frames, within 2; mono
  // mapped to stereo gives equal left and right.
  EXPECT_NEAR(static_cast<double>(fast->size() / 2), 48000 / 1.6, 2);
  for (std::size_t i = 0; i < fast->size(); i += 2) ASSERT_EQ((*fast)[i], (*fast)[i + 1]);

  DecodedClip stereo{48000, 2, {0.2f, 0.4f, -0.2f, 0.0f}};
  auto same = convert_clip(stereo, {48000, 2}, 1.0);
  EXPECT_EQ(*same, stereo.samples);
  // Each frame is averaged: (0.2 + 0.4) / 2 = 0.3 and (-0.2 + 0.0) / 2 = -0.1.
  auto down = convert_clip(stereo, {48000, 1}, 1.0);
  ASSERT_EQ(down->size(), 2u);
  EXPECT_FLOAT_EQ((*down)[0], 0.3f);
  EXPECT_FLOAT_EQ((*down)[1], -0.1f);
}

// The resampler takes at most 128 channels; a clip with more is mapped to the output's first.
TEST(ConvertClip, ClipWithMoreChannelsThanTheResamplerTakesPlays) {
  auto decoded = decode_clip(tone_wav(16000, 200, 0.1, 440, 0.5));
  ASSERT_TRUE(decoded) << decoded.error().full_text();
  ASSERT_EQ(decoded->channels, 200);
  auto played = convert_clip(std::move(*decoded), {48000, 2}, 1.0);
  ASSERT_TRUE(played) << played.error().full_text();
  // 0.1 s at 16000 Hz is 1600 frames, which at 48000 Hz is 4800.
  EXPECT_NEAR(static_cast<double>(played->size() / 2), 4800, 2);
}

TEST(PlayClip, PutsOneDecodedClipOnTheMixer) {
  Mixer mixer({48000, 2});
  // The clip counts as playing once added, since no render has run.
  ASSERT_TRUE(play_clip(mixer, tone_wav(24000, 1, 0.5, 440, 0.5), 1.6f));
  EXPECT_EQ(mixer.playing(), 1u);
  // An empty clip decodes and plays nothing.
  ASSERT_TRUE(play_clip(mixer, riff({fmt_chunk(1, 24000, 16), chunk("data", {})})));
  EXPECT_EQ(mixer.playing(), 1u);
}

}  // namespace
}  // namespace zt
