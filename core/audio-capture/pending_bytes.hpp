#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace zt {

// First-in-first-out byte queue of the capture thread: packets go in at the back, fixed blocks come off the
// front.
class PendingBytes {
 public:
  void append(std::span<const std::byte> bytes);
  std::size_t size() const { return bytes_.size() - head_; }
  // Takes `block_bytes` off the front as little-endian float32 samples; nothing when fewer are pending.
  bool pop_block(std::size_t block_bytes, std::vector<float>& samples);

 private:
  std::vector<std::byte> bytes_;
  std::size_t head_ = 0;
};

}  // namespace zt
