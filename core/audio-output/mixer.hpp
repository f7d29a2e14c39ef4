#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace zt {

// The sample format an output plays: interleaved 32-bit floats.
struct OutputFormat {
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 2;
};

// Sums any number of detached players, each one clip already in the output's format. A clip added from any
// thread starts with the next rendered block, plays once to its end and is then released. The output thread
// calls render(); everything else may be called from any thread.
class Mixer {
 public:
  explicit Mixer(OutputFormat format) : format_(format) {}

  OutputFormat format() const { return format_; }

  // `samples` interleaved in format(). Ignored once the mixer is stopped.
  void add(std::vector<float> samples);

  // Fills `out` (whole frames) with the sum of the playing clips, limited to [-1, 1]; silence when none
  // plays, and for a sample that is no finite number. Clips that reach their end here are released by the
  // next add() or by stop(), so that the output thread never frees a clip's memory.
  void render(std::span<float> out);

  // Drops every clip and takes no new ones: the end of the output.
  void stop();

  // Clips added and not yet played to their end.
  std::size_t playing() const;

 private:
  struct Player {
    std::vector<float> samples;
    std::size_t position = 0;
  };

  const OutputFormat format_;
  mutable std::mutex mutex_;
  bool stopped_ = false;
  std::vector<Player> players_;
  std::vector<Player> finished_;
};

}  // namespace zt
