#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Compact JSON writing for the worker request lines: exact escaping and 32-bit float format, appended to a
// growing buffer so a whole line is built before it is sent.
namespace zt::json {

// A JSON string, quotes included. Only `"`, `\` and code points below 0x20 are escaped; everything else,
// '/', DEL and non-ASCII included, is copied as is.
void append_string(std::string& out, std::string_view utf8);

// null when absent, else as append_string.
void append_optional_string(std::string& out, const std::optional<std::string>& value);

// Plain decimal.
void append_u64(std::string& out, std::uint64_t value);

// Shortest decimal that reads back as the same float: plain notation (at least one digit after the point)
// when the exponent of the first significant digit is in -6..12, else exponent form ("1e-7", "1.5e+13").
// -0.0 keeps its sign; NaN and the infinities are written as null.
void append_f32(std::string& out, float value);

// "[a,b,...]" with each element as append_f32.
void append_f32_array(std::string& out, std::span<const float> values);

}  // namespace zt::json
