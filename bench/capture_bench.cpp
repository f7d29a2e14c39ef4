/*
 * Measures how much CPU the capture's thread spends per second of audio taken from the sound
 * server's default monitor, next to a bare recorder of the same stream. The capture gets an opener
 * that opens the Pulse loopback and wraps it in Measured, which reads the thread CPU clock at
 * opening and stores the difference into a shared atomic when it is destroyed. After a check for a
 * sound server, each repetition runs the bare recorder and the capture once. It reports both in
 * milliseconds of CPU per audio second, and their ratio.
 */
#include <pulse/pulseaudio.h>
#include <time.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/audio-capture/pulse/pulse_connection.hpp"
#include "core/audio-capture/pulse/pulse_loopback.hpp"
#include "core/audio-capture/windows_wasapi_capture.hpp"

namespace zt {
namespace {

constexpr double kAudioSeconds = 5.0;
// 5 s at 48 kHz is 240000 frames, the amount both recorders must take before they stop.
constexpr std::size_t kAudioFrames = static_cast<std::size_t>(kAudioSeconds * 48000);

std::int64_t thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The least a recorder of the monitor can do: the same stream, its bytes read and dropped.
double bare_recorder_cpu_ns() {
  std::int64_t cpu = 0;
  // The recorder runs on a thread of its own, so the thread CPU clock counts only its work, from
  // opening the connection through teardown. If opening fails, cpu stays 0 and the benchmark
  // reports nothing.
  std::thread t([&cpu] {
    const std::int64_t start = thread_cpu_ns();
    auto connection = pulse::Connection::open();
    if (!connection) return;
    pulse::Connection& c = **connection;
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
    const auto any = static_cast<std::uint32_t>(-1);
    // Every field but the fragment size is left to the server. Fragments are 20 ms, which is 7680
    // bytes of stereo float at 48 kHz.
    const pa_buffer_attr attr{any, any, any, any, static_cast<std::uint32_t>(pa_usec_to_bytes(20000, &spec))};
    pa_stream* s = pa_stream_new(c.context(), "bench", &spec, nullptr);
    std::size_t bytes = 0;
    pa_stream_set_read_callback(
        s,
        [](pa_stream* st, std::size_t, void* user) {
          const void* data = nullptr;
          std::size_t n = 0;
          while (pa_stream_readable_size(st) > 0 && pa_stream_peek(st, &data, &n) == 0 && n > 0) {
            *static_cast<std::size_t*>(user) += n;
            pa_stream_drop(st);
          }
        },
        &bytes);
    pa_stream_connect_record(s, "@DEFAULT_MONITOR@", &attr, PA_STREAM_ADJUST_LATENCY);
    // At eight bytes per stereo float frame the target is 1,920,000 bytes. The loop also ends once
    // the connection is unusable or an iteration fails.
    while (bytes < kAudioFrames * 8 && c.usable() && c.iterate(std::chrono::milliseconds(1000)) >= 0) {
    }
    pa_stream_disconnect(s);
    pa_stream_unref(s);
    // The connection is closed before the clock is read again, so its teardown is counted.
    connection->reset();
    cpu = thread_cpu_ns() - start;
  });
  t.join();
  return static_cast<double>(cpu);
}

// The real back end, its thread's CPU time taken from opening to release.
class Measured final : public LoopbackSource {
 public:
  Measured(std::unique_ptr<LoopbackSource> inner, std::int64_t started, std::atomic<std::int64_t>& total)
      : inner_(std::move(inner)), started_(started), total_(total) {}
  ~Measured() override {
    inner_.reset();
    total_.store(thread_cpu_ns() - started_);
  }
  Result<std::span<const std::byte>> next_packet() override { return inner_->next_packet(); }
  Status release_packet() override { return inner_->release_packet(); }
  Wait wait_event(std::chrono::milliseconds limit) override { return inner_->wait_event(limit); }
  Status stop() override { return inner_->stop(); }

 private:
  std::unique_ptr<LoopbackSource> inner_;
  std::int64_t started_;
  std::atomic<std::int64_t>& total_;
};

double capture_thread_cpu_ns(benchmark::State& state) {
  // Holds -1 until Measured's destructor stores a figure. A value still negative at the check
  // below means the source was never opened or never released.
  std::atomic<std::int64_t> total{-1};
  LoopbackOpener opener =
      [&total](std::optional<std::uint32_t> pid) -> Result<std::unique_ptr<LoopbackSource>> {
    const std::int64_t started = thread_cpu_ns();
    auto inner = open_pulse_loopback(pid);
    if (!inner) return std::move(inner).error();
    return std::unique_ptr<LoopbackSource>(
        std::make_unique<Measured>(std::move(inner).value(), started, total));
  };
  WindowsWasapiCapture capture(opener, kEventWaitLimit);
  auto [tx, rx] = audio_channel();
  if (Status s = capture.start(std::nullopt, std::move(tx)); !s) {
    state.SkipWithError(s.error().full_text().c_str());
    return 0;
  }
  std::size_t frames = 0;
  while (frames < kAudioFrames) {
    auto r = rx.recv_timeout(std::chrono::seconds(5));
    auto* block = std::get_if<AudioChunk>(&r);
    if (!block) break;
    // Samples are counted as two interleaved channels per frame.
    frames += block->samples.size() / 2;
  }
  (void)capture.stop();
  if (frames < kAudioFrames || total.load() < 0) {
    state.SkipWithError("the capture ended before enough audio arrived");
    return 0;
  }
  return static_cast<double>(total.load());
}

void BM_CaptureThreadCpuPerAudioSecond(benchmark::State& state) {
  if (auto probe = pulse::Connection::open(std::chrono::milliseconds(2000)); !probe) {
    state.SkipWithError(("no sound server, skipped: " + probe.error().full_text()).c_str());
    return;
  }
  double bare = 0;
  double capture = 0;
  // There is one iteration per repetition, so each of the three repetitions measures both
  // recorders once.
  for (auto _ : state) {
    bare = bare_recorder_cpu_ns();
    capture = capture_thread_cpu_ns(state);
  }
  if (capture <= 0 || bare <= 0) return;
  // Nanoseconds become milliseconds per audio second: 50,000,000 ns over the 5 s is 10 ms per
  // audio second.
  state.counters["capture_cpu_ms_per_audio_s"] = capture / 1e6 / kAudioSeconds;
  state.counters["bare_recorder_cpu_ms_per_audio_s"] = bare / 1e6 / kAudioSeconds;
  state.counters["capture_over_bare"] = capture / bare;
}
BENCHMARK(BM_CaptureThreadCpuPerAudioSecond)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zt
