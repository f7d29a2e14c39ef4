#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/support/result.hpp"

// Strict JSON reading and record decoding with the messages the rest of the system reports: the reader's
// own texts ("trailing characters at line 1 column 12") and serde-style decoding texts ("missing field `ok`",
// "invalid type: string \"5\", expected u32").
namespace zt::json {

// How deep arrays and objects may nest.
inline constexpr int kMaxDepth = 128;

enum class DuplicateKeys {
  reject,     // "duplicate field `k`"
  last_wins,  // the later value replaces the earlier one
};

// Exactly one JSON value with only JSON white space (space, tab, LF, CR) around it. Strings must be valid
// UTF-8. Integers keep their kind: non-negative ones are unsigned, negative ones signed, anything with a
// fraction or exponent (and "-0" or an integer beyond 64 bits) is a double. Nesting deeper than kMaxDepth
// levels is an error.
Result<nlohmann::json> parse_strict(std::string_view text, DuplicateKeys duplicates = DuplicateKeys::reject);

// parse_strict for a record whose unknown keys are skipped whatever they hold: only a key of `fields` given
// twice in the outermost object is "duplicate field `k`"; every other repeated key keeps its later value.
Result<nlohmann::json> parse_record(std::string_view text, std::span<const std::string_view> fields);

// What decoding messages call a found value: "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"abc\"", "sequence", "map".
std::string describe(const nlohmann::json& v);

// Field value decoders. Failures: "invalid type: {found}, expected {what}" and, for integers out of range,
// "invalid value: integer `{n}`, expected u32|u64". The optional forms take null as absent.
Result<std::string> string_field(const nlohmann::json& v);
Result<std::optional<std::string>> optional_string_field(const nlohmann::json& v);
Result<bool> bool_field(const nlohmann::json& v);
Result<std::uint32_t> u32_field(const nlohmann::json& v);
Result<std::optional<std::uint32_t>> optional_u32_field(const nlohmann::json& v);
Result<std::uint64_t> u64_field(const nlohmann::json& v);
// Any JSON number, to the nearest float (beyond the float range: an infinity).
Result<float> f32_field(const nlohmann::json& v);
Result<std::optional<float>> optional_f32_field(const nlohmann::json& v);

// One field of a record: `decode` stores the field's value into the record being built.
struct FieldSpec {
  std::string_view name;
  bool required;
  std::function<Status(const nlohmann::json&)> decode;
};

// A FieldSpec decode function that stores what `decode` (one of the field decoders above) yields into
// `target`.
template <class T, class Decode>
std::function<Status(const nlohmann::json&)> into(T& target, Decode decode) {
  return [&target, decode](const nlohmann::json& v) -> Status {
    auto decoded = decode(v);
    if (!decoded) return std::move(decoded).error();
    target = std::move(decoded).value();
    return {};
  };
}

// Decodes a record given as an object (keys in nlohmann's sorted order, so the first failing field is the
// alphabetically first; unknown keys skipped; then "missing field `{}`" for the first absent required field)
// or as an array of exactly one element per field in field order.
// The first failing field ends the decoding with its message. Absent optional fields are not decoded.
Status decode_record(const nlohmann::json& v, std::string_view struct_name,
                     std::span<const FieldSpec> fields);

}  // namespace zt::json
