// The application core's own costs, against the sound server of the environment (PULSE_SERVER) and the fake
// workers of app/testing in a project directory of the benchmark's own.
//  - start_pipeline with workers that answer at once, against spawning the three interpreters with a script
//    that answers one line and does nothing else: the ratio is the start's own overhead.
//  - detected -> end of playback per segment through the whole core (segmenter, three stages, worker
//    exchanges, event bridge, mixer), minus the 0.1 s clip's playing time: p50 and p99.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/app_runtime.hpp"
#include "app/app_state.hpp"
#include "app/run_control.hpp"
#include "app/testing/fake_project.hpp"
#include "core/pipeline/audio_channel.hpp"
#include "core/runtime/child_process.hpp"
#include "core/runtime/task.hpp"

namespace zt {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class NullEmitter final : public EventEmitter {
 public:
  void emit(std::string_view, std::string) override {}
};

StartConfig kokoro_run() {
  StartConfig config;
  config.source_lang = "en";
  config.target_lang = "en";
  config.latency_mode = "ultra-low";
  config.tts_engine = "kokoro";
  return config;
}

// A capture that never sends anything: the start benchmark needs none.
class IdleCapture final : public AudioCapture {
 public:
  Status start(std::optional<std::uint32_t>, AudioSender sender) override {
    sender_.emplace(std::move(sender));
    return {};
  }
  Status stop() override {
    sender_.reset();
    return {};
  }
  std::string_view name() const override { return "IdleCapture"; }

