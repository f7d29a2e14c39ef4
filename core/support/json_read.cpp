/*
 * Reads JSON strictly into nlohmann::json, then turns values into typed fields with decoding
 * messages. Reader walks the whole text by recursive descent, keeping one index; each step returns
 * false once error_ is set, and document() hands that error out. Integers stay 64-bit while they
 * fit and otherwise go through to_double, which asks NumberRange whether an out-of-range text
 * overflowed or underflowed. describe, format_double and quote render a value for the messages
 * that the field helpers and decode_record build.
 */
#include "core/support/json_read.hpp"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "core/support/json_number.hpp"
#include "core/support/utf8.hpp"

namespace zt::json {
namespace {

using nlohmann::json;

// The stems of the parse errors; fail_at appends the line and column to each.
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kExpectedColon = "expected `:`";
constexpr const char* kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr const char* kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kNumberOutOfRange = "number out of range";
constexpr const char* kInvalidCodePoint = "invalid unicode code point";
constexpr const char* kControlChar = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kKeyMustBeString = "key must be a string";
constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingCharacters = "trailing characters";
constexpr const char* kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
constexpr const char* kRecursionLimit = "recursion limit exceeded";

// Returns -1 for a byte that is not a hex digit, which hex4 reports as an invalid escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Text to double, correctly rounded and independent of the process locale. Values too small for a double
// become zero; none when the value is too large.
std::optional<double> to_double(std::string_view text) {
  double v = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars gives result_out_of_range both for overflow and for underflow, so the fallback
  // below decides which of the two it was.
  if (res.ec == std::errc()) return v;
  // Out of range either way: NumberRange tells which, as it does for a text followed a byte at a time.
  NumberRange range;
  for (const char c : text) range.feed(c);
  if (!range.in_range()) return std::nullopt;
  // Underflow keeps the sign, so "-1e-400" reads as negative zero.
  return text.front() == '-' ? -0.0 : 0.0;
}

// A recursive-descent reader over the whole text. Error positions count lines from 1 and, within a line,
// the bytes before the position, the way the messages elsewhere in the system expect them.
class Reader {
 public:
  Reader(std::string_view text, DuplicateKeys duplicates) : s_(text), dup_(duplicates) {}
  // Duplicates refused only among `record_fields` in the outermost object.
  Reader(std::string_view text, std::span<const std::string_view> record_fields)
      : s_(text), dup_(DuplicateKeys::last_wins), record_fields_(record_fields) {}

  Result<json> document() {
    json v;
    // Whenever value() returns false, it has left error_ set.
    if (!value(v, 0)) return std::move(*error_);
    skip_ws();
    // Only whitespace may follow the value; anything else is reported at the byte after the
    // current index.
    if (i_ < s_.size()) {
      fail_peek(kTrailingCharacters);
      return std::move(*error_);
    }
    return v;
  }

 private:
  bool fail_at(std::string_view code, std::size_t index) {
    const std::string_view before = s_.substr(0, index);
    const auto last_nl = before.rfind('\n');
    const std::size_t line_start = last_nl == std::string_view::npos ? 0 : last_nl + 1;
    const auto line = 1 + std::count(before.begin(), before.begin() + line_start, '\n');
    error_ = Error(fmt::format("{} at line {} column {}", code, line, index - line_start));
    return false;
  }
  // At the byte just read.
  bool fail_here(std::string_view code) { return fail_at(code, i_); }
  // At the byte about to be read.
  bool fail_peek(std::string_view code) { return fail_at(code, std::min(s_.size(), i_ + 1)); }

  bool at_end() const { return i_ >= s_.size(); }

  // `depth` 1 is the outermost object.
  bool refuses_duplicate(std::string_view key, int depth) const {
    // A reject reader refuses every repeated key at any depth. A record reader refuses only the
    // listed fields, and only in the top-level object.
    if (dup_ == DuplicateKeys::reject) return true;
    return depth == 1 && std::find(record_fields_.begin(), record_fields_.end(), key) != record_fields_.end();
  }

