/*
 * Checks the strict JSON reader and record decoder against exact message texts and decoded values.
 * parse_error and message_of each turn a Result into one string, so tables of input and expected
 * message can be checked in loops. parse wraps parse_strict for inputs meant to be valid.
 * decode_settings builds FieldSpecs that point into a Settings value and passes them to
 * decode_record, so the record cases check both the first failure's message and which fields were
 * written.
 */
#include "core/support/json_read.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace zt::json {
namespace {

using nlohmann::json;

// On success it returns "parsed: " plus the compact dump, so an input that parses when it should
// fail still gives a string to compare instead of a call to error() on a good Result.
std::string parse_error(std::string_view text) {
  auto r = parse_strict(text);
  if (r) return "parsed: " + r->dump();
  return r.error().message();
}

TEST(JsonParseStrict, ErrorsCarryTheReadersMessageAndPosition) {
  struct Case {
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {R"({"ok":true}x)", "trailing characters at line 1 column 12"},
      {R"({"ok":true} {"ok":false})", "trailing characters at line 1 column 13"},
      {"{\"a\":1}\n\n  x", "trailing characters at line 3 column 3"},
      {R"({"ok":true,"ok":false})", "duplicate field `ok`"},
      {R"({"a":{"b":1,"b":2}})", "duplicate field `b`"},
      {"x", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {R"({"ok":tru})", "expected ident at line 1 column 10"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1" + std::string(400, '0'), "number out of range at line 1 column 402"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12g4")", "invalid escape at line 1 column 6"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
  };
  // Printing the input on failure shows which row broke, since several rows share one message.
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.message) << "input: " << c.text;
}

TEST(JsonParseStrict, ReadsValuesWithTheirNumberKinds) {
  auto r = parse_strict(
      " \t\r\n[0, 5, -5, -0, 1.5, 1e2, 18446744073709551615, 18446744073709551616, -9223372036854775808, "
      "-9223372036854775809, -1e-400, null, true, \"\\u00e9\\ud83d\\ude00\\n\\/\\\"\", {}]\n ");
  ASSERT_TRUE(r) << r.error().message();
  const json& v = *r;
  ASSERT_EQ(v.size(), 15u);
  EXPECT_TRUE(v[0].is_number_unsigned());
  EXPECT_EQ(v[1].get<std::uint64_t>(), 5u);
  EXPECT_TRUE(v[2].is_number_integer() && !v[2].is_number_unsigned());
  EXPECT_EQ(v[2].get<std::int64_t>(), -5);
  // "-0" is read as a double, not an integer, so its sign survives and signbit can see it.
  EXPECT_TRUE(v[3].is_number_float());
  EXPECT_TRUE(std::signbit(v[3].get<double>()));
  EXPECT_EQ(v[4].get<double>(), 1.5);
  EXPECT_TRUE(v[5].is_number_float());
  EXPECT_EQ(v[6].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  // 18446744073709551616 is one past the unsigned maximum at index 6, so it falls back to a
  // double; index 9 does the same one below the signed minimum.
  EXPECT_TRUE(v[7].is_number_float());
  EXPECT_EQ(v[8].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(v[9].is_number_float());
  // -1e-400 underflows to negative zero instead of failing, unlike 1e400, which is "number out of
  // range".
  EXPECT_EQ(v[10].get<double>(), 0.0);
  EXPECT_TRUE(std::signbit(v[10].get<double>()));
  EXPECT_TRUE(v[11].is_null());
  EXPECT_EQ(v[12], true);
  EXPECT_EQ(v[13], "\xc3\xa9\xf0\x9f\x98\x80\n/\"");
  EXPECT_TRUE(v[14].is_object());
}

TEST(JsonParseStrict, LongStringsStopAtEveryByteThatEndsARun) {
  // Each stop at every offset within and across the words a long string is read by.
  for (std::size_t k = 0; k < 20; ++k) {
    // With k from 0 to 19 and 11 trailing bytes, each special byte falls at every offset the
    // existing comment means.
    const std::string before(k, 'a'), after(11, 'b');
    EXPECT_EQ(parse_error("\"" + before + "\\n" + after + "\""),
              "parsed: " + json(before + "\n" + after).dump());
    EXPECT_EQ(parse_error("\"" + before + "\xc3\xa9" + after + "\""),
              "parsed: " + json(before + "\xc3\xa9" + after).dump());
    // Opening quote at column 1 and k letters, so the control byte sits at column k + 2; for k = 3
    // the message says column 5.
    EXPECT_EQ(parse_error("\"" + before + "\x1f" + after + "\""),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                  std::to_string(k + 2));
    // The closing quote is at k + 2, so the first trailing 'b' is at column k + 3.
    EXPECT_EQ(parse_error("\"" + before + "\"" + after),
              "trailing characters at line 1 column " + std::to_string(k + 3));
    // The invalid byte is reported at column 1 + k + 1 + 11 + 1 = k + 14, the closing quote, not
    // at the byte's own position.
    EXPECT_EQ(parse_error("\"" + before + "\xff" + after + "\""),
              "invalid unicode code point at line 1 column " + std::to_string(k + 14));
  }
}

// last_wins holds at every level: both the top-level repeated key and the one nested under "a"
// keep their later values.
TEST(JsonParseStrict, DuplicateKeysMayLetTheLaterWin) {
  auto r = parse_strict(R"({"GPT":"first","GPT":"second","a":{"x":1,"x":2}})", DuplicateKeys::last_wins);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["GPT"], "second");
  EXPECT_EQ((*r)["a"]["x"], 2);
}

// A null expected message means the text must parse. Only a repeated key from kFields in the
// outermost object fails. A repeated "model" inside the array under "x" is allowed, and so is a
// top-level array, which has no keys of its own. The depth limit still applies to parse_record.
TEST(JsonParseRecord, RefusesOnlyARepeatedFieldOfTheRecord) {
  constexpr std::string_view kFields[] = {"model", "api_key"};
  const std::pair<std::string, const char*> cases[] = {
      {R"({"model":"m","api_key":"","model":"n"})", "duplicate field `model`"},
      {R"({"model":"m","api_key":"","x":{"a":1,"a":2}})", nullptr},
      {R"({"model":"m","api_key":"","x":1,"x":2})", nullptr},
      {R"({"model":"m","api_key":"","x":[{"model":1,"model":2}]})", nullptr},
      {R"(["m",{"a":1,"a":2}])", nullptr},
      {std::string(129, '[') + std::string(129, ']'), "recursion limit exceeded at line 1 column 129"},
  };
  for (const auto& [text, error] : cases) {
    auto r = parse_record(text, kFields);
    if (error == nullptr) {
      EXPECT_TRUE(r) << text << ": " << r.error().message();
      continue;
    }
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), error);
  }
  // A repeated unknown key inside a nested object keeps its later value rather than its first.
  auto later = parse_record(R"({"x":{"a":1,"a":2}})", kFields);
  ASSERT_TRUE(later);
  EXPECT_EQ((*later)["x"]["a"], 2);
  // The strict reading is unchanged.
  EXPECT_EQ(parse_error(R"({"model":"m","x":{"a":1,"a":2}})"), "duplicate field `a`");
}

