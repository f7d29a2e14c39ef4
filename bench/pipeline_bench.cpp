// The pipeline's own costs: the stages per segment with engines that answer at once, against bare hand-offs
// through the same three queues; the segmenter over 10 minutes of 48 kHz stereo, against copying the blocks;
// and the whole run loop over the same audio.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_main.hpp"
#include "core/pipeline/run_pipeline.hpp"
#include "core/pipeline/segmenter.hpp"
#include "core/pipeline/speaker_stage.hpp"
#include "core/pipeline/stage_queue.hpp"
#include "core/pipeline/stages.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"

namespace zt {
namespace {

using Clock = std::chrono::steady_clock;

// Segments fed per pass of the stage benchmarks. With 10000 latencies, p99 is the 9900th smallest.
constexpr std::size_t kSegments = 10'000;
// Counts whole blocks of 1024 frames in 600 s at 48 kHz.
constexpr std::size_t kBlocksIn10Minutes = 600 * 48000 / 1024;  // 28125
// One block lasts about 21.3 ms.
constexpr double kBlockSeconds = 1024.0 / 48000.0;

// Steady-clock nanoseconds, used both for the latency stamps and for the engine time.
std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Covers the CPU time of every thread in the process, so BM_RunLoop's figure includes the capture
// thread and the runtime's workers.
double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Nanoseconds spent inside the fake engines for the segment in flight (one at a time).
std::atomic<std::int64_t> engine_ns{0};

class InstantAsr : public AsrEngine {
 public:
  net::awaitable<Result<Transcription>> transcribe(std::span<const float>, std::uint32_t,
                                                   std::optional<std::string>) override {
    // The time spent building the reply is added to engine_ns. BM_StagesPerSegment subtracts it
    // from each segment's latency, leaving only the pipeline's own cost.
    const auto start = now_ns();
    Result<Transcription> r(Transcription{"words of the segment", "en", 1.0f});
    engine_ns += now_ns() - start;
    co_return r;
  }
  std::string_view name() const override { return "InstantAsr"; }
};

class InstantTranslator : public Translator {
 public:
  net::awaitable<Result<std::string>> translate(std::string text, std::string, std::string) override {
    const auto start = now_ns();
    Result<std::string> r(std::move(text));
    engine_ns += now_ns() - start;
    co_return r;
  }
  std::string_view name() const override { return "InstantTranslator"; }
};

class InstantTts : public TtsEngine {
 public:
  net::awaitable<Result<std::vector<std::uint8_t>>> synthesize(std::string, std::string) override {
    const auto start = now_ns();
    Result<std::vector<std::uint8_t>> r(std::vector<std::uint8_t>(44, 0));
    engine_ns += now_ns() - start;
    co_return r;
  }
  std::string_view name() const override { return "InstantTts"; }
};

// Latencies of one pass, in microseconds.
struct Latencies {
  std::vector<double> us;
  // Sorts us in place and picks index floor(p × (n − 1)). With 10000 values, p 0.5 gives index
  // 4999 and p 0.99 gives 9899.
  double percentile(double p) {
    std::sort(us.begin(), us.end());
    return us[static_cast<std::size_t>(p * static_cast<double>(us.size() - 1))];
  }
};

// Sets the counters from the last pass; segments is how many latencies were recorded.
void set_percentiles(benchmark::State& state, Latencies& l) {
  state.counters["p50_us"] = l.percentile(0.50);
  state.counters["p99_us"] = l.percentile(0.99);
  state.counters["segments"] = static_cast<double>(l.us.size());
}

// Feeds segments one at a time: the next cut comes once the previous one has been spoken.
net::awaitable<void> drive(StageQueue<AsrJob> recognition, EventCallback on_event,
                           std::shared_ptr<rt::Notify> spoken) {
  // Keeps one segment in flight at a time, so engine_ns and detected_at each hold one segment's
  // values.
  for (std::size_t i = 0; i < kSegments; ++i) {
    std::vector<float> samples(96000, 0.01f);  // 2 s at 48 kHz
    // Reset per segment, so the spoken event subtracts only this segment's engine time.
    engine_ns = 0;
    co_await enqueue_for_asr(std::move(samples), 48000, recognition, on_event);
    // Released by the callback when the segment reaches spoken.
    co_await spoken->wait();
  }
}

// The argument is the runtime's worker thread count, 1 or 4. Each iteration builds its own
// runtime, queues and stages.
void BM_StagesPerSegment(benchmark::State& state) {
  for (auto _ : state) {
    rt::Runtime runtime(static_cast<std::size_t>(state.range(0)));
    StageQueue<AsrJob> recognition(40);
    StageQueue<Segment> translation(40);
    StageQueue<Segment> playback(40);
    auto spoken = std::make_shared<rt::Notify>();
    Latencies latencies;
    latencies.us.reserve(kSegments);
    std::int64_t detected_at = 0;
    // Latency runs from detected to spoken, less the engines' time; other events are ignored.
    auto on_event = make_event_callback([&](PipelineEvent e) {
      const auto* u = std::get_if<PipelineEvent::SegmentUpdated>(&e.value);
      if (!u) return;
      if (u->segment.state.kind() == SegmentState::Kind::detected) detected_at = now_ns();
      if (u->segment.state.kind() == SegmentState::Kind::spoken) {
        latencies.us.push_back(static_cast<double>(now_ns() - detected_at - engine_ns.load()) / 1000.0);
        spoken->notify_one();
      }
    });
    auto ex = runtime.executor();
    auto asr =
        rt::spawn(ex, asr_stage(recognition, translation, std::make_shared<InstantAsr>(), "en", on_event));
    auto tr = rt::spawn(ex, translation_stage(translation, playback, std::make_shared<InstantTranslator>(),
                                              "en", "de", on_event));
    auto sp = rt::spawn(ex, speaker_stage(playback, nullptr, std::make_shared<InstantTts>(), "v", on_event));
    // Awaited to the end before recognition is closed, so every segment has been spoken before the
    // stages are told to end. The stage tasks are then waited on.
    rt::spawn(ex, drive(recognition, on_event, spoken)).wait();
    rt::spawn(ex, recognition.close()).wait();
    asr.wait();
    tr.wait();
    sp.wait();
    set_percentiles(state, latencies);
  }
}
BENCHMARK(BM_StagesPerSegment)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same three hand-offs with nothing else: relay tasks that pop one queue and push the next.
net::awaitable<void> relay(StageQueue<Segment> in, StageQueue<Segment> out) {
  while (auto s = co_await in.pop()) (void)co_await out.push(std::move(*s));
  // Closing out once in is drained passes the end along. Closing the first queue therefore ends
  // every relay and then the sink.
  co_await out.close();
}

// Hands each segment to on_event wrapped as SegmentUpdated, until its queue is closed and drained.
net::awaitable<void> sink(StageQueue<Segment> in, EventCallback on_event) {
  while (auto s = co_await in.pop()) {
    PipelineEvent e{PipelineEvent::SegmentUpdated{std::move(*s)}};
    (*on_event)(std::move(e));
  }
}

// Stamps the time just before each push and waits for the sink's notification before the next
// push. One segment is therefore in the chain at a time.
net::awaitable<void> drive_bare(StageQueue<Segment> first, std::shared_ptr<rt::Notify> arrived,
                                std::int64_t* pushed_at) {
  for (std::size_t i = 0; i < kSegments; ++i) {
    Segment s = Segment::create();
    *pushed_at = now_ns();
    (void)co_await first.push(std::move(s));
    co_await arrived->wait();
  }
}

// Two relays and a sink give the three hand-offs of the stages benchmark, with nothing done
// between them.
void BM_BareHandOffs(benchmark::State& state) {
  for (auto _ : state) {
    rt::Runtime runtime(static_cast<std::size_t>(state.range(0)));
    StageQueue<Segment> q1(40), q2(40), q3(40), q4(40);
    auto arrived = std::make_shared<rt::Notify>();
    Latencies latencies;
    latencies.us.reserve(kSegments);
    std::int64_t pushed_at = 0;
    auto on_event = make_event_callback([&](PipelineEvent) {
      // Latency runs from push to the sink's callback; there is no engine time to subtract.
      latencies.us.push_back(static_cast<double>(now_ns() - pushed_at) / 1000.0);
      arrived->notify_one();
    });
    auto ex = runtime.executor();
    auto a = rt::spawn(ex, relay(q1, q2));
    auto b = rt::spawn(ex, relay(q2, q3));
    auto c = rt::spawn(ex, sink(q3, on_event));
    rt::spawn(ex, drive_bare(q1, arrived, &pushed_at)).wait();
    // Closed after the driver finishes. The close travels through both relays to the sink.
    rt::spawn(ex, q1.close()).wait();
    a.wait();
    b.wait();
    c.wait();
    set_percentiles(state, latencies);
  }
}
BENCHMARK(BM_BareHandOffs)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 10 minutes of 48 kHz stereo: bursts of two-tone speech with noise (1 to 4 s) between pauses of low noise
// (0.7 to 1.5 s), drawn from a pool of distinct blocks.
struct Audio {
  // Holds 128 distinct stereo blocks: 96 of speech first, then 32 of low noise.
  std::vector<AudioChunk> pool;
  std::vector<std::uint32_t> order;  // kBlocksIn10Minutes indices into pool
};

const Audio& ten_minutes() {
  // Built once and shared by the segmenter, copy and run-loop benchmarks, and by BenchCapture's
  // thread.
  static const Audio audio = [] {
    Audio a;
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 0.03f);
    constexpr std::size_t kSpeechBlocks = 96;
    constexpr std::size_t kSilentBlocks = 32;
    for (std::size_t b = 0; b < kSpeechBlocks + kSilentBlocks; ++b) {
      // 2048 floats hold 1024 interleaved stereo frames at 48 kHz.
      AudioChunk chunk{std::vector<float>(2048), Clock::now(), 48000, 2};
      const bool speech = b < kSpeechBlocks;
      for (std::size_t f = 0; f < 1024; ++f) {
        // Time runs on across block indices, so the speech blocks differ in phase.
        const double t = static_cast<double>(b * 1024 + f) / 48000.0;
        const double tone = speech ? 0.3 * std::sin(2 * std::numbers::pi * 180.0 * t) +
                                         0.15 * std::sin(2 * std::numbers::pi * 1200.0 * t)
                                   : 0.0;
        // Silent blocks scale the noise to a standard deviation of 0.0006; speech keeps 0.03 over
        // the tones.
        const float scale = speech ? 1.0f : 0.02f;
        chunk.samples[2 * f] = std::clamp(static_cast<float>(tone) + scale * noise(rng), -1.0f, 1.0f);
        chunk.samples[2 * f + 1] = std::clamp(static_cast<float>(tone) + scale * noise(rng), -1.0f, 1.0f);
      }
      a.pool.push_back(std::move(chunk));
    }
    // At about 21.3 ms a block, 47 blocks is 1.0 s and 188 is 4.0 s.
    std::uniform_int_distribution<std::size_t> speech_len(47, 188);  // 1 to 4 s
    // 33 blocks is 0.70 s and 70 is 1.49 s.
    std::uniform_int_distribution<std::size_t> pause_len(33, 70);    // 0.7 to 1.5 s
    std::uniform_int_distribution<std::uint32_t> speech_block(0, kSpeechBlocks - 1);
    std::uniform_int_distribution<std::uint32_t> silent_block(kSpeechBlocks,
                                                              kSpeechBlocks + kSilentBlocks - 1);
    // The inner loops also check the size, so the order ends at exactly 28125 blocks, possibly in
    // the middle of a burst or a pause.
    while (a.order.size() < kBlocksIn10Minutes) {
      for (std::size_t i = speech_len(rng); i > 0 && a.order.size() < kBlocksIn10Minutes; --i)
        a.order.push_back(speech_block(rng));
      for (std::size_t i = pause_len(rng); i > 0 && a.order.size() < kBlocksIn10Minutes; --i)
        a.order.push_back(silent_block(rng));
    }
    return a;
  }();
  return audio;
}

void set_block_counters(benchmark::State& state, std::size_t cuts) {
  // Blocks per second of wall time: 28125 times the iterations, over the elapsed time.
  state.counters["blocks_per_s"] = benchmark::Counter(static_cast<double>(kBlocksIn10Minutes),
                                                      benchmark::Counter::kIsIterationInvariantRate);
  state.counters["segments"] = static_cast<double>(cuts);
}

void BM_Segmenter(benchmark::State& state) {
  const Audio& audio = ten_minutes();
  std::size_t cuts = 0;
  for (auto _ : state) {
    // A fresh segmenter per pass keeps any state from carrying from one pass of the 10 minutes
    // into the next.
    Segmenter segmenter{PipelineConfig{}};
    cuts = 0;
    for (std::uint32_t i : audio.order) {
      Segmenter::Step step = segmenter.feed(audio.pool[i]);
      benchmark::DoNotOptimize(step.level);
      // The cuts of the last pass are the ones reported.
      if (step.cut) ++cuts;
    }
  }
  set_block_counters(state, cuts);
}
BENCHMARK(BM_Segmenter)->Unit(benchmark::kMillisecond);

// Baseline: only copying every block once, the least any consumer of the audio does.
void BM_CopyBlocks(benchmark::State& state) {
  const Audio& audio = ten_minutes();
  for (auto _ : state) {
    for (std::uint32_t i : audio.order) {
      // Copies the samples vector: one allocation and copy per block.
      std::vector<float> copy = audio.pool[i].samples;
      benchmark::DoNotOptimize(copy.data());
    }
  }
  set_block_counters(state, 0);
}
BENCHMARK(BM_CopyBlocks)->Unit(benchmark::kMillisecond);

// Sends the 10 minutes as fast as the run takes them, at most 64 blocks ahead of it.
class BenchCapture : public AudioCapture {
 public:
  // taken is only read here; the run's callback advances it.
  explicit BenchCapture(std::atomic<std::size_t>* taken) : taken_(taken) {}
  // Joins here as well when stop was never called, since destroying a joinable std::thread ends
  // the program.
  ~BenchCapture() override {
    if (thread_.joinable()) thread_.join();
  }
  Status start(std::optional<std::uint32_t>, AudioSender sender) override {
    thread_ = std::thread([this, sender = std::move(sender)] {
      const Audio& audio = ten_minutes();
      std::size_t sent = 0;
      for (std::uint32_t i : audio.order) {
        while (sent - taken_->load() > 64) std::this_thread::yield();
        sender.send(audio.pool[i]);
        ++sent;
      }
    });
    // Returns at once; the blocks are sent from the thread.
    return {};
  }
  Status stop() override {
    // Waits until every block of the 10 minutes has been sent.
    if (thread_.joinable()) thread_.join();
    return {};
  }
  std::string_view name() const override { return "BenchCapture"; }

