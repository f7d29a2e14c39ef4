#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/support/result.hpp"

namespace zt {

// The settings of one run as the page sends them; nothing is checked or trimmed here, `start_pipeline`
// resolves the optional fields.
struct StartConfig {
  std::optional<std::uint32_t> pid;  // none: everything played on the default output
  std::string source_lang;
  std::string target_lang;
  std::string latency_mode;
  std::optional<std::string> asr_model;
  std::optional<std::string> tts_engine;
  std::optional<std::string> tts_voice;
  std::optional<std::string> translation_engine;

  bool operator==(const StartConfig&) const = default;
};

// Decodes the `config` argument: an object (unknown keys skipped) or an array of the eight fields in order.
// Fails with the JSON reader's message, such as "missing field `source_lang`".
Result<StartConfig> decode_start_config(const nlohmann::json& value);

}  // namespace zt
