#include "core/support/utf8.hpp"

#include <string>

#include <gtest/gtest.h>

namespace zt {
namespace {

TEST(Utf8, Utf8Validation) {
  struct Case {
    const char* bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii, longer than one word", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E", true},
      {"\xF4\x8F\xBF\xBF", true},           // U+10FFFF
      {"\xFF", false},                      //
      {"\x80", false},                      // lone continuation byte
      {"\xC0\x80", false},                  // overlong NUL
      {"\xE0\x80\xAF", false},              // overlong '/'
      {"\xED\xA0\x80", false},              // surrogate
      {"\xF4\x90\x80\x80", false},          // past U+10FFFF
      {"\xE2\x82", false},                  // truncated at the end
      {"\xE2\x82x", false},                 // truncated in the middle
      {"abcdefghijklmnop\xFFqrst", false},  // behind a run of ASCII
      {"abcdefghijklmnopq\xC3\xA9", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {" \t{\"ok\":true}\r\n", "{\"ok\":true}"},
      {"\xC2\xA0x y\xE3\x80\x80", "x y"},                          // NO-BREAK SPACE, IDEOGRAPHIC SPACE
      {"\xC2\x85\x0Bx\xE2\x80\xA9\x0C", "x"},                      // NEL, VT, PARAGRAPH SEPARATOR, FF
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // ZERO WIDTH SPACE is no white space
      {"\xC3\xA9", "\xC3\xA9"},
      {" \r\n ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(Utf8, LossyReplacesEachMaximalInvalidPart) {
  EXPECT_EQ(utf8_lossy("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(utf8_lossy("a\xFF\xFE"), "a\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("x\xE2\x82"), "x\xEF\xBF\xBD");  // a truncated sequence is one part
  EXPECT_EQ(utf8_lossy("\xE2\x82x\x80"), "\xEF\xBF\xBDx\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"),
            "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate: no prefix is valid
}

TEST(Utf8, OutsideTextIsCutAtACharacterBoundaryAndMarked) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string out;
  };
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  const Case cases[] = {
      {"short", 5, "short"},
      {"", 0, ""},
      {"abcdef", 4, "abcd\u2026 (2 bytes cut)"},
      {"ab" + euro + "cd", 3, "ab\u2026 (5 bytes cut)"},  // never half a character
      {"ab" + euro + "cd", 4, "ab\u2026 (5 bytes cut)"},
      {"ab" + euro + "cd", 5, "ab" + euro + "\u2026 (2 bytes cut)"},
      {"\xF0\x9D\x84\x9Ex", 3, "\u2026 (5 bytes cut)"},
  };
  for (const auto& c : cases) EXPECT_EQ(shorten_outside_text(c.text, c.max), c.out) << c.text << " " << c.max;
  const std::string big(3 * kMaxOutsideText, 'x');
  EXPECT_EQ(shorten_outside_text(big), std::string(kMaxOutsideText, 'x') + "\u2026 (8192 bytes cut)");
  // A text that ends inside a character loses that character's bytes only.
  const std::string half = euro.substr(0, 2);
  EXPECT_EQ(utf8_prefix("a" + half, 10), "a");
  EXPECT_EQ(utf8_prefix("a" + euro, 10), "a" + euro);
}

}  // namespace
}  // namespace zt