  void skip_ws() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      // Only these four bytes are skipped as whitespace; a form feed, for example, stops the skip.
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
      ++i_;
    }
  }

  bool value(json& out, int depth) {
    skip_ws();
    // fail_peek points one byte past i_, clamped to the text's length, so an empty text fails at
    // column 0.
    if (at_end()) return fail_peek(kEofValue);
    switch (s_[i_]) {
      case 'n':
        // The first letter picks the literal and ident checks the rest: "nul" fails with EOF,
        // while "nulx" fails with expected ident at the x.
        ++i_;
        if (!ident("ull")) return false;
        out = nullptr;
        return true;
      case 't':
        ++i_;
        if (!ident("rue")) return false;
        out = true;
        return true;
      case 'f':
        ++i_;
        if (!ident("alse")) return false;
        out = false;
        return true;
      case '-':
        // The minus is consumed here; number() moves its start back by one so that the text given
        // to to_double includes the sign.
        ++i_;
        return number(out, false);
      case '"': {
        ++i_;
        std::string text;
        if (!string(text)) return false;
        out = std::move(text);
        return true;
      }
      case '[':
        // The depth is checked before the bracket is consumed. The outermost container has depth
        // 1, so containers nest at most kMaxDepth deep.
        if (depth >= kMaxDepth) return fail_peek(kRecursionLimit);
        ++i_;
        return array(out, depth + 1);
      case '{':
        if (depth >= kMaxDepth) return fail_peek(kRecursionLimit);
        ++i_;
        return object(out, depth + 1);
      default:
        // Any other leading byte, "+" and "." included, does not start a value.
        if (is_digit(s_[i_])) return number(out, true);
        return fail_peek(kExpectedValue);
    }
  }

  bool ident(std::string_view rest) {
    for (const char expected : rest) {
      if (at_end()) return fail_here(kEofValue);
      // Both failures are reported at the byte just consumed: either the mismatching byte or the
      // end of the text.
      if (s_[i_++] != expected) return fail_here(kExpectedIdent);
    }
    return true;
  }

