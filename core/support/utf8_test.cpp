#include "core/support/utf8.hpp"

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

}  // namespace
}  // namespace zt
