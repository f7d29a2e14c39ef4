/*
 * Loads, saves, decodes and prints the two service settings records through one set of templates
 * driven by a per-type `Record` trait, which names the file, the credential target, the type name
 * used in error messages and the field table. `load` starts from the defaults, replaces them with
 * the file's record when that file reads, is valid UTF-8, parses and decodes, and then puts the
 * stored key over `api_key`. `save` writes or removes the stored key first and replaces the file
 * only after that succeeds, with `api_key` blanked. `decode` and `write_json` walk the same field
 * table, so the array form, the object keys and the written order all follow it.
 */
#include "app/service_settings.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "app/credential_store.hpp"
#include "app/project_path.hpp"
#include "core/support/file.hpp"
#include "core/support/json_read.hpp"
#include "core/support/json_write.hpp"
#include "core/support/replace_file.hpp"
#include "core/support/utf8.hpp"

namespace zt {
namespace {

// Where a record lives and what its fields are called, in field order.
template <class R>
struct Record;

template <>
struct Record<LlmSettings> {
  static constexpr std::string_view file = "config/llm.json";
  static constexpr std::string_view credential = "zorvikTranslator/llm_api_key";
  static constexpr std::string_view name = "LlmSettings";
  // The order of this table sets the element order of the array form and the key order of every
  // JSON text written; `load` and `save` also use `api_key` by name, so each record needs that
  // member.
  static constexpr std::array<std::pair<std::string_view, std::string LlmSettings::*>, 4> fields{{
      {"provider", &LlmSettings::provider},
      {"base_url", &LlmSettings::base_url},
      {"model", &LlmSettings::model},
      {"api_key", &LlmSettings::api_key},
  }};
  static LlmSettings defaults() { return default_llm_settings(); }
};

template <>
struct Record<ElevenLabsSettings> {
  static constexpr std::string_view file = "config/elevenlabs.json";
  static constexpr std::string_view credential = "zorvikTranslator/elevenlabs_api_key";
  static constexpr std::string_view name = "ElevenLabsSettings";
  static constexpr std::array<std::pair<std::string_view, std::string ElevenLabsSettings::*>, 3> fields{{
      {"api_key", &ElevenLabsSettings::api_key},
      {"voice_id", &ElevenLabsSettings::voice_id},
      {"model_id", &ElevenLabsSettings::model_id},
  }};
  static ElevenLabsSettings defaults() { return default_elevenlabs_settings(); }
};

template <class R>
Result<R> decode(const nlohmann::json& value) {
  R record;
  // There is one spec per field and all are required; each writes straight into `record` through
  // its member pointer, so a successful `decode_record` leaves every field set.
  std::array<json::FieldSpec, Record<R>::fields.size()> specs;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const auto& [name, member] = Record<R>::fields[i];
    specs[i] = {name, true, json::into(record.*member, json::string_field)};
  }
  Status decoded = json::decode_record(value, Record<R>::name, specs);
  // On failure the partly filled record is dropped and only the reader's error goes back.
  if (!decoded) return std::move(decoded).error();
  return record;
}

template <class R>
constexpr auto field_names() {
  std::array<std::string_view, Record<R>::fields.size()> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = Record<R>::fields[i].first;
  return names;
}

template <class R>
std::string write_json(const R& record, bool pretty) {
  std::string out = "{";
  for (const auto& [name, member] : Record<R>::fields) {
    // Until the first pair is added, `out` holds just "{", so every pair except the first gets a
    // leading comma.
    if (out.size() > 1) out += ',';
    if (pretty) out += "\n  ";
    json::append_string(out, name);
    // For example, one pair comes out as {"a":"b"} in compact form and as "{\n  \"a\": \"b\"\n}"
    // in pretty form, with no final line feed.
    out += pretty ? ": " : ":";
    json::append_string(out, record.*member);
  }
  out += pretty ? "\n}" : "}";
  return out;
}

template <class R>
R load() {
  R record = Record<R>::defaults();
  // A missing file, invalid UTF-8, a parse failure or a decode failure each leave all of the
  // defaults in place; the file never supplies some fields without the others.
  if (const auto text = read_file(project_path(Record<R>::file)); text && is_valid_utf8(*text)) {
    static constexpr auto kFields = field_names<R>();
    if (auto parsed = json::parse_record(*text, kFields)) {
      if (auto decoded = decode<R>(*parsed)) record = std::move(decoded).value();
    }
  }
  // `stored` is a result that holds an optional key. A read error, an absent key or a key that is
  // not valid UTF-8 keeps whatever `api_key` the file or the defaults gave.
  if (auto stored = credentials::read(Record<R>::credential); stored && *stored && is_valid_utf8(**stored)) {
    record.api_key = std::move(**stored);
  }
  return record;
}

template <class R>
Status save(const R& settings) {
  Status key = settings.api_key.empty() ? credentials::remove(Record<R>::credential)
                                        : credentials::write(Record<R>::credential, settings.api_key);
  if (!key) return key;
  // The file gets a copy with the key cleared, so the key never reaches disk and the caller's
  // record stays unchanged.
  R on_disk = settings;
  on_disk.api_key.clear();
  return replace_file(project_path(Record<R>::file), write_json(on_disk, true));
}

}  // namespace

LlmSettings default_llm_settings() { return {"openai", "https://api.openai.com/v1", "gpt-4o-mini", ""}; }

ElevenLabsSettings default_elevenlabs_settings() {
  return {"", "21m00Tcm4TlvDq8ikWAM", "eleven_multilingual_v2"};
}

LlmSettings load_llm_settings() { return load<LlmSettings>(); }
ElevenLabsSettings load_elevenlabs_settings() { return load<ElevenLabsSettings>(); }

Status save_llm_settings(const LlmSettings& settings) { return save(settings); }
Status save_elevenlabs_settings(const ElevenLabsSettings& settings) { return save(settings); }

Result<LlmSettings> decode_llm_settings(const nlohmann::json& value) { return decode<LlmSettings>(value); }
Result<ElevenLabsSettings> decode_elevenlabs_settings(const nlohmann::json& value) {
  return decode<ElevenLabsSettings>(value);
}

std::string to_page_json(const LlmSettings& settings) { return write_json(settings, false); }
std::string to_page_json(const ElevenLabsSettings& settings) { return write_json(settings, false); }
std::string to_file_text(const LlmSettings& settings) { return write_json(settings, true); }
std::string to_file_text(const ElevenLabsSettings& settings) { return write_json(settings, true); }

}  // namespace zt
