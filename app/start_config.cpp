/*
 * Decodes the page's start arguments into a `StartConfig` by binding each field to a
 * `json::FieldSpec` and letting `json::decode_record` fill it in. The language and latency strings
 * are required. `pid` and the four engine or model choices are optional and stay `std::nullopt`
 * when absent or null.
 */
#include "app/start_config.hpp"

#include <utility>

#include "core/support/json_read.hpp"

namespace zt {

Result<StartConfig> decode_start_config(const nlohmann::json& value) {
  StartConfig config;
  // The order of this table is the element order that the eight-element array form must follow.
  const json::FieldSpec fields[] = {
      {"pid", false, json::into(config.pid, json::optional_u32_field)},
      {"source_lang", true, json::into(config.source_lang, json::string_field)},
      {"target_lang", true, json::into(config.target_lang, json::string_field)},
      {"latency_mode", true, json::into(config.latency_mode, json::string_field)},
      {"asr_model", false, json::into(config.asr_model, json::optional_string_field)},
      {"tts_engine", false, json::into(config.tts_engine, json::optional_string_field)},
      {"tts_voice", false, json::into(config.tts_voice, json::optional_string_field)},
      {"translation_engine", false, json::into(config.translation_engine, json::optional_string_field)},
  };
  Status decoded = json::decode_record(value, "StartConfig", fields);
  if (!decoded) return std::move(decoded).error();
  return config;
}

}  // namespace zt