  // Called with the sign, if any, already consumed.
  bool number(json& out, bool positive) {
    const std::size_t start = positive ? i_ : i_ - 1;
    if (at_end()) return fail_here(kEofValue);
    const char first = s_[i_++];
    std::uint64_t significand = 0;
    bool is_float = false;
    if (first == '0') {
      // A leading zero may not be followed by another digit: "01" fails, while "0.5" and "0e1"
      // pass.
      if (!at_end() && is_digit(s_[i_])) return fail_peek(kInvalidNumber);
    } else if (first >= '1' && first <= '9') {
      significand = static_cast<std::uint64_t>(first - '0');
      constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
      for (; !at_end() && is_digit(s_[i_]); ++i_) {
        const auto digit = static_cast<std::uint64_t>(s_[i_] - '0');
        // This tests, before multiplying, whether significand*10+digit would pass 2^64-1. Once
        // is_float is set it stays set, and the remaining digits are still consumed. For
        // 18446744073709551616, the prefix 1844674407370955161 exceeds (max-6)/10 =
        // 1844674407370955160, so the value becomes a double.
        if (significand > (kMax - digit) / 10) is_float = true;  // beyond 64 bits: read it as a double
        if (!is_float) significand = significand * 10 + digit;
      }
    } else {
      return fail_here(kInvalidNumber);
    }
    if (!at_end() && s_[i_] == '.') {
      ++i_;
      const std::size_t digits = i_;
      while (!at_end() && is_digit(s_[i_])) ++i_;
      // A point needs a digit after it: "1." at the end of the text fails with EOF, and "1.x"
      // fails as an invalid number.
      if (i_ == digits) return fail_peek(at_end() ? kEofValue : kInvalidNumber);
      is_float = true;
    }
    if (!at_end() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (!at_end() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (at_end()) return fail_here(kEofValue);
      // An exponent needs at least one digit after its optional sign.
      if (!is_digit(s_[i_++])) return fail_here(kInvalidNumber);
      while (!at_end() && is_digit(s_[i_])) ++i_;
      is_float = true;
    }
    if (!is_float) {
      if (positive) {
        out = significand;
        return true;
      }
      constexpr auto kMinMagnitude = std::uint64_t{1} << 63;
      // 2^63 is allowed because its negation is the lowest int64. The unsigned subtraction wraps
      // modulo 2^64, and the cast yields -significand.
      if (significand != 0 && significand <= kMinMagnitude) {
        out = static_cast<std::int64_t>(0 - significand);
        return true;
      }
      // "-0" and integers below the signed range are doubles.
    }
    // The exact text of the number, sign included, is converted, so rounding is done by from_chars
    // rather than built from significand.
    const auto v = to_double(s_.substr(start, i_ - start));
    // Only overflow fails here, because to_double has already turned underflow into a signed zero.
    if (!v) return fail_here(kNumberOutOfRange);
    out = *v;
    return true;
  }

  // Skips string bytes eight at a time while a word holds no quotation mark, backslash or control character;
  // the byte loop after it finds the exact stop. A long text (a whole WAV in base64) is read at word speed.
  void skip_plain_words() {
    // Each word is tested for a zero byte after XOR with a repeated quote or backslash, and for a
    // byte below 0x20. The ~v term drops bytes whose high bit is set, so UTF-8 bytes never stop
    // the skip.
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    // High bit set in some byte when a byte of `v` is below `n` (n <= 128); exact as a test for any.
    auto has_below = [](std::uint64_t v, std::uint64_t n) { return (v - kOnes * n) & ~v & kHighs; };
    // The loop stops when fewer than eight bytes are left, and the byte loop in string() handles
    // the tail.
    while (s_.size() - i_ >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s_.data() + i_, 8);
      if (has_below(word ^ (kOnes * '"'), 1) | has_below(word ^ (kOnes * '\\'), 1) | has_below(word, 0x20)) {
        return;
      }
      i_ += 8;
    }
  }

  // Called after the opening quote.
  bool string(std::string& out) {
    // UTF-8 is checked run by run between escapes, so text added by escapes is not rechecked. Runs
    // end only at ASCII bytes, so a valid multibyte sequence is never split. An invalid run is
    // reported only at the closing quote.
    bool utf8_ok = true;
    for (;;) {
      const std::size_t start = i_;
      skip_plain_words();
      while (i_ < s_.size()) {
        const auto c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i_;
      }
      const std::string_view run = s_.substr(start, i_ - start);
      utf8_ok = utf8_ok && is_valid_utf8(run);
      out.append(run);
      if (at_end()) return fail_here(kEofString);
      const char c = s_[i_++];
      if (c == '"') return utf8_ok || fail_here(kInvalidCodePoint);
      // Any other stop byte is below 0x20: a control character must be escaped inside a string.
      if (c != '\\') return fail_here(kControlChar);
      if (!escape(out)) return false;
    }
  }

  bool escape(std::string& out) {
    if (at_end()) return fail_here(kEofString);
    switch (s_[i_++]) {
      case '"':
        out.push_back('"');
        return true;
      case '\\':
        out.push_back('\\');
        return true;
      case '/':
        out.push_back('/');
        return true;
      case 'b':
        out.push_back('\b');
        return true;
      case 'f':
        out.push_back('\f');
        return true;
      case 'n':
        out.push_back('\n');
        return true;
      case 'r':
        out.push_back('\r');
        return true;
      case 't':
        out.push_back('\t');
        return true;
      case 'u':
        return unicode_escape(out);
      default:
        return fail_here(kInvalidEscape);
    }
  }

