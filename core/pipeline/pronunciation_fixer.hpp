#pragma once

#include <string>
#include <string_view>

namespace zt {

// Rewrites terms into spoken forms before synthesis; safe for concurrent calls.
class PronunciationFixer {
 public:
  virtual ~PronunciationFixer() = default;
  virtual std::string fix(std::string_view text) const = 0;
  virtual std::string_view name() const = 0;
};

}  // namespace zt
