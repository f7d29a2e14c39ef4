/*
 * Interface for a text translator: translate yields, as an awaitable, the translated text or an
 * error, and name identifies the implementation.
 */
#pragma once

#include <string>
#include <string_view>

#include "core/runtime/net.hpp"
#include "core/support/result.hpp"

namespace zt {

class Translator {
 public:
  virtual ~Translator() = default;
  virtual net::awaitable<Result<std::string>> translate(std::string text, std::string source_lang,
                                                        std::string target_lang) = 0;
  virtual std::string_view name() const = 0;
};

}  // namespace zt
