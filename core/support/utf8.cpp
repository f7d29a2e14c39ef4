/*
 * Checks, repairs, encodes, trims and cuts UTF-8 byte strings, decoding through ICU's U8_NEXT and
 * U8_PREV macros, which take int32_t indices and set a negative code point on an ill-formed
 * sequence. Validation and lossy repair decode one character at a time in windows of at most four
 * bytes, and shorten_outside_text builds on utf8_prefix to bound text from other processes.
 */
#include "core/support/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace zt {
namespace {

const std::uint8_t* bytes_of(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// The lengths here fit ICU's int32_t indices: longer texts are split by the callers' loops.
constexpr std::size_t kMaxIcuLength = 0x7fffffff;

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  const std::uint8_t* p = bytes_of(bytes);
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Most texts here are ASCII: skip it eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      // A word with any top bit set holds a non-ASCII byte; the loop then decodes from the word's
      // first byte, which may still be ASCII and is taken by the single-byte step below.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    // A code point is at most 4 bytes: decode within a bounded window so ICU's int32_t indices suffice.
    const auto window = static_cast<std::int32_t>(std::min<std::size_t>(n - i, 4));
    std::int32_t k = 0;
    UChar32 c = 0;
    U8_NEXT(p + i, k, window, c);
    if (c < 0) return false;
    i += static_cast<std::size_t>(k);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::uint8_t* p = bytes_of(bytes);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto window = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size() - i, 4));
    std::int32_t k = 0;
    UChar32 c = 0;
    U8_NEXT(p + i, k, window, c);
    // U8_NEXT moves k past at least one byte even when c is negative, so the loop always advances:
    // "x\xE2\x82" ends in one U+FFFD, while "\xED\xA0\x80" yields three.
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.data() + i, static_cast<std::size_t>(k));
    }
    i += static_cast<std::size_t>(k);
  }
  return out;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  // The range picks the length: U+00E9 is below 0x800, so it becomes 0xC0|(0xE9>>6)=0xC3 then
  // 0x80|(0xE9&0x3F)=0xA9.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string_view trim_white_space(std::string_view text) {
  if (text.size() > kMaxIcuLength) return text;
  const std::uint8_t* p = bytes_of(text);
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(p, next, length, c);
    // An ill-formed byte stops the scan like any non-space character, so invalid bytes at the
    // edges stay in the result.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c = 0;
    // U8_PREV uses begin as its lower bound, so the backward scan never re-enters bytes the
    // forward scan removed.
    U8_PREV(p, begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  const std::size_t n = std::min(text.size(), max_bytes);
  if (n == 0) return text.substr(0, 0);
  auto is_continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  // The last character's first byte: at most three continuation bytes back.
  std::size_t first = n - 1;
  while (first > 0 && n - 1 - first < 3 && is_continuation(text[first])) --first;
  const auto lead = static_cast<unsigned char>(text[first]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // A last character whose lead byte announces more bytes than remain is dropped whole: for
  // "ab€cd" and 4 bytes, first backs up to 2, 0xE2 announces 3, 2+3 exceeds 4, so "ab" is kept;
  // with 5 bytes all five stay.
  return text.substr(0, first + length > n ? first : n);
}

std::string shorten_outside_text(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  const std::string_view kept = utf8_prefix(text, max_bytes);
  return fmt::format("{}\u2026 ({} bytes cut)", kept, text.size() - kept.size());
}

}  // namespace zt
