/*
 * Keeps unread capture bytes in one vector with a read offset, so popping a block only advances
 * head_. The front is erased only when append finds at least half the vector consumed.
 */
#include "core/audio-capture/pending_bytes.hpp"

#include <bit>
#include <cstring>

namespace zt {

static_assert(std::endian::native == std::endian::little, "samples are read as little-endian floats");

void PendingBytes::append(std::span<const std::byte> bytes) {
  // Compact before growing so the buffer stays near one packet plus one block.
  if (head_ > 0 && head_ >= bytes_.size() / 2) {
    // For example, with 8192 of 16384 bytes consumed, those 8192 are erased and reading restarts
    // at index 0.
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

bool PendingBytes::pop_block(std::size_t block_bytes, std::vector<float>& samples) {
  if (size() < block_bytes) return false;
  samples.resize(block_bytes / sizeof(float));
  std::memcpy(samples.data(), bytes_.data() + head_, samples.size() * sizeof(float));
  head_ += block_bytes;
  // A fully drained buffer resets, so the next append starts at index 0 without moving bytes.
  if (head_ == bytes_.size()) {
    bytes_.clear();
    head_ = 0;
  }
  return true;
}

}  // namespace zt
