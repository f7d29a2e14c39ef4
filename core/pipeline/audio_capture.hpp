#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/pipeline/audio_channel.hpp"
#include "core/support/result.hpp"

namespace zt {

// The audio source of a run; owned by the run alone, which calls start once and stop once.
class AudioCapture {
 public:
  virtual ~AudioCapture() = default;
  // Starts capturing in the background and returns at once. No pid: everything played on the default output.
  // The capture ends the stream by dropping its sender.
  virtual Status start(std::optional<std::uint32_t> pid, AudioSender sender) = 0;
  // Returns once capturing has ended, with the failure that ended it if it ended on one.
  virtual Status stop() = 0;
  virtual std::string_view name() const = 0;
};

}  // namespace zt
