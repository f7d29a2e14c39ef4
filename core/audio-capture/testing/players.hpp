#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zt::testing {

// A child started in a process group of its own; the destructor kills the whole group and reaps it.
class ChildGroup {
 public:
  explicit ChildGroup(const std::vector<std::string>& argv);
  ~ChildGroup();
  ChildGroup(const ChildGroup&) = delete;
  ChildGroup& operator=(const ChildGroup&) = delete;

  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  // Waits for the child itself; true when it exited with status 0.
  bool wait_exit();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Makes this process the reaper of orphaned descendants, so that killed grandchildren can be reaped too.
void become_subreaper();

// Shell command line that runs the tone player: "FREQ AMPL SECONDS".
std::string tone_command(double freq, double ampl, double seconds);

// Writes a sine of `seconds` as a 48 kHz stereo float WAV file, for players that play files.
void write_tone_wav(const std::string& path, double freq, double ampl, double seconds);

// A stream that underruns is heard as digital silence (frames of exact zeros) until its player catches up,
// and a window where the player starts or stops is partly such silence. Level and pitch are taken from the
// playing frames only, so that they show what played rather than how steadily the loaded machine ran the
// player.
struct ToneStats {
  double rms = 0;      // of the playing frames
  double freq = 0;     // from the rising zero crossings of the left channel within each playing stretch
  double playing = 0;  // share of the window's frames that are not digital silence
};
ToneStats tone_stats(std::span<const float> interleaved_stereo);

}  // namespace zt::testing
