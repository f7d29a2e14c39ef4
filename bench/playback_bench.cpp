#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/audio-output/decoded_clip.hpp"
#include "core/audio-output/mixer.hpp"
#include "core/audio-output/testing/wav_bytes.hpp"

namespace zt {
namespace {

constexpr OutputFormat kFormat{48000, 2};
constexpr std::size_t kBlockFrames = 1024;  // one callback
constexpr std::size_t kBlockSamples = kBlockFrames * 2;
constexpr std::size_t kBlocksPerSecond = 48000 / kBlockFrames + 1;

// Each iteration is one second of output, so seconds per iteration = the share of one core it needs.
void report_core_share(benchmark::State& state) {
  state.counters["core_share"] =
      benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A Piper-like clip (22050 Hz mono) in the output's format, as play_clip leaves it on the mixer, cut to
// exactly one iteration's blocks.
std::vector<float> prepared(double speed) {
  DecodedClip clip{22050, 1, testing::sine(22050, 1, 1.1 * speed, 220, 0.3)};
  std::vector<float> samples = std::move(convert_clip(std::move(clip), kFormat, speed).value());
  samples.resize(kBlocksPerSecond * kBlockSamples);
  return samples;
}

void BM_CopyBaseline(benchmark::State& state) {
  const std::vector<float> source(kBlocksPerSecond * kBlockSamples, 0.25f);
  std::vector<float> out(kBlockSamples);
  for (auto _ : state) {
    for (std::size_t b = 0; b < kBlocksPerSecond; ++b) {
      std::memcpy(out.data(), source.data() + b * kBlockSamples, kBlockSamples * sizeof(float));
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
  }
  report_core_share(state);
}
BENCHMARK(BM_CopyBaseline);

void BM_MixerCallback(benchmark::State& state) {
  const auto players = static_cast<std::size_t>(state.range(0));
  std::vector<std::vector<float>> clips;
  for (std::size_t i = 0; i < players; ++i) clips.push_back(prepared(i == 0 && players > 1 ? 1.6 : 1.0));
  Mixer mixer(kFormat);
  std::vector<float> out(kBlockSamples);
  for (auto _ : state) {
    state.PauseTiming();
    for (const auto& clip : clips) mixer.add(clip);
    state.ResumeTiming();
    for (std::size_t b = 0; b < kBlocksPerSecond; ++b) {
      mixer.render(out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  report_core_share(state);
}
BENCHMARK(BM_MixerCallback)->Arg(1)->Arg(4);

// What play_clip does before the mixer: decoding and resampling one second of a 16-bit 22050 Hz mono WAV, on
// the caller's thread.
void BM_PrepareClip(benchmark::State& state) {
  const double speed = static_cast<double>(state.range(0)) / 10;
  const auto wav = testing::tone_wav(22050, 1, 1.0, 220, 0.3);
  for (auto _ : state) {
    auto clip = decode_clip(wav);
    auto samples = convert_clip(std::move(clip.value()), kFormat, speed);
    benchmark::DoNotOptimize(samples.value().data());
  }
  report_core_share(state);
}
BENCHMARK(BM_PrepareClip)->Arg(10)->Arg(16);

}  // namespace
}  // namespace zt
