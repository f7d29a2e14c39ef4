#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/runtime/net.hpp"
#include "core/support/result.hpp"

namespace zt {

struct Transcription {
  std::string text;  // may be empty or padded; the pipeline trims it
  std::string language;
  float confidence = 0;
};

// Speech recognition. The samples stay valid until the call completes or is abandoned.
class AsrEngine {
 public:
  virtual ~AsrEngine() = default;
  virtual net::awaitable<Result<Transcription>> transcribe(std::span<const float> samples,
                                                           std::uint32_t sample_rate,
                                                           std::optional<std::string> language_hint) = 0;
  virtual std::string_view name() const = 0;
};

}  // namespace zt
