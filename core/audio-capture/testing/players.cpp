/*
 * Test helpers for the audio capture tests. ChildGroup starts a program as leader of a new process
 * group with SIGPIPE at its default action, and on destruction kills that group and reaps it;
 * become_subreaper lets this process also reap grandchildren orphaned by that kill. tone_command
 * and write_tone_wav describe or produce a 48 kHz stereo float sine. tone_stats measures the
 * level, pitch and playing share of a captured interleaved stereo window, skipping frames that are
 * exact zeros.
 */
#include "core/audio-capture/testing/players.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

extern char** environ;

namespace zt::testing {

ChildGroup::ChildGroup(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group id 0 makes the child's group id equal its own pid, so the destructor's kill(-pid_)
  // reaches it and every descendant still in that group.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  // args[0] is taken as a path and not searched on PATH; a failure comes back as an errno value in
  // rc rather than -1.
  int rc = posix_spawn(&pid_, args[0], nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error(fmt::format("cannot start {}: error {}", argv[0], rc));
}

ChildGroup::~ChildGroup() {
  ::kill(-pid_, SIGKILL);
  // Skipped after wait_exit, so the same pid is not waited on twice.
  if (!reaped_) ::waitpid(pid_, nullptr, 0);
  // Grandchildren orphaned by the kill were handed to this process (the subreaper).
  while (::waitpid(-pid_, nullptr, 0) > 0 || errno == EINTR) {
  }
}

bool ChildGroup::wait_exit() {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  reaped_ = true;
  // False on a waitpid failure, a death by signal or a nonzero exit; reaped_ is set even then.
  return r == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void become_subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

std::string tone_command(double freq, double ampl, double seconds) {
  return fmt::format("{} {} {} {}", ZT_TEST_TONE, freq, ampl, seconds);
}

void write_tone_wav(const std::string& path, double freq, double ampl, double seconds) {
  constexpr std::uint32_t kRate = 48000, kChannels = 2, kBytes = 4;
  // Truncated: 0.5 s gives 24000 frames and 24000 * 2 * 4 = 192000 data bytes.
  const auto frames = static_cast<std::uint32_t>(seconds * kRate);
  const std::uint32_t data_size = frames * kChannels * kBytes;
  std::ofstream out(path, std::ios::binary);
  auto put = [&out](auto value) { out.write(reinterpret_cast<const char*>(&value), sizeof value); };
  out.write("RIFF", 4);
  // Counts everything after this field: "WAVE", the 24-byte fmt chunk and the 8-byte data header
  // make 36, plus the samples.
  put(std::uint32_t{36 + data_size});
  out.write("WAVEfmt ", 8);
  put(std::uint32_t{16});
  put(std::uint16_t{3});  // IEEE float
  put(static_cast<std::uint16_t>(kChannels));
  put(kRate);
  put(kRate * kChannels * kBytes);
  put(static_cast<std::uint16_t>(kChannels * kBytes));
  put(static_cast<std::uint16_t>(8 * kBytes));
  out.write("data", 4);
  put(data_size);
  for (std::uint32_t i = 0; i < frames; ++i) {
    // The phase comes from the frame index alone, and both channels get the same value.
    auto v = static_cast<float>(ampl * std::sin(2 * M_PI * freq * i / kRate));
    put(v);
    put(v);
  }
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

ToneStats tone_stats(std::span<const float> s) {
  ToneStats stats;
  const std::size_t frames = s.size() / 2;
  if (frames == 0) return stats;
  auto silent = [&](std::size_t i) { return s[2 * i] == 0.0f && s[2 * i + 1] == 0.0f; };
  double sum = 0;
  std::size_t playing = 0;
  // Whole periods between the first and the last rising crossing of each playing stretch: a gap then adds no
  // partial period and no crossing of its own.
  std::size_t periods = 0, period_frames = 0;
  std::optional<std::size_t> first, last;
  std::size_t crossings = 0;
  auto close_stretch = [&] {
    if (crossings >= 2) {
      periods += crossings - 1;
      period_frames += *last - *first;
    }
    first.reset();
    last.reset();
    crossings = 0;
  };
  for (std::size_t i = 0; i < frames; ++i) {
    if (silent(i)) {
      close_stretch();
      continue;
    }
    ++playing;
    sum += static_cast<double>(s[2 * i]) * s[2 * i] + static_cast<double>(s[2 * i + 1]) * s[2 * i + 1];
    if (i > 0 && !silent(i - 1) && s[2 * (i - 1)] < 0 && s[2 * i] >= 0) {
      if (!first) first = i;
      last = i;
      ++crossings;
    }
  }
  close_stretch();
  stats.playing = static_cast<double>(playing) / static_cast<double>(frames);
  // Both channels are summed, hence 2 * playing samples in the mean.
  if (playing > 0) stats.rms = std::sqrt(sum / static_cast<double>(2 * playing));
  if (period_frames > 0) {
    stats.freq = static_cast<double>(periods) * 48000.0 / static_cast<double>(period_frames);
  }
  return stats;
}

}  // namespace zt::testing
