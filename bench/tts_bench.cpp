// Client-side cost of the local speech engines with workers that do no work of their own. The CPU column is
// the whole process's (every runtime thread, not the worker), which a loaded machine disturbs less than the
// wall-clock time.
#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_main.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/tts-kokoro-worker-client/kokoro_tts.hpp"
#include "core/tts-piper/piper_tts.hpp"

// Passed to posix_spawn so the workers inherit this process's environment.
extern char** environ;

namespace zt {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kPython = "/usr/bin/python3";

// A scratch directory for the benchmarks' files, removed at exit.
const fs::path& scratch() {
  // mkdtemp fills in the XXXXXX in place and creates the directory; the static lambda makes it
  // once per process.
  static const fs::path dir = [] {
    char tmpl[] = "/tmp/zt-tts-bench-XXXXXX";
    return fs::path(::mkdtemp(tmpl));
  }();
  return dir;
}

// The temporary stream is closed at the end of the statement, so the file is complete before
// anything reads it.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Ten seconds of a 24 kHz 16-bit mono tone as a WAV file.
std::string ten_second_wav() {
  // 24000 frames a second times 10 gives 240000 frames, 480000 data bytes at 2 bytes each.
  constexpr std::uint32_t rate = 24000, frames = 10 * rate, data = frames * 2;
  std::string wav;
  // RIFF fields are little-endian, so the low byte is written first.
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) wav += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto u16 = [&](std::uint16_t v) {
    wav += static_cast<char>(v & 0xFF);
    wav += static_cast<char>(v >> 8);
  };
  wav += "RIFF";
  // The RIFF size counts everything after this field: 36 header bytes plus data, 480036.
  u32(36 + data);
  wav += "WAVEfmt ";
  u32(16);
  // fmt chunk: PCM format 1, one channel, rate, byte rate 48000 (rate × 2), block align 2, 16
  // bits.
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  wav += "data";
  u32(data);
  for (std::uint32_t i = 0; i < frames; ++i) {
    // 0.0575 radians a sample at 24 kHz is about 220 Hz; amplitude 8000 of 32767. Casting through
    // int16 keeps the two's-complement bits of negative samples.
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(i * 0.0575))));
  }
  return wav;
}

std::string base64(const std::string& bytes) {
  // The encoded length includes a trailing NUL, removed by pop_back: the 480044-byte WAV gives
  // 640060 characters.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  ::sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();
  return text;
}

const std::string& audio_b64() {
  static const std::string text = base64(ten_second_wav());
  return text;
}

// The reply line's file, for a fake worker that answers every request with it.
const std::string& kokoro_reply_file() {
  // Written once; the fake worker gets this path after "@" and sends back the one-line JSON reply
  // carrying the base64 audio.
  static const std::string path = [] {
    const fs::path file = scratch() / "kokoro-reply.json";
    write_file(file, "{\"ok\":true,\"audio_b64\":\"" + audio_b64() + "\"}");
    return file.string();
  }();
  return path;
}

// Engine and voice are taken by value so they live in the coroutine frame across the suspension.
net::awaitable<Result<Bytes>> speak(std::shared_ptr<TtsEngine> tts, std::string voice) {
  co_return co_await tts->synthesize("This is a sentence of ordinary length for one segment.",
                                     std::move(voice));
}

// Each iteration runs one synthesis on the runtime and blocks for it; the first failure skips the
// benchmark with the error's text.
void run_engine(benchmark::State& state, rt::Runtime& runtime, std::shared_ptr<TtsEngine> tts,
                const std::string& voice) {
  for (auto _ : state) {
    Result<Bytes> wav = rt::spawn(runtime.executor(), speak(tts, voice)).wait();
    if (!wav) {
      state.SkipWithError(wav.error().full_text().c_str());
      return;
    }
    benchmark::DoNotOptimize(wav->data());
  }
}

void BM_KokoroSynthesize10sWav(benchmark::State& state) {
  rt::Runtime runtime;
  const std::string wrapper = (scratch() / "kokoro-worker.py").string();
  // KokoroTts passes only the script; the fake worker needs its mode too.
  write_file(wrapper, "import runpy, sys\nsys.argv = ['" ZT_FAKE_WORKER "', 'answer', '@" +
                          kokoro_reply_file() + "']\nrunpy.run_path(sys.argv[0], run_name='__main__')\n");
  auto spawned = KokoroTts::spawn(runtime.executor(), kPython, wrapper);
  if (!spawned) {
    state.SkipWithError(spawned.error().full_text().c_str());
    return;
  }
  run_engine(state, runtime, *spawned, "af_heart");
  // Counts the base64 text, 640060 bytes, per reply.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(audio_b64().size()));
}