 private:
  std::atomic<std::size_t>* taken_;
  std::thread thread_;
};

void BM_RunLoop(benchmark::State& state) {
  double cpu = 0;
  std::size_t cuts = 0;
  for (auto _ : state) {
    rt::Runtime runtime;
    // Counts Level events, which BenchCapture reads as blocks taken.
    std::atomic<std::size_t> taken{0};
    // Counts the segments that reached detected; these are the run's cuts.
    std::atomic<std::size_t> detected{0};
    auto on_event = make_event_callback([&](PipelineEvent e) {
      if (std::holds_alternative<PipelineEvent::Level>(e.value)) {
        ++taken;
      } else if (const auto* u = std::get_if<PipelineEvent::SegmentUpdated>(&e.value)) {
        if (u->segment.state.kind() == SegmentState::Kind::detected) ++detected;
      }
    });
    Pipeline pipeline{PipelineConfig{},
                      std::make_unique<BenchCapture>(&taken),
                      std::make_shared<InstantAsr>(),
                      std::make_shared<InstantTranslator>(),
                      std::make_shared<InstantTts>(),
                      nullptr};
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // Process CPU is read around the whole run and summed over iterations.
    const double cpu_before = process_cpu_seconds();
    auto run = rt::spawn(runtime.executor(), run_pipeline(std::move(pipeline), std::nullopt, stop,
                                                          std::make_shared<rt::Notify>(), on_event));
    Status status = run.wait();
    cpu += process_cpu_seconds() - cpu_before;
    if (!status) state.SkipWithError(status.error().full_text().c_str());
    cuts = detected;
  }
  set_block_counters(state, cuts);
  // CPU of the whole process (run, stages, capture thread) per second of audio.
  state.counters["core_fraction"] = cpu / static_cast<double>(state.iterations()) / 600.0;
}
// Runs three passes. core_fraction divides the summed CPU by the iterations and by 600 s of audio,
// so 3 s of CPU per pass gives 0.005.
BENCHMARK(BM_RunLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Prints the usual table, then the stages against the bare hand-offs and the segmenter against the copy, and
// the segmenter's share of one core at real time. With one worker thread the stage figures are their own
// cost; with four they include waking the threads between hand-offs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps each iteration run's real time and counters under its name plus "/" and its argument,
  // such as BM_StagesPerSegment/4. These are the keys Finalize builds.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      std::string key = run.run_name.function_name;
      if (!run.run_name.args.empty()) key += "/" + run.run_name.args;
      auto& r = results_[key];
      r.time = run.GetAdjustedRealTime();
      for (const auto& [name, counter] : run.counters) r.counters[name] = counter.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // Returns one run's counter, or 0 when either the run or the counter is missing.
    auto counter = [&](const std::string& bench, const std::string& name) {
      auto b = results_.find(bench);
      if (b == results_.end()) return 0.0;
      auto c = b->second.counters.find(name);
      return c == b->second.counters.end() ? 0.0 : c->second;
    };
    for (const char* threads : {"1", "4"}) {
      const std::string stages = std::string("BM_StagesPerSegment/") + threads;
      const std::string bare = std::string("BM_BareHandOffs/") + threads;
      const double stages50 = counter(stages, "p50_us");
      const double stages99 = counter(stages, "p99_us");
      const double bare50 = counter(bare, "p50_us");
      const double bare99 = counter(bare, "p99_us");
      // Prints a line only when both benchmarks of that thread count reported.
      if (stages50 > 0 && bare50 > 0 && bare99 > 0) {
        std::printf(
            "stages per segment, %s worker thread(s): p50 %.1f us (%.2f x bare hand-offs), p99 %.1f us (%.2f "
            "x)\n",
            threads, stages50, stages50 / bare50, stages99, stages99 / bare99);
      }
    }
    const double seg = counter("BM_Segmenter", "blocks_per_s");
    const double copy = counter("BM_CopyBlocks", "blocks_per_s");
    if (seg > 0) {
      // One block covers kBlockSeconds of audio, so 1 / (rate × 0.0213) is the share of a core at
      // real time: 1,000,000 blocks/s gives about 0.000047. Rates are inverse times, so copy over
      // seg is the segmenter's time as a multiple of copying.
      std::printf("segmenter: %.0f blocks/s, %.5f of one core at real time, %.2f x the time of copying\n",
                  seg, 1.0 / (seg * kBlockSeconds), copy > 0 ? copy / seg : 0.0);
    }
    const double loop = counter("BM_RunLoop", "blocks_per_s");
    if (loop > 0) {
      std::printf("run loop: %.0f blocks/s, process CPU %.5f of one core at real time\n", loop,
                  counter("BM_RunLoop", "core_fraction"));
    }
  }

 private:
  struct Result {
    double time = 0;
    std::map<std::string, double> counters;
  };
  std::map<std::string, Result> results_;
};

// Hands this executable's reporter to the shared entry.
const bench::Entry entry{{.reporter = [] { return std::make_unique<RatioReporter>(); }}};

}  // namespace
}  // namespace zt
