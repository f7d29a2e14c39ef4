/*
 * Runs clip_duration over a table of built WAV headers. The table covers well-formed layouts, the
 * edge cases of rate and clamping, and each way a header falls back to 2.0 s.
 */
#include "app/clip_duration.hpp"

#include <gtest/gtest.h>

#include "core/audio-output/testing/wav_bytes.hpp"

namespace zt {
namespace {

using namespace testing;

// The data chunk's header with a declared length and no samples: only the header is read.
Bytes data_of(std::uint32_t declared_length) { return chunk("data", {}, declared_length); }

// For the first case, 64000 bytes ÷ (2 bytes × 2 channels) = 16000 frames, and at 16 kHz that is
// 1.0 s. In the 24-bit case, 48000×6×3 bytes ÷ 6 bytes per frame = 144000 frames = 3.0 s. The
// 5-byte LIST chunk is padded to 6, so the walk still lands on fmt, and 12000 bytes of 8-bit mono
// at 8 kHz give 1.5 s.
TEST(ClipDuration, FollowsTheHeaderRule) {
  const struct {
    const char* name;
    Bytes wav;
    double seconds;
  } cases[] = {
      {"32000 samples of 2 channels at 16 kHz", riff({fmt_chunk(2, 16000, 16), data_of(64000)}), 1.0},
      {"real samples", tone_wav(22050, 1, 0.5, 440, 0.5), 0.5},
      {"24-bit stereo", riff({fmt_chunk(2, 48000, 24), data_of(48000 * 6 * 3)}), 3.0},
      {"chunks before the data, one of odd length",
       riff(
           {chunk("LIST", Bytes(5, 'x')), fmt_chunk(1, 8000, 8), chunk("fact", Bytes(4, 0)), data_of(12000)}),
       1.5},
      {"rate 0 counts as 1", riff({fmt_chunk(1, 0, 16), data_of(10)}), 5.0},
      {"45 s is clamped to 30 s", riff({fmt_chunk(1, 8000, 16), data_of(8000 * 2 * 45)}), 30.0},
      {"0.05 s is clamped to 0.1 s", riff({fmt_chunk(1, 16000, 16), data_of(1600)}), 0.1},
      {"empty data", riff({fmt_chunk(1, 16000, 16), data_of(0)}), 0.1},
      {"streamed: placeholder length", riff({fmt_chunk(1, 24000, 16), data_of(0xFFFFFFFF)}), 2.0},
      {"length not whole frames", riff({fmt_chunk(2, 16000, 16), data_of(6)}), 2.0},
      {"no fmt before data", riff({data_of(32000), fmt_chunk(1, 16000, 16)}), 2.0},
      {"no fmt at all", riff({data_of(32000)}), 2.0},
      {"no data chunk", riff({fmt_chunk(1, 16000, 16)}), 2.0},
      {"0 channels", riff({fmt_chunk(0, 16000, 16), data_of(32000)}), 2.0},
      {"0-bit samples", riff({fmt_chunk(1, 16000, 0), data_of(32000)}), 2.0},
      {"12-bit samples", riff({fmt_chunk(1, 16000, 12), data_of(32000)}), 2.0},
      {"fmt chunk too short", riff({chunk("fmt ", Bytes(14, 1)), data_of(32000)}), 2.0},
      {"not WAVE", riff({fmt_chunk(1, 16000, 16), data_of(32000)}, "AVI "), 2.0},
      {"garbage", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'}, 2.0},
      {"nothing", Bytes{}, 2.0},
  };
  // Each row carries its name into the failure output, so one bad row does not hide the others.
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(clip_duration(c.wav), c.seconds) << c.name;
  }
}

}  // namespace
}  // namespace zt
