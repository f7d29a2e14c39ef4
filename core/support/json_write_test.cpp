#include "core/support/json_write.hpp"

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace zt::json {
namespace {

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

// Every bit pattern, written and read back, is the same float; the notation follows the printed value.
TEST(JsonWrite, F32RoundTripsRandomBitPatterns) {
  std::mt19937 rng(12345);
  std::vector<float> values;
  for (int i = 0; i < 1'000'000; ++i)
    values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(rng())));
  std::string line;
  append_f32_array(line, values);
  ASSERT_EQ(line.front(), '[');
  ASSERT_EQ(line.back(), ']');

  const char* p = line.data() + 1;
  for (const float v : values) {
    const char* end = p;
    while (*end != ',' && *end != ']') ++end;
    const std::string_view text(p, static_cast<std::size_t>(end - p));
    p = end + 1;
    if (!std::isfinite(v)) {
      ASSERT_EQ(text, "null");
      continue;
    }
    float back = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(res.ptr, text.data() + text.size()) << text;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(v)) << text;

    double printed = 0;
    std::from_chars(text.data(), text.data() + text.size(), printed);
    const double mag = std::fabs(printed);
    const bool plain = mag == 0.0 || (mag >= 1e-6 && mag < 1e13);
    const auto e = text.find('e');
    if (plain) {
      ASSERT_EQ(e, std::string_view::npos) << text;
      ASSERT_NE(text.find('.'), std::string_view::npos) << text;
      ASSERT_NE(text.back(), '.') << text;
    } else {
      ASSERT_NE(e, std::string_view::npos) << text;
      ASSERT_TRUE(text[e + 1] == '+' || text[e + 1] == '-') << text;
      ASSERT_NE(text[e + 2], '0') << text;
      // A point only when more than one digit.
      ASSERT_EQ(text.find('.') != std::string_view::npos, e > (text[0] == '-' ? 2u : 1u)) << text;
    }
  }
  EXPECT_EQ(p, line.data() + line.size());
}

TEST(JsonWrite, F32ArrayAppendsToWhatIsThere) {
  std::string out = "{\"samples\":";
  const float samples[] = {0.0f, -0.5f, std::numeric_limits<float>::quiet_NaN(), 1e-7f};
  append_f32_array(out, samples);
  EXPECT_EQ(out, "{\"samples\":[0.0,-0.5,null,1e-7]");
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