  // With fewer than four bytes left, the index jumps to the end, so the EOF is reported at the end
  // of the text rather than in the middle of the escape.
  bool hex4(std::uint32_t& n) {
    if (s_.size() - i_ < 4) {
      i_ = s_.size();
      return fail_here(kEofString);
    }
    n = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = hex_value(s_[i_++]);
      if (h < 0) return fail_here(kInvalidEscape);
      n = (n << 4) | static_cast<std::uint32_t>(h);
    }
    return true;
  }

  bool unicode_escape(std::string& out) {
    std::uint32_t n = 0;
    if (!hex4(n)) return false;
    // A low surrogate cannot start a pair.
    if (n >= 0xDC00 && n <= 0xDFFF) return fail_here(kLoneSurrogate);
    if (n < 0xD800 || n > 0xDBFF) {
      append_utf8(out, n);
      return true;
    }
    for (const char expected : {'\\', 'u'}) {
      if (at_end()) return fail_here(kEofString);
      if (s_[i_++] != expected) return fail_here(kUnexpectedEndOfHexEscape);
    }
    std::uint32_t low = 0;
    if (!hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail_here(kLoneSurrogate);
    append_utf8(out, (((n - 0xD800) << 10) | (low - 0xDC00)) + 0x10000);
    return true;
  }

  bool array(json& out, int depth) {
    // out becomes an array before anything is read, so a failure leaves a partial array in it,
    // which document() discards along with the value.
    out = json::array();
    skip_ws();
    if (at_end()) return fail_peek(kEofList);
    if (s_[i_] == ']') {
      ++i_;
      return true;
    }
    auto& items = out.get_ref<json::array_t&>();
    for (;;) {
      if (!value(items.emplace_back(), depth)) return false;
      skip_ws();
      if (at_end()) return fail_peek(kEofList);
      const char c = s_[i_];
      if (c == ']') {
        ++i_;
        return true;
      }
      if (c != ',') return fail_peek(kExpectedListCommaOrEnd);
      ++i_;
      skip_ws();
      if (at_end()) return fail_peek(kEofValue);
      // A comma must be followed by a value: "[1,]" is a trailing comma, and "[1," is an EOF.
      if (s_[i_] == ']') return fail_peek(kTrailingComma);
    }
  }

  bool object(json& out, int depth) {
    out = json::object();
    skip_ws();
    if (at_end()) return fail_peek(kEofObject);
    if (s_[i_] == '}') {
      ++i_;
      return true;
    }
    // Only a string can open a member. This is checked before the loop and again after each comma,
    // so every iteration starts on a quote.
    if (s_[i_] != '"') return fail_peek(kKeyMustBeString);
    auto& members = out.get_ref<json::object_t&>();
    for (;;) {
      ++i_;  // the key's opening quote
      std::string key;
      if (!string(key)) return false;
      // On a repeated key, try_emplace returns the existing slot. If the repeat is allowed,
      // value() overwrites that slot, so the last value wins.
      auto [slot, inserted] = members.try_emplace(std::move(key));
      if (!inserted && refuses_duplicate(slot->first, depth)) {
        // This error has no line or column, unlike the other parse errors.
        error_ = Error(fmt::format("duplicate field `{}`", slot->first));
        return false;
      }
      skip_ws();
      if (at_end()) return fail_peek(kEofObject);
      if (s_[i_] != ':') return fail_peek(kExpectedColon);
      ++i_;
      if (!value(slot->second, depth)) return false;
      skip_ws();
      if (at_end()) return fail_peek(kEofObject);
      const char c = s_[i_];
      if (c == '}') {
        ++i_;
        return true;
      }
      if (c != ',') return fail_peek(kExpectedObjectCommaOrEnd);
      ++i_;
      skip_ws();
      if (at_end()) return fail_peek(kEofValue);
      if (s_[i_] == '}') return fail_peek(kTrailingComma);
      if (s_[i_] != '"') return fail_peek(kKeyMustBeString);
    }
  }

  std::string_view s_;
  DuplicateKeys dup_;
  std::span<const std::string_view> record_fields_;
  std::size_t i_ = 0;
  std::optional<Error> error_;
};

