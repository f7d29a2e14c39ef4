#include "core/support/json_write.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace zt::json {
namespace {

// Longest output of write_f32: "-0.00000" then nine significant digits.
constexpr std::size_t kMaxF32Chars = 17;

// The exponent form, or plain notation for exponents -6..12, from the shortest scientific digits.
char* write_f32_from_scientific(char* p, float value) {
  // Scientific form gives the shortest round-trip digits in one fixed shape: [-]d[.ddd]e(+|-)XX.
  char sci[32];
  const auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  const char* s = sci;
  if (*s == '-') {
    *p++ = '-';
    ++s;
  }
  char digits[16];
  int ndigits = 0;
  while (*s != 'e') {
    if (*s != '.') digits[ndigits++] = *s;
    ++s;
  }
  ++s;  // 'e'
  const bool negative_exp = *s == '-';
  ++s;
  int exp = 0;
  for (; s < res.ptr; ++s) exp = exp * 10 + (*s - '0');
  if (negative_exp) exp = -exp;

  if (exp >= -6 && exp <= 12) {
    if (exp < 0) {
      *p++ = '0';
      *p++ = '.';
      for (int i = -1; i > exp; --i) *p++ = '0';
      std::memcpy(p, digits, ndigits);
      return p + ndigits;
    }
    const int int_digits = exp + 1;
    if (ndigits <= int_digits) {
      std::memcpy(p, digits, ndigits);
      p += ndigits;
      for (int i = ndigits; i < int_digits; ++i) *p++ = '0';
      *p++ = '.';
      *p++ = '0';
      return p;
    }
    std::memcpy(p, digits, int_digits);
    p += int_digits;
    *p++ = '.';
    std::memcpy(p, digits + int_digits, ndigits - int_digits);
    return p + (ndigits - int_digits);
  }
  *p++ = digits[0];
  if (ndigits > 1) {
    *p++ = '.';
    std::memcpy(p, digits + 1, ndigits - 1);
    p += ndigits - 1;
  }
  *p++ = 'e';
  *p++ = negative_exp ? '-' : '+';
  return std::to_chars(p, p + 4, exp < 0 ? -exp : exp).ptr;
}

// Writes `value` at `p` (room for kMaxF32Chars) and returns the end.
char* write_f32(char* p, float value) {
  if (!std::isfinite(value)) {
    std::memcpy(p, "null", 4);
    return p + 4;
  }
  // Fast path: the shortest form is usually already plain notation in range (audio samples are).
  const auto res = std::to_chars(p, p + kMaxF32Chars, value);
  // A float's exponent always has two digits: "e-07", "e+38".
  if (res.ptr - p >= 4 && res.ptr[-4] == 'e') return write_f32_from_scientific(p, value);
  const char* s = *p == '-' ? p + 1 : p;
  const auto* dot = static_cast<const char*>(std::memchr(s, '.', static_cast<std::size_t>(res.ptr - s)));
  if (dot == nullptr) {
    // A whole number. From 2^25 on, to_chars writes its exact digits rather than the shortest ones
    // (33554448 for 33554450); below, both are the same.
    if (std::fabs(value) >= 0x1p25f) return write_f32_from_scientific(p, value);
    char* end = res.ptr;
    *end++ = '.';
    *end++ = '0';
    return end;
  }
  // "0.000000d..." and smaller have their first digit beyond 10^-6.
  if (s[0] == '0' && res.ptr - dot > 7 && std::memcmp(dot + 1, "000000", 6) == 0) {
    return write_f32_from_scientific(p, value);
  }
  return res.ptr;
}

}  // namespace

void append_string(std::string& out, std::string_view utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(utf8.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, sizeof esc);
      }
    }
  }
  out.append(utf8.data() + run, utf8.size() - run);
  out.push_back('"');
}

void append_optional_string(std::string& out, const std::optional<std::string>& value) {
  if (value) {
    append_string(out, *value);
  } else {
    out += "null";
  }
}

void append_u64(std::string& out, std::uint64_t value) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void append_f32(std::string& out, float value) {
  char buf[kMaxF32Chars];
  out.append(buf, write_f32(buf, value));
}

void append_f32_array(std::string& out, std::span<const float> values) {
  // Formatted in a small stack buffer that stays in cache, appended in large pieces.
  out.reserve(out.size() + 2 + values.size() * (kMaxF32Chars + 1));
  char buf[8192];
  char* p = buf;
  *p++ = '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (p > buf + sizeof buf - (kMaxF32Chars + 2)) {
      out.append(buf, p);
      p = buf;
    }
    if (i != 0) *p++ = ',';
    p = write_f32(p, values[i]);
  }
  *p++ = ']';
  out.append(buf, p);
}

}  // namespace zt::json
