/*
 * Checks decode_base64 on canonical and malformed inputs by comparing either the decoded bytes as
 * text or the error's full text, and checks that each of the 256 byte values in the last place of
 * a group is accepted only when it is in the alphabet.
 */
#include "core/support/base64.hpp"

#include <gtest/gtest.h>

namespace zt {
namespace {

std::string text_of(const Result<std::vector<std::uint8_t>>& decoded) {
  if (!decoded) return "error: " + decoded.error().full_text();
  return {decoded->begin(), decoded->end()};
}

TEST(Base64, DecodesCanonicalTextOnly) {
  struct Case {
    std::string text;
    std::string want;
  };
  // The two long inputs span more than two 64-byte blocks. With 130 symbols before "-", the third
  // block fails and the byte loop stops at offset 130. With 128 symbols before "QQ==", both blocks
  // pass and the byte loop stops at the first "=".
  const std::vector<Case> cases = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"+/+/", "\xfb\xff\xbf"},
      {"QQ", "error: invalid padding"},
      {"QUJD=", "error: invalid padding"},
      {"Q===", "error: invalid padding"},
      {"QQ==QQ==", "error: invalid byte 0x51 at offset 4"},
      {"QU\nI=", "error: invalid byte 0x0a at offset 2"},
      {"QUJD-_==", "error: invalid byte 0x2d at offset 4"},
      {"QR==", "error: invalid last symbol at offset 1: its unused bits are not zero"},
      {std::string(130, 'A') + "-" + std::string(137, 'A'), "error: invalid byte 0x2d at offset 130"},
      {std::string(128, 'A') + "QQ==", std::string(96, '\0') + "A"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(decode_base64(c.text)), c.want) << c.text;
}

TEST(Base64, AcceptsNoByteOutsideTheAlphabet) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int b = 0; b < 256; ++b) {
    const std::string text = std::string("QUJ") + static_cast<char>(b);
    const bool symbol = alphabet.find(static_cast<char>(b)) != std::string::npos;
    EXPECT_EQ(decode_base64(text).ok(), symbol) << "byte " << b;
  }
  EXPECT_EQ(text_of(decode_base64("AA\xc3\xa9")), "error: invalid byte 0xc3 at offset 2");
}

}  // namespace
}  // namespace zt
