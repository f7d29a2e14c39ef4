#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zt {

// Sums several streams of interleaved float32 stereo frames into one. Streams are aligned by arrival: a frame
// goes out once every live stream has delivered it, or once some stream is more than `max_lag_frames` ahead
// (a stalled stream then counts as silence). A frame that only one stream holds is copied as it is.
class StreamMixer {
 public:
  using InputId = std::uint64_t;
  static constexpr std::size_t kFrameBytes = 2 * sizeof(float);

  explicit StreamMixer(std::size_t max_lag_frames) : max_lag_frames_(max_lag_frames) {}

  InputId add_input();
  // The stream will deliver nothing more; what it holds is still mixed, then it is forgotten.
  void end_input(InputId id);
  // Appends bytes to a live stream; a trailing partial frame waits for the rest.
  void push(InputId id, std::span<const std::byte> bytes);
  void push_silence(InputId id, std::size_t bytes);
  // Appends every frame that can go out now to `out`; returns the number of bytes appended.
  std::size_t pull(std::vector<std::byte>& out);

  std::size_t inputs() const { return inputs_.size(); }

 private:
  struct Input {
    InputId id;
    std::vector<std::byte> bytes;
    bool ended = false;
    std::size_t frames() const { return bytes.size() / kFrameBytes; }
  };
  Input* find(InputId id);

  std::size_t max_lag_frames_;
  InputId next_id_ = 1;
  std::vector<Input> inputs_;
};

}  // namespace zt
