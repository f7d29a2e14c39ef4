#include "app/start_config.hpp"

#include <utility>

#include "core/support/json_read.hpp"

namespace zt {
namespace {

// A field decoder that stores its result into `target`.
template <class T, class Decode>
std::function<Status(const nlohmann::json&)> into(T& target, Decode decode) {
  return [&target, decode](const nlohmann::json& v) -> Status {
    auto decoded = decode(v);
    if (!decoded) return std::move(decoded).error();
    target = std::move(decoded).value();
    return {};
  };
}

}  // namespace

Result<StartConfig> decode_start_config(const nlohmann::json& value) {
  StartConfig config;
  const json::FieldSpec fields[] = {
      {"pid", false, into(config.pid, json::optional_u32_field)},
      {"source_lang", true, into(config.source_lang, json::string_field)},
      {"target_lang", true, into(config.target_lang, json::string_field)},
      {"latency_mode", true, into(config.latency_mode, json::string_field)},
      {"asr_model", false, into(config.asr_model, json::optional_string_field)},
      {"tts_engine", false, into(config.tts_engine, json::optional_string_field)},
      {"tts_voice", false, into(config.tts_voice, json::optional_string_field)},
      {"translation_engine", false, into(config.translation_engine, json::optional_string_field)},
  };
  Status decoded = json::decode_record(value, "StartConfig", fields);
  if (!decoded) return std::move(decoded).error();
  return config;
}

}  // namespace zt
