// zt_test_tone FREQ AMPL SECONDS          plays a stereo float sine on the default sink
// zt_test_tone --parent SPEC [SPEC...]    starts one player per SPEC ("FREQ:AMPL:SECONDS") and waits for them
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

int play(double freq, double ampl, double seconds) {
  // The same 48 kHz interleaved float stereo layout that tone_stats expects.
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
  constexpr std::size_t kFrames = 480;  // 10 ms per write
  // A target buffer long enough to ride out a loaded machine; the captures hear the tone that much later.
  const auto none = static_cast<std::uint32_t>(-1);
  // Only the second field, the target length, is set; 400 ms at 384000 bytes/s is 153600 bytes.
  // The -1 fields keep the server's defaults.
  const pa_buffer_attr attr{none, static_cast<std::uint32_t>(pa_usec_to_bytes(400000, &spec)), none, none,
                            none};
  int error = 0;
  pa_simple* s = pa_simple_new(nullptr, "zt_test_tone", PA_STREAM_PLAYBACK, nullptr, "tone", &spec, nullptr,
                               &attr, &error);
  if (!s) {
    std::fprintf(stderr, "zt_test_tone: %s\n", pa_strerror(error));
    return 1;
  }
  std::vector<float> buf(kFrames * 2);
  // Writes go in whole 480-frame chunks, so 0.005 s (240 frames) still plays one full chunk. frame
  // keeps counting across chunks, which keeps the phase continuous.
  const auto total = static_cast<long>(seconds * 48000);
  for (long frame = 0; frame < total;) {
    for (std::size_t k = 0; k < kFrames; ++k, ++frame) {
      auto v = static_cast<float>(ampl * std::sin(2 * M_PI * freq * static_cast<double>(frame) / 48000.0));
      buf[2 * k] = buf[2 * k + 1] = v;
    }
    if (pa_simple_write(s, buf.data(), buf.size() * sizeof(float), &error) < 0) {
      std::fprintf(stderr, "zt_test_tone: %s\n", pa_strerror(error));
      pa_simple_free(s);
      return 1;
    }
  }
  // Blocks until the buffered audio has played, so exiting does not cut the tone short.
  pa_simple_drain(s, &error);
  pa_simple_free(s);
  return 0;
}

int parent(int count, char** specs) {
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    std::string spec = specs[i];
    for (char& ch : spec) {
      if (ch == ':') ch = ' ';
    }
    double f = 0, a = 0, s = 0;
    // With colons turned into spaces, "440:0.5:2" reads as three numbers. A spec that does not
    // parse ends with the usage code 64.
    if (std::sscanf(spec.c_str(), "%lf %lf %lf", &f, &a, &s) != 3) return 64;
    std::string fs = std::to_string(f), as = std::to_string(a), ss = std::to_string(s);
    char* argv[] = {const_cast<char*>("zt_test_tone"), fs.data(), as.data(), ss.data(), nullptr};
    pid_t pid = 0;
    // /proc/self/exe runs this same binary again in player mode.
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0) return 1;
    children.push_back(pid);
  }
  int rc = 0;
  for (pid_t pid : children) {
    int status = 0;
    // Every child is waited for even after one fails; any failure makes the result 1.
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) rc = 1;
  }
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  // A write to a closed pipe or socket then fails with an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  if (argc >= 3 && std::string(argv[1]) == "--parent") return parent(argc - 2, argv + 2);
  if (argc != 4) {
    std::fprintf(stderr, "usage: zt_test_tone FREQ AMPL SECONDS | --parent FREQ:AMPL:SECONDS...\n");
    return 64;
  }
  // atof gives 0 for text it cannot parse, so a bad argument plays a zero value rather than being
  // rejected.
  return play(std::atof(argv[1]), std::atof(argv[2]), std::atof(argv[3]));
}
