#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/net.hpp"
#include "core/support/result.hpp"

namespace zt {

// Speech synthesis: one complete WAV file in memory. Two calls may be in progress at once (run and replay).
class TtsEngine {
 public:
  virtual ~TtsEngine() = default;
  virtual net::awaitable<Result<std::vector<std::uint8_t>>> synthesize(std::string text,
                                                                       std::string voice) = 0;
  virtual std::string_view name() const = 0;
};

}  // namespace zt