// The decoder alone, on the same text.
void BM_Base64Decode10sWav(benchmark::State& state) {
  const std::string& text = audio_b64();
  for (auto _ : state) {
    // Capacity for 640060 characters is 480045 + 3, enough for the 480044 decoded bytes; resized
    // to the real length after.
    Bytes bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    // No ignore set, so any character outside the alphabet makes decoding fail.
    if (::sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                            sodium_base64_VARIANT_ORIGINAL) != 0) {
      state.SkipWithError("decode failed");
      return;
    }
    bytes.resize(length);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// args[0] must be a full path since posix_spawn does no PATH search. A negative descriptor leaves
// that stream inherited; dup2 onto 0 or 1 gives a copy without the close-on-exec flag, so it
// survives the exec. Returns -1 on failure.
pid_t spawn_piped(const std::vector<std::string>& args, int child_in, int child_out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (child_in >= 0) posix_spawn_file_actions_adddup2(&actions, child_in, 0);
  if (child_out >= 0) posix_spawn_file_actions_adddup2(&actions, child_out, 1);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// The same request and reply over a bare pipe to the same kind of worker, read with blocking reads: the
// transport's share.
void BM_KokoroBarePipe10sWav(benchmark::State& state) {
  int to_child[2], from_child[2];
  // Close-on-exec keeps the child from inheriting the parent's ends; a child holding the write end
  // of its own stdin would never see end of file.
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
    state.SkipWithError("pipe2 failed");
    return;
  }
  const pid_t pid =
      spawn_piped({kPython, ZT_FAKE_WORKER, "answer", "@" + kokoro_reply_file()}, to_child[0], from_child[1]);
  ::close(to_child[0]);
  ::close(from_child[1]);
  if (pid < 0) {
    state.SkipWithError("posix_spawn failed");
    return;
  }
  const std::string line =
      "{\"text\":\"This is a sentence of ordinary length for one segment.\",\"voice\":\"af_heart\","
      "\"lang_code\":\"a\"}\n";
  std::string reply;
  char buf[8192];
  for (auto _ : state) {
    // A short or failed write ends the loop.
    if (::write(to_child[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
    reply.clear();
    // Reads until the reply ends in a newline; end of file or an error stops it early.
    while (reply.empty() || reply.back() != '\n') {
      const ssize_t n = ::read(from_child[0], buf, sizeof buf);
      if (n <= 0) break;
      reply.append(buf, static_cast<std::size_t>(n));
    }
    benchmark::DoNotOptimize(reply.data());
  }
  ::close(to_child[1]);
  ::close(from_child[0]);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// A Piper that writes an empty output file and exits.
const std::string& quick_piper() {
  // The script creates or empties the file named by its fourth argument, which with the argument
  // order used here is the path after --output_file. The voices directory gets a placeholder model
  // whose stem is the voice name the benchmarks pass.
  static const std::string path = [] {
    const fs::path file = scratch() / "piper";
    write_file(file, "#!/bin/sh\n: > \"$4\"\n");
    fs::permissions(file, fs::perms::owner_all);
    fs::create_directories(scratch() / "voices");
    write_file(scratch() / "voices" / "en_US-bench-medium.onnx", "model");
    return file.string();
  }();
  return path;
}

void BM_PiperSynthesize(benchmark::State& state) {
  rt::Runtime runtime;
  // The voice "en_US-bench-medium" below matches the placeholder model's file name.
  auto tts =
      std::make_shared<PiperTts>(quick_piper(), (scratch() / "voices").string(), runtime.blocking_pool());
  run_engine(state, runtime, tts, "en_US-bench-medium");
}

// The same script with the same four arguments, spawned and waited for with blocking calls.
void BM_PiperBareSpawnAndWait(benchmark::State& state) {
  // One output path reused by every iteration and deleted after the loop.
  const std::string output = (scratch() / "bare.wav").string();
  const std::vector<std::string> args{quick_piper(), "--model",
                                      (scratch() / "voices" / "en_US-bench-medium.onnx").string(),
                                      "--output_file", output};
  for (auto _ : state) {
    // -1 for both keeps this process's stdin and stdout in the child.
    const pid_t pid = spawn_piped(args, -1, -1);
    if (pid < 0) {
      state.SkipWithError("posix_spawn failed");
      return;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  ::unlink(output.c_str());
}

// CPU time is summed over every thread of this process while the reported time is wall-clock.
BENCHMARK(BM_Base64Decode10sWav)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_KokoroBarePipe10sWav)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_KokoroSynthesize10sWav)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_PiperBareSpawnAndWait)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_PiperSynthesize)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

// Removes the scratch directory once the benchmarks have run.
struct ScratchRemoval {
  // The error_code overload keeps the destructor from throwing.
  ~ScratchRemoval() {
    std::error_code ec;
    fs::remove_all(scratch(), ec);
  }
};

// The remover's destructor runs when the pointer returned by prepare is released.
const bench::Entry entry{{.prepare = [] { return std::make_shared<ScratchRemoval>(); }}};

}  // namespace
}  // namespace zt
