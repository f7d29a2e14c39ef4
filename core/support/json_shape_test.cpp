#include "core/support/json_shape.hpp"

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

// What the follower tells of well-formedness is what the strict reader finds in the trimmed line.
TEST(RecordShape, IsWellFormedExactlyWhereTheStrictReaderReadsTheTrimmedText) {
  const std::string deep_ok = std::string(128, '[') + std::string(128, ']');
  const std::string too_deep = std::string(129, '[') + std::string(129, ']');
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
      // Not well formed:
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
    const bool read = static_cast<bool>(parse_strict(trim_white_space(text)));
    for (const Seen& s : follow(text)) EXPECT_EQ(s.well_formed, read) << text;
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
      // String bytes are not checked for UTF-8: the line's own check is the caller's.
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
