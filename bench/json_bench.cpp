/*
 * Times the building of one worker request line, a JSON object whose samples are an 8 s float
 * signal. The baseline is a loop that only formats the same floats with std::to_chars. Both report
 * time per float and the bytes they wrote. RatioReporter keeps each run's real time and prints the
 * writer's time as a multiple of the bare loop's.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_main.hpp"
#include "core/support/json_write.hpp"

namespace {

// 8 s of 48 kHz speech-like signal: two tones with noise, clipped to [-1, 1].
const std::vector<float>& signal() {
  // Built once on first use and shared by both benchmarks, which call it before their timed loops.
  static const std::vector<float> samples = [] {
    // 384000 samples is 8 s at 48 kHz.
    constexpr std::size_t kCount = 384'000;
    std::vector<float> out(kCount);
    // The fixed seed gives the same signal on every run, so byte counts stay comparable between
    // runs.
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (std::size_t i = 0; i < kCount; ++i) {
      const double t = static_cast<double>(i) / 48000.0;
      const double tone = 0.4 * std::sin(2 * std::numbers::pi * 220.0 * t) +
                          0.2 * std::sin(2 * std::numbers::pi * 1330.0 * t);
      out[i] = std::clamp(static_cast<float>(tone) + noise(rng), -1.0f, 1.0f);
    }
    return out;
  }();
  return samples;
}

void set_counters(benchmark::State& state, std::size_t floats, std::size_t bytes) {
  // An iteration-invariant rate over the floats, inverted, reads as seconds per float rather than
  // floats per second.
  state.counters["per_float"] =
      benchmark::Counter(static_cast<double>(floats),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["line_bytes"] = static_cast<double>(bytes);
}

void BM_RequestLine(benchmark::State& state) {
  const auto& samples = signal();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A fresh buffer per request, as a worker client builds it.
    std::string line;
    line.reserve(128);
    line += "{\"samples\":";
    zt::json::append_f32_array(line, samples);
    line += ",\"sample_rate\":";
    zt::json::append_u64(line, 48000);
    line += ",\"language_hint\":null}\n";
    // Keeps the compiler from dropping the built line as unused.
    benchmark::DoNotOptimize(line.data());
    benchmark::ClobberMemory();
    bytes = line.size();
  }
  set_counters(state, samples.size(), bytes);
}
BENCHMARK(BM_RequestLine)->Unit(benchmark::kMillisecond);

void BM_BareToChars(benchmark::State& state) {
  const auto& samples = signal();
  // Leaves 16 bytes of room per sample. The bare loop writes the numbers back to back with no
  // separators.
  std::vector<char> buffer(samples.size() * 16);
  std::size_t written = 0;
  for (auto _ : state) {
    char* p = buffer.data();
    char* const end = buffer.data() + buffer.size();
    for (const float f : samples) p = std::to_chars(p, end, f).ptr;
    written = static_cast<std::size_t>(p - buffer.data());
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  set_counters(state, samples.size(), written);
}
BENCHMARK(BM_BareToChars)->Unit(benchmark::kMillisecond);

// Prints the usual table, then the writer's time as a multiple of the bare loop's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // With repetitions the median stands for the benchmark.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Iteration || median)
        times_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto line = times_.find("BM_RequestLine");
    const auto bare = times_.find("BM_BareToChars");
    // Prints only when both runs reported; a zero bare time would divide by zero.
    if (line != times_.end() && bare != times_.end() && bare->second > 0) {
      std::printf("request line / bare to_chars: %.2f\n", line->second / bare->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

// Hands this executable's reporter to the shared entry.
const zt::bench::Entry entry{{.reporter = [] { return std::make_unique<RatioReporter>(); }}};

}  // namespace
