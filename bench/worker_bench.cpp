// Client-side cost of one transcribe call: request building, writing and reading, with a worker that does no
// work of its own. The baseline moves the same bytes over a bare pipe with blocking writes and reads.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/asr-worker-client/python_asr_worker.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/support/json_write.hpp"

extern char** environ;

namespace zt {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

// Eight seconds of 48 kHz mono that looks like speech to the number writer: every sample a different value.
std::vector<float> eight_seconds() {
  std::vector<float> samples(8 * 48000);
  std::uint32_t noise = 12345;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    noise = noise * 1664525u + 1013904223u;
    const float hiss = static_cast<float>(noise >> 8) / 16777216.0f - 0.5f;
    samples[i] = 0.3f * std::sin(static_cast<float>(i) * 0.0523f) + 0.05f * hiss;
  }
  return samples;
}

net::awaitable<Result<Transcription>> call(std::shared_ptr<PythonAsrWorker> asr,
                                           const std::vector<float>* samples) {
  co_return co_await asr->transcribe(*samples, 48000, std::string("en"));
}

void BM_Transcribe8s48k(benchmark::State& state) {
  rt::Runtime runtime;
  auto spawned =
      PythonAsrWorker::spawn(runtime.executor(), kPython, ZT_FAKE_WORKER, "answer");  // the model is its mode
  if (!spawned) {
    state.SkipWithError(spawned.error().full_text().c_str());
    return;
  }
  std::shared_ptr<PythonAsrWorker> asr = *spawned;
  const std::vector<float> samples = eight_seconds();
  for (auto _ : state) {
    Result<Transcription> r = rt::spawn(runtime.executor(), call(asr, &samples)).wait();
    if (!r) {
      state.SkipWithError(r.error().full_text().c_str());
      return;
    }
  }
}

// The same line, built once, through write(2) and read(2) on the pipes of a worker of the same kind.
void BM_BarePipeBaseline(benchmark::State& state) {
  std::string line = R"({"samples":)";
  json::append_f32_array(line, eight_seconds());
  line += R"(,"sample_rate":48000,"language_hint":"en"})";
  line += '\n';

  int to_child[2], from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
    state.SkipWithError("pipe2 failed");
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  std::string script = ZT_FAKE_WORKER, mode = "answer";
  std::vector<char*> argv{const_cast<char*>(kPython), script.data(), mode.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, kPython, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  if (rc != 0) {
    state.SkipWithError("posix_spawn failed");
    return;
  }
  std::string reply;
  char buf[8192];
  for (auto _ : state) {
    for (std::size_t sent = 0; sent < line.size();) {
      const ssize_t n = ::write(to_child[1], line.data() + sent, line.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    reply.clear();
    while (reply.empty() || reply.back() != '\n') {
      const ssize_t n = ::read(from_child[0], buf, sizeof buf);
      if (n <= 0) break;
      reply.append(buf, static_cast<std::size_t>(n));
    }
    benchmark::DoNotOptimize(reply);
  }
  ::close(to_child[1]);
  ::close(from_child[0]);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// The share of request building alone: the same writer calls as the client's, into a fresh buffer.
void BM_RequestLine8s48k(benchmark::State& state) {
  const std::vector<float> samples = eight_seconds();
  for (auto _ : state) {
    std::string line;
    line.reserve(128);
    line += R"({"samples":)";
    json::append_f32_array(line, samples);
    line += R"(,"sample_rate":48000,"language_hint":"en"})";
    line += '\n';
    benchmark::DoNotOptimize(line);
  }
}

BENCHMARK(BM_BarePipeBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Transcribe8s48k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RequestLine8s48k)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zt