// Shortest round-trip digits of a double, in plain notation for exponents -5..15 and exponent notation
// ("1e-7", "1.5e20") beyond: the way floating-point values are quoted in decoding messages.
std::string format_double(double v) {
  if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v < 0 ? "-inf" : "inf");
  char sci[40];
  // Gives the shortest round-trip digits in scientific form, such as "1.5e+20"; the mantissa
  // digits and the exponent are then split out, dropping the point and any "+".
  const auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  std::string_view s(sci, static_cast<std::size_t>(res.ptr - sci));
  std::string out;
  if (s.front() == '-') {
    out.push_back('-');
    s.remove_prefix(1);
  }
  const auto e = s.find('e');
  std::string digits;
  for (const char c : s.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp = 0;
  const std::string_view exp_text = s.substr(e + 1);
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(),
                  exp);
  const int len = static_cast<int>(digits.size());
  const int kk = exp + 1;  // 10^(kk-1) <= |v| < 10^kk
  // Traced examples: 100 gives digits "1" with kk 3, hence "100.0"; 1234.5 gives "12345" with kk
  // 4, hence "1234.5"; 0.001 gives kk -2, hence "0.001"; 1e-7 gives kk -6, hence "1e-7"; 1.5e20
  // gives kk 21, hence "1.5e20".
  if (kk >= len && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - len), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (len > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out += fmt::format("e{}", exp);
  }
  return out;
}

// A string quoted the way decoding messages show it: control and other invisible characters escaped.
std::string quote(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        ++i;
        continue;
      case '\\':
        out += "\\\\";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '\0':
        out += "\\0";
        ++i;
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // The length is taken from the lead byte alone. A sequence that is truncated or invalid keeps
    // cp at 0 and is copied through unchanged, ch.size() bytes at a time.
    const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    const std::string_view ch = s.substr(i, len);
    std::uint32_t cp = 0;
    if (ch.size() == len && is_valid_utf8(ch)) {
      // The lead byte keeps 5, 4 or 3 payload bits, and each continuation byte adds 6 more.
      cp = static_cast<unsigned char>(ch[0]) & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(ch[k]) & 0x3F);
    }
    // C1 controls and the common invisible format characters.
    const bool invisible = (cp >= 0x80 && cp <= 0x9F) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) ||
                           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF;
    if (invisible) {
      out += fmt::format("\\u{{{:x}}}", cp);
    } else {
      out.append(ch);
    }
    i += ch.size();
  }
  out.push_back('"');
  return out;
}

// For example: invalid type: string "x", expected a boolean.
Error invalid_type(const json& v, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

// An integer within [0, max], or the decoding error naming `expected`.
Result<std::uint64_t> unsigned_in_range(const json& v, std::uint64_t max, std::string_view expected) {
  // This reader stores non-negative integers as unsigned and negative ones as signed. The signed
  // branch still accepts non-negative int64 values that were built in code.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n <= max) return n;
    return Error(fmt::format("invalid value: integer `{}`, expected {}", n, expected));
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= 0 && static_cast<std::uint64_t>(n) <= max) return static_cast<std::uint64_t>(n);
    return Error(fmt::format("invalid value: integer `{}`, expected {}", n, expected));
  }
  return invalid_type(v, expected);
}

}  // namespace

Result<nlohmann::json> parse_strict(std::string_view text, DuplicateKeys duplicates) {
  return Reader(text, duplicates).document();
}

Result<nlohmann::json> parse_record(std::string_view text, std::span<const std::string_view> fields) {
  return Reader(text, fields).document();
}

std::string describe(const nlohmann::json& v) {
  switch (v.type()) {
    case json::value_t::null:
    // A discarded value is described as null too.
    case json::value_t::discarded:
      return "null";
    case json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", format_double(v.get<double>()));
    case json::value_t::string:
      return "string " + quote(v.get_ref<const std::string&>());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
      return "byte array";
  }
  return "null";
}

Result<std::string> string_field(const nlohmann::json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}

