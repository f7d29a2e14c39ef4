#include "core/support/json_shape.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/support/json_read.hpp"
#include "core/support/utf8.hpp"

namespace zt::json {
namespace {

constexpr std::array<std::string_view, 3> kFields{"ok", "audio_b64", "error"};

struct Seen {
  bool well_formed;
  Kind kind;
  std::size_t size;
  std::vector<RecordShape::Field> fields;
};

// Fed whole, and again a byte at a time: the follower must not care where the pieces break.
std::vector<Seen> follow(std::string_view text) {
  std::vector<Seen> seen;
  for (const std::size_t piece : {text.size(), std::size_t{1}}) {
    RecordShape shape(kFields);
    for (std::size_t at = 0; at < text.size(); at += std::max<std::size_t>(piece, 1)) {
      shape.feed(text.substr(at, piece));
    }
    Seen s{shape.well_formed(), shape.kind(), shape.size(), {}};
    for (std::size_t i = 0; i < kFields.size(); ++i) s.fields.push_back(shape.field(i));
    seen.push_back(s);
  }
  return seen;
}

// The follower stands for parse_record on the line as a Kokoro reply is decoded: trimmed, and with each part
// that is no UTF-8 replaced. A field it counts twice is parse_record's "duplicate field".
TEST(RecordShape, TellsExactlyWhetherTheRecordReaderTakesTheTrimmedTextWithBadBytesReplaced) {
  const std::string deep_ok = std::string(128, '[') + std::string(128, ']');
  const std::string too_deep = std::string(129, '[') + std::string(129, ']');
  // Halfway between the largest double and the next power of two: from here up a value is too large.
  const std::string half =
      "179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207096"
      "3"
      "302864166928879109465555478519404026306574886715058206819089020007083836762738548458177115317644757302"
      "7"
      "006985557136695962284291481986083493647529271907416844436551070434271155969950809304288017790417449779"
      "2";
  const std::string below_half = half.substr(0, half.size() - 1) + "1." + std::string(1000, '9');
  const std::string zeros(200000, '0');
  const std::vector<std::string> texts = {
      R"({"ok":true,"audio_b64":"QUFB"})",
      "  {\"ok\":false}\r\n",
      "\xC2\xA0\v{\"ok\":true}\xE3\x80\x80",
      R"([true,"QUI=",null])",
      R"({"x":{"ok":true},"audio_b64":[1,{"a":[]}],"error":-0.5e+10})",
      R"("s\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")",
      "0",
      "-12.25E-3",
      "[]",
      "{}",
      " null ",
      deep_ok,
      // Bytes that are no UTF-8 inside a string count as replaced; elsewhere they are text.
      "{\"ok\":true,\"audio_b64\":\"\xFF\xFE\"}",
      "{\"ok\xC3\":true}",
      "{\"ok\":true}\xFF",
      "\xFF{}",
      // Names other than the fields may repeat, at any depth; a field given twice is refused.
      R"({"ok":false,"x":1,"x":2,"error":"e"})",
      R"({"ok":false,"x":{"ok":true,"ok":false}})",
      R"([{"error":1,"error":2},"a",null])",
      R"({"ok":true,"ok":true})",
      R"({"o\u006b":true,"ok":false})",
      R"({"error":null,"ok":true,"error":"e"})",
      // Numbers too large for a double are refused wherever they stand; too small ones read as zero.
      R"({"ok":false,"n":1e999,"error":"e"})",
      R"({"ok":false,"x":[[0,-1e400]]})",
      "1.7976931348623157e308",
      "1.7976931348623158e308",
      "-" + half,
      "{\"n\":[" + half + "]}",
      below_half,
      half + "." + std::string(999, '0') + "1",
      "17976931348623159e292",
      "1e-400",
      "-2e-324",
      "0.000e999999",
      "1e99999999999999999999999",
      "1e-99999999999999999999999",
      "18446744073709551616",
      std::string(400, '9'),
      "0." + std::string(1000, '0') + "1",
      // Past 100000 digits the reader judges too large and too small by a capped exponent.
      "0." + zeros + "1e300000",
      "1" + zeros + "e-250000",
      // Not taken:
      "",
      "   ",
      "loading model",
      R"({"ok":true} and more)",
      R"({"ok":true}{"ok":true})",
      R"({"ok":true,})",
      "[1,]",
      "[,1]",
      R"({"ok" true})",
      "{ok:true}",
      R"({"ok":true])",
      "[1}",
      R"({"ok":true)",
      R"("open)",
      "01",
      "-",
      "1.",
      "1.e5",
      "1e",
      "1e+",
      "tru",
      "nul",
      "\"\x01\"",
      R"("\ud800")",
      R"("\udc00")",
      R"("\ud800\u0041")",
      R"("\ud800x")",
      R"("\q")",
      R"("\u12g4")",
      "\xC2{}",
      "{}\xE3\x80",
      "\xEF\xBB\xBF{}",
      too_deep,
  };
  for (const std::string& text : texts) {
    const bool read = static_cast<bool>(parse_record(utf8_lossy(trim_white_space(text)), kFields));
    const std::string shown = text.substr(0, 80);
    for (const Seen& s : follow(text)) {
      const bool twice = std::any_of(s.fields.begin(), s.fields.end(),
                                     [](const RecordShape::Field& f) { return f.count > 1; });
      EXPECT_EQ(s.well_formed && !twice, read) << shown;
    }
  }
}

TEST(RecordShape, CountsTheFieldsOfTheOutermostValueAndTheirKinds) {
  using F = RecordShape::Field;
  struct Case {
    std::string text;
    Kind kind;
    std::size_t size;
    std::array<F, 3> fields;  // ok, audio_b64, error
  };
  const std::vector<Case> cases = {
      {R"({"ok":true,"audio_b64":"QUFB"})", Kind::object, 2, {F{1, Kind::boolean}, F{1, Kind::string}, F{}}},
      // Escapes in names are decoded; nested members are not the record's.
      {R"({"o\u006b":1,"x":{"ok":true,"error":"e"},"ok":null})",
       Kind::object,
       3,
       {F{2, Kind::null}, F{}, F{}}},
      {R"({"okay":true,"o":false,"error":[{}]})", Kind::object, 3, {F{}, F{}, F{1, Kind::array}}},
      {R"([false,null,{"ok":1},7])",
       Kind::array,
       4,
       {F{1, Kind::boolean}, F{1, Kind::null}, F{1, Kind::object}}},
      // String bytes are not checked for UTF-8: they count as replaced.
      {"{\"ok\":true,\"audio_b64\":\"\xFF\xFE\"}",
       Kind::object,
       2,
       {F{1, Kind::boolean}, F{1, Kind::string}, F{}}},
      {R"("text")", Kind::string, 0, {F{}, F{}, F{}}},
  };
  for (const Case& c : cases) {
    for (const Seen& s : follow(c.text)) {
      EXPECT_TRUE(s.well_formed) << c.text;
      EXPECT_EQ(s.kind, c.kind) << c.text;
      EXPECT_EQ(s.size, c.size) << c.text;
      for (std::size_t i = 0; i < kFields.size(); ++i) {
        EXPECT_EQ(s.fields[i].count, c.fields[i].count) << c.text << " " << kFields[i];
        if (c.fields[i].count > 0) {
          EXPECT_EQ(s.fields[i].kind, c.fields[i].kind) << c.text << " " << kFields[i];
        }
      }
    }
  }
}

}  // namespace
}  // namespace zt::json
