#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "core/support/result.hpp"

namespace zt {

// An opened, started loopback stream of interleaved float32 stereo frames at 48000 Hz, driven by the one
// thread that opened it.
class LoopbackSource {
 public:
  enum class Wait { event, timeout, failed };

  virtual ~LoopbackSource() = default;

  // The next packet's bytes (whole frames), empty when none is ready. Valid until release_packet.
  virtual Result<std::span<const std::byte>> next_packet() = 0;
  // Hands a non-empty packet back.
  virtual Status release_packet() = 0;
  // Waits at most `limit` for the source to signal new data.
  virtual Wait wait_event(std::chrono::milliseconds limit) = 0;
  // Stops the stream; releasing the source happens on destruction.
  virtual Status stop() = 0;
};

// Opens and starts the loopback of one process tree (pid) or of the whole default output (no pid).
using LoopbackOpener =
    std::function<Result<std::unique_ptr<LoopbackSource>>(std::optional<std::uint32_t> pid)>;

}  // namespace zt
