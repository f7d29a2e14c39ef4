/*
 * Provides UTF-8 helpers for worker replies. is_valid_utf8 checks well-formedness, skipping runs
 * of ASCII eight bytes at a time and limiting each sequence's second byte by its lead byte.
 * trim_white_space strips white space from both ends by decoding whole code points and relies on
 * its input already being valid.
 */
#include "core/worker-client/reply_text.hpp"

#include <cstdint>

namespace zt::worker {
namespace {

// Continuation bytes have the bit pattern 10xxxxxx.
bool continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point that starts at `s[i]` of valid UTF-8, and its length.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[i + k]); };
  // The lead byte alone picks the length; nothing is validated here, so an invalid sequence
  // decodes to a wrong code point or reads past the end.
  if (b(0) < 0x80) {
    len = 1;
    return b(0);
  }
  if (b(0) < 0xE0) {
    len = 2;
    return (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  }
  if (b(0) < 0xF0) {
    len = 3;
    return (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  }
  len = 4;
  return (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) |
         (b(3) & 0x3F);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Replies are mostly ASCII: skip it eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      __builtin_memcpy(&word, p + i, 8);
      // Any byte with its high bit set leaves the fast path so the byte-by-byte check below
      // handles it.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    const std::uint8_t b0 = p[i];
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    std::size_t need;
    // lo and hi bound the second byte: E0 needs A0..BF to rule out overlong forms, ED needs 80..9F
    // to rule out surrogates, F0 needs 90..BF, and F4 needs 80..8F to stay within U+10FFFF. The
    // lead bytes C0, C1 and F5..FF are rejected.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 3;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 4;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end of the input is invalid.
    if (i + need > n || p[i + 1] < lo || p[i + 1] > hi) return false;
    for (std::size_t k = 2; k < need; ++k) {
      if (!continuation(p[i + k])) return false;
    }
    i += need;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len;
    if (!is_white_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && continuation(static_cast<std::uint8_t>(text[start]))) --start;
    std::size_t len;
    if (!is_white_space(decode_at(text, start, len))) break;
    end = start;
  }
  // Text that is all white space comes back as an empty view at begin.
  return text.substr(begin, end - begin);
}

}  // namespace zt::worker