// 128 brackets deep parses, and the 129th opening bracket, at column 129, fails.
TEST(JsonParseStrict, NestingIsLimitedTo128Levels) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_strict(nested(128)));
  EXPECT_EQ(parse_error(nested(129)), "recursion limit exceeded at line 1 column 129");
  // 100000 unclosed brackets fail at the same column 129, so reading stops at the depth limit
  // before reaching end of input.
  EXPECT_EQ(parse_error(std::string(100000, '[')), "recursion limit exceeded at line 1 column 129");
}

TEST(JsonDescribe, NamesFoundValues) {
  auto v = parse_strict(
      R"([null, true, false, 5, -5, 1.5, 2.0, -0, 1e-7, 1e20, 1e15, 0.0001, 123456.789, "abc", "a\"b\n\u0001", [], {}])");
  ASSERT_TRUE(v);
  const std::vector<std::string> expected = {
      "null",
      "boolean `true`",
      "boolean `false`",
      "integer `5`",
      "integer `-5`",
      "floating point `1.5`",
      "floating point `2.0`",
      "floating point `-0.0`",
      "floating point `1e-7`",
      "floating point `1e20`",
      "floating point `1000000000000000.0`",
      "floating point `0.0001`",
      "floating point `123456.789`",
      "string \"abc\"",
      R"(string "a\"b\n\u{1}")",
      "sequence",
      "map",
  };
  ASSERT_EQ(v->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(describe((*v)[i]), expected[i]);
}

// Invalid input adds a test failure but still returns a null json, so the caller keeps going and
// decode_record reports null as the wrong type.
json parse(std::string_view text) {
  auto r = parse_strict(text);
  EXPECT_TRUE(r) << text;
  return r ? *r : json();
}

// On success it gives "ok", so an expected error that never happens prints a readable difference.
template <class T>
std::string message_of(const Result<T>& r) {
  return r ? "ok" : r.error().message();
}

