#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/support/result.hpp"

// The two cloud-service settings records and the bodies of the four settings commands.
//
// Each record lives in a file under the project directory ("config/llm.json", "config/elevenlabs.json"),
// except its API key, which lives in the credential store. Loads never fail and never log; nothing is cached,
// so every load reads file and store again. For the command handler:
//   get_llm_settings          -> to_page_json(load_llm_settings())
//   save_llm_settings         -> decode_llm_settings(args["settings"]), then save_llm_settings(record); a
//                                failed save's error message is the command's error text
// and the same with elevenlabs. No field is checked or trimmed anywhere.
namespace zt {

struct LlmSettings {
  std::string provider;  // the page's preset; stored and answered only
  std::string base_url;
  std::string model;
  std::string api_key;
  bool operator==(const LlmSettings&) const = default;
};

struct ElevenLabsSettings {
  std::string api_key;
  std::string voice_id;
  std::string model_id;
  bool operator==(const ElevenLabsSettings&) const = default;
};

LlmSettings default_llm_settings();
ElevenLabsSettings default_elevenlabs_settings();

// The file's record (the defaults when it is missing, unreadable or malformed) with the stored key in place
// of its `api_key` when the store has one.
LlmSettings load_llm_settings();
ElevenLabsSettings load_elevenlabs_settings();

// Stores the key (an empty key deletes it), then writes the file with an empty `api_key`; the file is
// replaced whole or not at all, and its folder is not created. Fails with the credential store's or the
// system's error text; a failure at the key leaves the file as it was.
Status save_llm_settings(const LlmSettings& settings);
Status save_elevenlabs_settings(const ElevenLabsSettings& settings);

// A record from parsed JSON: an object (unknown keys skipped, every field a string) or an array of the
// fields in order. Fails with the JSON reader's message ("missing field `api_key`").
Result<LlmSettings> decode_llm_settings(const nlohmann::json& value);
Result<ElevenLabsSettings> decode_elevenlabs_settings(const nlohmann::json& value);

// The record as compact JSON text, keys in field order: the get commands' answer.
std::string to_page_json(const LlmSettings& settings);
std::string to_page_json(const ElevenLabsSettings& settings);

// The record as the settings file holds it: pretty-printed with two-space indent, no line feed at the end.
std::string to_file_text(const LlmSettings& settings);
std::string to_file_text(const ElevenLabsSettings& settings);

}  // namespace zt
