/*
 * Checks the JSON writers. append_f32 and append_f32_array are tested against a fixed table and
 * against a reference built from fmt's shortest float digits, and the string, optional string and
 * unsigned integer writers are tested on their own. The float rules pinned here are these: fixed
 * notation with at least one fractional digit while the first significant digit's decimal exponent
 * lies in -6..12, scientific notation with a signed exponent outside that range, and "null" for
 * every NaN and infinity. The random test also reads each written number back with from_chars and
 * demands the same bit pattern.
 */
#include "core/support/json_write.hpp"

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zt::json {
namespace {

// Wraps append_f32 so that one value, written into an empty buffer, can be compared as a whole
// string.
std::string f32(float v) {
  std::string out;
  append_f32(out, v);
  return out;
}

TEST(JsonWrite, F32Table) {
  struct Case {
    float value;
    const char* text;
  };
  // Several pairs sit on the notation switch: 1e-6 is still fixed and 9.999999e-7 is not, and 1e12
  // is fixed and 1e13 is not. 33554448 shows that digits past the shortest round-tripping ones are
  // written as zeros before ".0".
  const Case cases[] = {
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {-0.5f, "-0.5"},
      {1.0f, "1.0"},
      {0.000123f, "0.000123"},
      {48000.0f, "48000.0"},
      {1e-7f, "1e-7"},
      {-2.5e-8f, "-2.5e-8"},
      {1.5e13f, "1.5e+13"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},
      {1e-6f, "0.000001"},
      {-1.25e-6f, "-0.00000125"},
      {9.999999e-7f, "9.999999e-7"},
      {0.1f, "0.1"},
      {123.456f, "123.456"},
      {16777216.0f, "16777216.0"},
      {33554432.0f, "33554432.0"},
      {33554448.0f, "33554450.0"},
      {4294967296.0f, "4294967300.0"},
      {-3781731840.0f, "-3781731800.0"},
      {9.999999e11f, "999999900000.0"},
      {FLT_MAX, "3.4028235e+38"},
      {-FLT_MAX, "-3.4028235e+38"},
      {FLT_MIN, "1.1754944e-38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {-std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(f32(c.value), c.text) << "value " << c.value;
}

// The expected text from an independent shortest-digits algorithm (fmt's), put into this format's notation.
std::string reference_f32(float v) {
  if (!std::isfinite(v)) return "null";
  const std::string shortest = fmt::format("{}", v);
  std::string_view s = shortest;
  std::string out;
  if (s.front() == '-') {
    out += '-';
    s.remove_prefix(1);
  }
  int exp_field = 0;
  // fmt writes an exponent such as "e+13" with a sign and possibly a leading zero, and stoi reads
  // both.
  if (const auto e = s.find('e'); e != std::string_view::npos) {
    exp_field = std::stoi(std::string(s.substr(e + 1)));
    s = s.substr(0, e);
  }
  // Digits without the point; `point` digits stand before it.
  std::string digits;
  int point = -1;
  for (const char c : s) {
    if (c == '.') {
      point = static_cast<int>(digits.size());
    } else {
      digits += c;
    }
  }
  // Example: fmt gives "1.5e+13", so digits is "15". A text with no point counts all its digits as
  // before the point, and here point goes from 1 to 14 after the exponent.
  if (point < 0) point = static_cast<int>(digits.size());
  point += exp_field;
  // Leading zeros are dropped and point moves left with them, so "0.000123" becomes digits "123"
  // with point -3. An all-zero text gives 0.0, keeping a minus sign for -0.0.
  const auto first = digits.find_first_not_of('0');
  if (first == std::string::npos) return out + "0.0";
  point -= static_cast<int>(first);
  digits.erase(0, first);
  digits.erase(digits.find_last_not_of('0') + 1);
  // For "1.5e+13", exp is 13, beyond 12, so the result is "1.5e+13". For "0.000123", exp is -4,
  // which is in range, and point -3 gives "0." plus three zeros plus "123".
  const int exp = point - 1;  // of the first significant digit
  const int n = static_cast<int>(digits.size());
  if (exp < -6 || exp > 12) {
    out += digits[0];
    if (n > 1) out.append(".").append(digits, 1);
    return out + (exp < 0 ? "e-" : "e+") + std::to_string(std::abs(exp));
  }
  if (point <= 0) return out + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  // Whole numbers are padded with zeros up to the point and end in ".0": 1e12 (digits "1", point
  // 13) gives "1" and twelve zeros.
  if (n <= point) return out + digits + std::string(static_cast<std::size_t>(point - n), '0') + ".0";
  return out + digits.substr(0, static_cast<std::size_t>(point)) + "." +
         digits.substr(static_cast<std::size_t>(point));
}

// Every bit pattern is written as the shortest digits that read back as the same float.
TEST(JsonWrite, F32MatchesAShortestDigitsReferenceOnRandomBitPatterns) {
  std::mt19937 rng(12345);
  std::vector<float> values;
  // Every 32-bit pattern is possible, so subnormals, NaNs with any payload and both infinities all
  // turn up.
  for (int i = 0; i < 1'000'000; ++i)
    values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(rng())));
  std::string line;
  append_f32_array(line, values);
  ASSERT_EQ(line.front(), '[');
  ASSERT_EQ(line.back(), ']');

  // Each value's text is found by scanning to the next ',' or ']'. This works because no written
  // number and no "null" contains either character.
  const char* p = line.data() + 1;
  for (const float v : values) {
    const char* end = p;
    while (*end != ',' && *end != ']') ++end;
    const std::string_view text(p, static_cast<std::size_t>(end - p));
    p = end + 1;
    ASSERT_EQ(text, reference_f32(v)) << "bits " << std::bit_cast<std::uint32_t>(v);
    if (!std::isfinite(v)) continue;
    float back = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(res.ptr, text.data() + text.size()) << text;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(v)) << text;
  }
  // After the last value, p stands one past the closing bracket, so the line holds exactly one
  // element per value.
  EXPECT_EQ(p, line.data() + line.size());
}

TEST(JsonWrite, F32ArrayAppendsToWhatIsThere) {
  std::string out = "{\"samples\":";
  const float samples[] = {0.0f, -0.5f, std::numeric_limits<float>::quiet_NaN(), 1e-7f};
  append_f32_array(out, samples);
  EXPECT_EQ(out, "{\"samples\":[0.0,-0.5,null,1e-7]");
  // An empty span still writes "[]", appended after what was already there.
  append_f32_array(out, {});
  EXPECT_EQ(out, "{\"samples\":[0.0,-0.5,null,1e-7][]");
}

TEST(JsonWrite, StringEscapes) {
  struct Case {
    std::string_view in;
    const char* out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string_view("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b\x1b", R"("\u000b\u001b")"},
      {"a/b\x7f", "\"a/b\x7f\""},
      {"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80\""},
      {"line one\nline \"two\"\n", R"("line one\nline \"two\"\n")"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(JsonWrite, OptionalStringAndU64) {
  std::string out;
  append_optional_string(out, std::nullopt);
  out += ',';
  append_optional_string(out, std::string("en"));
  out += ',';
  append_u64(out, 0);
  out += ',';
  append_u64(out, 48000);
  out += ',';
  append_u64(out, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(out, R"(null,"en",0,48000,18446744073709551615)");
}

}  // namespace
}  // namespace zt::json