// Integers of the wrong range give "invalid value"; any other kind gives "invalid type". So -0,
// which parses as a float, is a type error for u32. 4294967296 is one past the u32 maximum, and
// f32 rounds 1e300 to infinity instead of failing.
TEST(JsonFields, DecodeOrReportWhatWasFound) {
  EXPECT_EQ(*string_field(parse(R"("x")")), "x");
  EXPECT_EQ(message_of(string_field(parse("5"))), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(message_of(string_field(parse("null"))), "invalid type: null, expected a string");
  EXPECT_EQ(*optional_string_field(parse("null")), std::nullopt);
  EXPECT_EQ(*optional_string_field(parse(R"("")")), std::optional<std::string>(""));
  EXPECT_EQ(message_of(optional_string_field(parse("[]"))), "invalid type: sequence, expected a string");

  EXPECT_EQ(*bool_field(parse("false")), false);
  EXPECT_EQ(message_of(bool_field(parse(R"("yes")"))), "invalid type: string \"yes\", expected a boolean");

  EXPECT_EQ(*u32_field(parse("0")), 0u);
  EXPECT_EQ(*u32_field(parse("4294967295")), 4294967295u);
  EXPECT_EQ(message_of(u32_field(parse("4294967296"))), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(message_of(u32_field(parse("-1"))), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(message_of(u32_field(parse(R"("1234")"))), "invalid type: string \"1234\", expected u32");
  EXPECT_EQ(message_of(u32_field(parse("1.0"))), "invalid type: floating point `1.0`, expected u32");
  EXPECT_EQ(message_of(u32_field(parse("-0"))), "invalid type: floating point `-0.0`, expected u32");
  EXPECT_EQ(*optional_u32_field(parse("null")), std::nullopt);
  EXPECT_EQ(*optional_u32_field(parse("7")), std::optional<std::uint32_t>(7));
  EXPECT_EQ(message_of(optional_u32_field(parse("{}"))), "invalid type: map, expected u32");

  EXPECT_EQ(*u64_field(parse("18446744073709551615")), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(message_of(u64_field(parse("-3"))), "invalid value: integer `-3`, expected u64");
  EXPECT_EQ(message_of(u64_field(parse("true"))), "invalid type: boolean `true`, expected u64");

  EXPECT_EQ(*f32_field(parse("1")), 1.0f);
  EXPECT_EQ(*f32_field(parse("-5")), -5.0f);
  EXPECT_EQ(*f32_field(parse("0.1")), 0.1f);
  EXPECT_EQ(*f32_field(parse("3.4028235e38")), std::numeric_limits<float>::max());
  EXPECT_EQ(*f32_field(parse("1e300")), std::numeric_limits<float>::infinity());
  EXPECT_EQ(*f32_field(parse("-1e300")), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(message_of(f32_field(parse(R"("0.5")"))), "invalid type: string \"0.5\", expected f32");
  EXPECT_EQ(*optional_f32_field(parse("null")), std::nullopt);
  EXPECT_EQ(*optional_f32_field(parse("0.25")), std::optional<float>(0.25f));
}

// A record shaped like the run settings: one optional u32 first, three required strings, four optional ones.
struct Settings {
  // The non-empty defaults (99 and "unset") show whether decode_record wrote a field or left it
  // alone.
  std::optional<std::uint32_t> pid = 99;
  std::string source_lang, target_lang, latency_mode;
  std::optional<std::string> asr_model = "unset", tts_engine = "unset", tts_voice = "unset",
                             translation_engine = "unset";
};

// The lambda captures slot by reference, so the FieldSpec must not outlive slot; in
// decode_settings, s outlives the fields array. The FieldSpec behaves like the header's into().
template <class T, class F>
FieldSpec field(std::string_view name, bool required, T& slot, F decoder) {
  return {name, required, [&slot, decoder](const json& v) -> Status {
            auto r = decoder(v);
            if (!r) return std::move(r).error();
            slot = std::move(*r);
            return {};
          }};
}

Status decode_settings(std::string_view text, Settings& s) {
  // The order of this array is the array form's order: element 0 is pid, elements 1 to 3 are the
  // required strings.
  const FieldSpec fields[] = {
      field("pid", false, s.pid, optional_u32_field),
      field("source_lang", true, s.source_lang, string_field),
      field("target_lang", true, s.target_lang, string_field),
      field("latency_mode", true, s.latency_mode, string_field),
      field("asr_model", false, s.asr_model, optional_string_field),
      field("tts_engine", false, s.tts_engine, optional_string_field),
      field("tts_voice", false, s.tts_voice, optional_string_field),
      field("translation_engine", false, s.translation_engine, optional_string_field),
  };
  // "StartConfig" is the name used in the length and type messages. Text that fails to parse
  // reaches here as null and yields "invalid type: null, expected struct StartConfig".
  return decode_record(parse(text), "StartConfig", fields);
}

// pid 0 is stored as a present 0, and an explicit null tts_engine becomes nullopt. "extra" and
// "zz" are skipped whatever they hold.
TEST(JsonDecodeRecord, ObjectInAnyOrderSkippingUnknownKeys) {
  Settings s;
  const auto st = decode_settings(
      R"({"latency_mode":"balanced","extra":{"deep":[1,{"x":null}]},"target_lang":"de","asr_model":"",
          "tts_engine":null,"source_lang":"en","pid":0,"zz":-1.5})",
      s);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(s.pid, std::optional<std::uint32_t>(0));
  EXPECT_EQ(s.source_lang, "en");
  EXPECT_EQ(s.target_lang, "de");
  EXPECT_EQ(s.latency_mode, "balanced");
  EXPECT_EQ(s.asr_model, std::optional<std::string>(""));
  EXPECT_EQ(s.tts_engine, std::nullopt);
  // Absent optional fields are not touched.
  EXPECT_EQ(s.tts_voice, std::optional<std::string>("unset"));
  EXPECT_EQ(s.translation_engine, std::optional<std::string>("unset"));
}

TEST(JsonDecodeRecord, ReportsTheFirstFailure) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Field errors come before missing-field checks, so {"pid":-1} reports pid, not the absent
  // source_lang. For arrays, fewer than 8 elements names the expected count, while 9 says "fewer
  // elements". The 9-element row with a bad element 2 shows that elements are decoded in order
  // before the extra one is counted.
  const Case cases[] = {
      {R"({"target_lang":"de"})", "missing field `source_lang`"},
      {R"({"source_lang":"en","target_lang":"de"})", "missing field `latency_mode`"},
      // Keys are visited in the document's (sorted) order, so source_lang fails before target_lang.
      {R"({"target_lang":5,"source_lang":6})", "invalid type: integer `6`, expected a string"},
      {R"({"pid":"1234","source_lang":"en"})", "invalid type: string \"1234\", expected u32"},
      {R"({"pid":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"pid":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"source_lang":null,"target_lang":"de","latency_mode":"x"})",
       "invalid type: null, expected a string"},
      {R"([null])", "invalid length 1, expected struct StartConfig with 8 elements"},
      {R"([null,"en","de","balanced",null,null,null])",
       "invalid length 7, expected struct StartConfig with 8 elements"},
      {R"([null,"en","de","balanced",null,null,null,null,1])",
       "invalid length 9, expected fewer elements in array"},
      {R"([null,"en",3,"balanced",null,null,null,null,1])", "invalid type: integer `3`, expected a string"},
      {R"([])", "invalid length 0, expected struct StartConfig with 8 elements"},
      {R"("config")", "invalid type: string \"config\", expected struct StartConfig"},
      {"null", "invalid type: null, expected struct StartConfig"},
      {"12", "invalid type: integer `12`, expected struct StartConfig"},
  };
  for (const auto& c : cases) {
    Settings s;
    const auto st = decode_settings(c.text, s);
    // Each case gets a fresh Settings, so fields written by one case don't hide a missing write in
    // the next.
    EXPECT_EQ(st ? "ok" : st.error().message(), c.message) << "input: " << c.text;
  }
}

TEST(JsonDecodeRecord, ArrayFormInFieldOrder) {
  Settings s;
  // The array's nulls become nullopt for the optional fields, replacing the "unset" defaults,
  // unlike absent keys in the object form.
  const auto st = decode_settings(R"([1234,"en","de","ultra-low",null,"piper","v",null])", s);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(s.pid, std::optional<std::uint32_t>(1234));
  EXPECT_EQ(s.source_lang, "en");
  EXPECT_EQ(s.target_lang, "de");
  EXPECT_EQ(s.latency_mode, "ultra-low");
  EXPECT_EQ(s.asr_model, std::nullopt);
  EXPECT_EQ(s.tts_engine, std::optional<std::string>("piper"));
  EXPECT_EQ(s.tts_voice, std::optional<std::string>("v"));
  EXPECT_EQ(s.translation_engine, std::nullopt);
}

// With one field the message says "1 element" in the singular, where eight fields give "8
// elements".
TEST(JsonDecodeRecord, SingleFieldRecordSaysElement) {
  bool ok = false;
  const FieldSpec fields[] = {field("ok", true, ok, bool_field)};
  const auto st = decode_record(parse("[]"), "Reply", fields);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "invalid length 0, expected struct Reply with 1 element");
}

}  // namespace
}  // namespace zt::json