 private:
  std::optional<AudioSender> sender_;
};

void BM_StartPipeline(benchmark::State& state) {
  if (!std::getenv("PULSE_SERVER")) {
    state.SkipWithError("PULSE_SERVER is unset");
    return;
  }
  testing::FakeProject project;
  auto runtime = make_app_runtime();
  auto app_state = std::make_shared<AppState>();
  RunContext context{runtime.get(), std::make_shared<NullEmitter>(), {}};
  context.options.make_capture = [] { return std::make_unique<IdleCapture>(); };
  for (auto _ : state) {
    const auto started = Clock::now();
    Status s = rt::spawn(runtime->executor(), start_pipeline(app_state, context, kokoro_run())).wait();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    if (!s) {
      state.SkipWithError(s.error().full_text().c_str());
      return;
    }
    rt::spawn(runtime->executor(), stop_pipeline(app_state)).wait();
  }
}
BENCHMARK(BM_StartPipeline)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

// The three interpreters, each asked one line and answering it, all at once.
void BM_SpawnThreeInterpretersBaseline(benchmark::State& state) {
  const std::string script =
      "import sys\n"
      "sys.stdin.readline()\n"
      "sys.stdout.write('{}\\n')\n"
      "sys.stdout.flush()\n"
      "sys.stdin.read()\n";
  net::io_context io;
  for (auto _ : state) {
    const auto started = Clock::now();
    std::vector<std::unique_ptr<rt::ChildProcess>> children;
    for (int i = 0; i < 3; ++i) {
      auto child = rt::ChildProcess::spawn(io.get_executor(), "/usr/bin/python3", {"-c", script});
      if (!child) {
        state.SkipWithError(child.error().full_text().c_str());
        return;
      }
      children.push_back(std::move(child).value());
    }
    std::vector<net::posix::stream_descriptor> inputs, outputs;
    for (auto& child : children) {
      inputs.push_back(std::move(*child->take_stdin()));
      outputs.push_back(std::move(*child->take_stdout()));
      if (::write(inputs.back().native_handle(), "{}\n", 3) != 3) state.SkipWithError("write failed");
    }
    for (auto& out : outputs) {
      char reply[8];
      if (::read(out.native_handle(), reply, sizeof reply) <= 0) state.SkipWithError("read failed");
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
  }
}
BENCHMARK(BM_SpawnThreeInterpretersBaseline)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

// Notes when each segment was detected and when its clip's playing ended (the speaker stage going idle).
class TimingEmitter final : public EventEmitter {
 public:
  void emit(std::string_view event, std::string payload) override {
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    if (event == "segment-updated" && payload.find(R"("kind":"detected")") != std::string::npos) {
      detected_ = now;
    } else if (event == "segment-updated" && payload.find(R"("kind":"spoken")") != std::string::npos) {
      spoken_ = true;
    } else if (event == "stage-active" && payload == R"(["speaking",false])" && spoken_ && detected_) {
      durations_.push_back(std::chrono::duration<double>(now - *detected_).count());
      detected_.reset();
      spoken_ = false;
      done_.notify_all();
    } else if (event == "segment-updated" && (payload.find(R"("kind":"missed")") != std::string::npos ||
                                              payload.find(R"("kind":"error")") != std::string::npos)) {
      failed_ = payload;
      done_.notify_all();
    }
  }

  // The seconds from detection to the end of playback of the next segment; nullopt when it failed.
  std::optional<double> next(std::size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait_for(lock, 30s, [&] { return durations_.size() > index || failed_; });
    if (durations_.size() > index) return durations_[index];
    return std::nullopt;
  }
  std::string failure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_.value_or("no segment within 30 s");
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<Clock::time_point> detected_;
  bool spoken_ = false;
  std::vector<double> durations_;
  std::optional<std::string> failed_;
};

// Hands the benchmark's audio blocks to the run.
class FedCapture final : public AudioCapture {
 public:
  explicit FedCapture(std::shared_ptr<std::optional<AudioSender>> slot) : slot_(std::move(slot)) {}
  Status start(std::optional<std::uint32_t>, AudioSender sender) override {
    slot_->emplace(std::move(sender));
    return {};
  }
  Status stop() override {
    slot_->reset();
    return {};
  }
  std::string_view name() const override { return "FedCapture"; }

 private:
  std::shared_ptr<std::optional<AudioSender>> slot_;
};

// One second of 440 Hz, then 0.4 s of silence: one segment cut by its trailing silence.
std::vector<AudioChunk> one_utterance() {
  std::vector<AudioChunk> chunks;
  std::size_t frame = 0;
  for (int block = 0; block < 66; ++block) {
    AudioChunk chunk;
    chunk.sample_rate = 48000;
    chunk.channels = 2;
    chunk.captured_at = MonoClock::now();
    for (int i = 0; i < 1024; ++i, ++frame) {
      const float v = block < 47 ? 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * frame / 48000.0f) : 0.0f;
      chunk.samples.push_back(v);
      chunk.samples.push_back(v);
    }
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

void BM_DetectedToPlayedOverhead(benchmark::State& state) {
  if (!std::getenv("PULSE_SERVER")) {
    state.SkipWithError("PULSE_SERVER is unset");
    return;
  }
  testing::FakeProject project;
  project.behave("kokoro", "clip-seconds 0.1\n");
  auto runtime = make_app_runtime();
  auto app_state = std::make_shared<AppState>();
  auto emitter = std::make_shared<TimingEmitter>();
  auto slot = std::make_shared<std::optional<AudioSender>>();
  RunContext context{runtime.get(), emitter, {}};
  context.options.make_capture = [slot] { return std::make_unique<FedCapture>(slot); };
  Status started = rt::spawn(runtime->executor(), start_pipeline(app_state, context, kokoro_run())).wait();
  if (!started) {
    state.SkipWithError(started.error().full_text().c_str());
    return;
  }
  while (!slot->has_value()) std::this_thread::sleep_for(1ms);

  const std::vector<AudioChunk> utterance = one_utterance();
  std::vector<double> overheads;
  for (auto _ : state) {
    for (const AudioChunk& chunk : utterance) (void)(*slot)->send(chunk);
    std::optional<double> took = emitter->next(overheads.size());
    if (!took) {
      state.SkipWithError(emitter->failure().c_str());
      break;
    }
    overheads.push_back(*took - 0.1);
    state.SetIterationTime(*took - 0.1);
  }
  rt::spawn(runtime->executor(), stop_pipeline(app_state)).wait();
  if (overheads.empty()) return;
  std::sort(overheads.begin(), overheads.end());
  auto at = [&](double q) {
    return overheads[std::min(overheads.size() - 1, std::size_t(q * overheads.size()))];
  };
  state.counters["p50_ms"] = at(0.50) * 1000;
  state.counters["p99_ms"] = at(0.99) * 1000;
}
BENCHMARK(BM_DetectedToPlayedOverhead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
}  // namespace zt