Result<std::optional<std::string>> optional_string_field(const nlohmann::json& v) {
  // null is the only form of absence; any other non-string is an invalid type.
  if (v.is_null()) return std::optional<std::string>();
  auto s = string_field(v);
  if (!s) return std::move(s).error();
  return std::optional<std::string>(std::move(*s));
}

Result<bool> bool_field(const nlohmann::json& v) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  return v.get<bool>();
}

Result<std::uint32_t> u32_field(const nlohmann::json& v) {
  auto n = unsigned_in_range(v, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!n) return std::move(n).error();
  return static_cast<std::uint32_t>(*n);
}

Result<std::optional<std::uint32_t>> optional_u32_field(const nlohmann::json& v) {
  if (v.is_null()) return std::optional<std::uint32_t>();
  auto n = u32_field(v);
  if (!n) return std::move(n).error();
  return std::optional<std::uint32_t>(*n);
}

Result<std::uint64_t> u64_field(const nlohmann::json& v) {
  return unsigned_in_range(v, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<float> f32_field(const nlohmann::json& v) {
  // Integers convert with float rounding and never fail; only values that are not numbers fail.
  if (v.is_number_unsigned()) return static_cast<float>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<float>(v.get<std::int64_t>());
  if (!v.is_number_float()) return invalid_type(v, "f32");
  const double d = v.get<double>();
  // A finite double beyond FLT_MAX is clamped by hand, because converting an out-of-range double
  // to float is undefined. Values below the halfway point round down to FLT_MAX, and the rest,
  // infinities included, become infinity.
  if (std::fabs(d) > FLT_MAX) {
    // Rounded to nearest: at or past half a step above the largest float it is an infinity.
    constexpr double kHalfStepAboveMax = 0x1.ffffffp127;
    const float mag = std::fabs(d) >= kHalfStepAboveMax ? std::numeric_limits<float>::infinity() : FLT_MAX;
    return d < 0 ? -mag : mag;
  }
  return static_cast<float>(d);
}

Result<std::optional<float>> optional_f32_field(const nlohmann::json& v) {
  if (v.is_null()) return std::optional<float>();
  auto f = f32_field(v);
  if (!f) return std::move(f).error();
  return std::optional<float>(*f);
}

Status decode_record(const nlohmann::json& v, std::string_view struct_name,
                     std::span<const FieldSpec> fields) {
  const auto decode = [](const FieldSpec& field, const json& value) -> Status {
    // A field without a decode function is accepted but not checked.
    if (!field.decode) return {};
    return field.decode(value);
  };
  if (v.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    // In an object, unknown keys are skipped and known ones are decoded in the object's key order.
    // The first failing decode ends the loop, and missing required fields are reported only after
    // every present field has decoded.
    for (const auto& member : v.get_ref<const json::object_t&>()) {
      const std::string& key = member.first;
      const auto field =
          std::find_if(fields.begin(), fields.end(), [&](const FieldSpec& f) { return f.name == key; });
      if (field == fields.end()) continue;
      seen[static_cast<std::size_t>(field - fields.begin())] = true;
      if (auto st = decode(*field, member.second); !st) return st;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !seen[i]) return Error(fmt::format("missing field `{}`", fields[i].name));
    }
    return {};
  }
  if (v.is_array()) {
    const auto& items = v.get_ref<const json::array_t&>();
    // In an array, fields match items by position. Too few items fail at the first missing
    // position, after the earlier items have decoded; extra items fail only after every field has
    // decoded. For example, 3 items for 2 fields gives "invalid length 3, expected fewer elements
    // in array".
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= items.size()) {
        return Error(fmt::format("invalid length {}, expected struct {} with {} element{}", items.size(),
                                 struct_name, fields.size(), fields.size() == 1 ? "" : "s"));
      }
      if (auto st = decode(fields[i], items[i]); !st) return st;
    }
    if (items.size() > fields.size()) {
      return Error(fmt::format("invalid length {}, expected fewer elements in array", items.size()));
    }
    return {};
  }
  return invalid_type(v, fmt::format("struct {}", struct_name));
}

}  // namespace zt::json
