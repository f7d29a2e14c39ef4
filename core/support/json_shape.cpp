/*
 * Follows a JSON text byte by byte, keeping only the names of the outermost object, and records
 * its outermost kind, its member or element count and how often each field appears. feed hands
 * each byte to step. step lets an open token (string, literal or number) take the byte first, then
 * dispatches on expect_ for structure. begin_value records kinds and counts, then opens a token or
 * pushes a bracket onto open_. string_byte decodes escapes and surrogate pairs into the name being
 * gathered. Any error sets expect_ to failed, after which every byte is ignored.
 */
#include "core/support/json_shape.hpp"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/support/json_read.hpp"
#include "core/support/utf8.hpp"

namespace zt::json {
namespace {

// Each state names the last part read: kSign after '-', kZero after a leading 0, kPoint after '.',
// kExponent after 'e' and kExponentSign after its sign.
enum NumberState : std::uint8_t {
  kSign,
  kZero,
  kInt,
  kPoint,
  kFraction,
  kExponent,
  kExponentSign,
  kExponentDigits
};

// A number may stop only after a digit, so "1." (kPoint), "1e" and "1e+" are refused.
bool number_may_end(std::uint8_t state) {
  return state == kZero || state == kInt || state == kFraction || state == kExponentDigits;
}

// JSON's own white space, used inside the value; around it outer_white_space takes the wider
// Unicode set.
bool is_json_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A byte of a string that needs no look: neither its end, an escape nor a control character.
bool is_plain(char c) { return c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20; }

}  // namespace

// member_ starts at fields.size(), which names no field; longest_ bounds how much of a name is
// gathered.
RecordShape::RecordShape(std::span<const std::string_view> fields)
    : fields_(fields), found_(fields.size()), member_(fields.size()) {
  for (const std::string_view f : fields) longest_ = std::max(longest_, f.size());
}

void RecordShape::feed(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (expect_ == Expect::failed) return;
    // The scan runs only in a string with no escape or surrogate pending and no name to keep; a
    // field name must pass through step byte by byte.
    if (token_ == Token::string && !is_name_ && !escape_ && hex_left_ == 0 && high_ == 0) {
      // The bulk of a long text, read at the speed of a scan.
      while (i < bytes.size() && is_plain(bytes[i])) ++i;
      // The string runs past this piece; the next feed resumes in the same state.
      if (i == bytes.size()) return;
    }
    step(bytes[i]);
  }
}

bool RecordShape::well_formed() const {
  // A multi-byte character still being gathered at the end counts as not white space.
  if (expect_ == Expect::failed || !outer_char_.empty()) return false;
  // A top-level number like "0" has no byte after it to close it, so its end is checked here
  // instead of in value_done.
  if (token_ == Token::number) {
    return open_.empty() && number_may_end(number_state_) && number_range_.in_range();
  }
  return token_ == Token::none && expect_ == Expect::trailing;
}

void RecordShape::step(char c) {
  switch (token_) {
    case Token::string:
      string_byte(static_cast<unsigned char>(c));
      return;
    case Token::literal:
      // literal_rest_ holds the letters still due, e.g. "rue" after 't'.
      if (c != literal_rest_.front()) return fail();
      literal_rest_.remove_prefix(1);
      if (literal_rest_.empty()) {
        token_ = Token::none;
        value_done();
      }
      return;
    case Token::number:
      // The byte ends the number and then falls through as structure: in "[1]" the ']' finishes
      // the number and closes the array.
      if (number_byte(c)) return;
      if (!number_may_end(number_state_) || !number_range_.in_range()) return fail();
      token_ = Token::none;
      value_done();
      break;  // `c` comes after the number
    case Token::none:
      break;
  }

  const bool white = is_json_white_space(c);
  switch (expect_) {
    case Expect::leading:
      if (outer_white_space(static_cast<unsigned char>(c))) return;
      return begin_value(c);
    case Expect::trailing:
      if (!outer_white_space(static_cast<unsigned char>(c))) fail();
      return;
    case Expect::value:
      if (!white) begin_value(c);
      return;
    case Expect::first_item:
      if (white) return;
      // "[]" closes at once; ']' after a ',' is refused by begin_value.
      if (c != ']') return begin_value(c);
      open_.pop_back();
      return value_done();
    case Expect::first_name:
    case Expect::name:
      if (white) return;
      // '}' is taken only straight after '{', so a trailing comma as in {"ok":true,} fails.
      if (c == '}' && expect_ == Expect::first_name) {
        open_.pop_back();
        return value_done();
      }
      if (c != '"') return fail();
      token_ = Token::string;
      in_name_ = true;
      // Only names at depth 1 are matched against the fields; nested ones like {"x":{"ok":1}} are
      // skipped.
      is_name_ = open_.size() == 1;
      name_.clear();
      name_too_long_ = false;
      // The name's bytes go to string_byte first; the colon is looked for only once token_ is back
      // to none.
      expect_ = Expect::colon;  // once the name has ended
      return;
    case Expect::colon:
      if (white) return;
      if (c != ':') return fail();
      expect_ = Expect::value;
      return;
    case Expect::after:
      if (white) return;
      if (c == ',') {
        expect_ = open_.back() == '{' ? Expect::name : Expect::value;
        return;
      }
      if (c != (open_.back() == '{' ? '}' : ']')) return fail();
      open_.pop_back();
      return value_done();
    case Expect::failed:
      return;
  }
}

// Unicode White_Space, as the line's trimming takes it; a character of several bytes is gathered first.
bool RecordShape::outer_white_space(unsigned char c) {
  // ASCII white space is space and 0x09..0x0D; bytes from 0x80 are gathered, the length taken from
  // the lead byte.
  if (outer_char_.empty() && c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  outer_char_.push_back(static_cast<char>(c));
  const auto lead = static_cast<unsigned char>(outer_char_[0]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  // true while the character is incomplete, so no value begins; e.g. "\xC2\xA0" needs both bytes
  // before it decodes to U+00A0.
  if (outer_char_.size() < length) return true;
  const auto* p = reinterpret_cast<const std::uint8_t*>(outer_char_.data());
  std::int32_t i = 0;
  UChar32 cp = 0;
  U8_NEXT(p, i, static_cast<std::int32_t>(outer_char_.size()), cp);
  // The decode must take every gathered byte, so "\xC2{" (lead byte then '{') fails.
  const bool white = cp >= 0 && static_cast<std::size_t>(i) == outer_char_.size() && u_isUWhiteSpace(cp);
  outer_char_.clear();
  // Returns true even here so the caller does not begin a value; fail has already been set.
  if (!white) fail();
  return true;
}

void RecordShape::begin_value(char c) {
  Kind kind = Kind::null;
  if (c == '"') {
    kind = Kind::string;
  } else if (c == 't' || c == 'f') {
    kind = Kind::boolean;
  } else if (c == 'n') {
    kind = Kind::null;
  } else if (c == '-' || is_digit(c)) {
    kind = Kind::number;
  } else if (c == '[') {
    kind = Kind::array;
  } else if (c == '{') {
    kind = Kind::object;
  } else {
    return fail();
  }

  // Depth 0 sets the outermost kind; depth 1 counts the member or element and credits the field by
  // position in an array or by name in an object, e.g. [true,"QUI=",null] gives ok, audio_b64 and
  // error in order.
  if (open_.empty()) {
    kind_ = kind;
  } else if (open_.size() == 1) {
    const std::size_t field = open_[0] == '[' ? size_ : member_;
    ++size_;
    if (field < found_.size()) {
      ++found_[field].count;
      found_[field].kind = kind;
    }
  }

  switch (kind) {
    case Kind::string:
      token_ = Token::string;
      is_name_ = false;
      return;
    case Kind::boolean:
      token_ = Token::literal;
      literal_rest_ = c == 't' ? "rue" : "alse";
      return;
    case Kind::null:
      token_ = Token::literal;
      literal_rest_ = "ull";
      return;
    case Kind::number:
      token_ = Token::number;
      // The first byte decides the start: '-' still needs a digit, '0' allows no more integer
      // digits.
      number_state_ = c == '-' ? kSign : c == '0' ? kZero : kInt;
      number_range_ = NumberRange();
      number_range_.feed(c);
      return;
    case Kind::array:
    case Kind::object:
      // The depth is checked before the push, so at most kMaxDepth brackets are ever open.
      if (open_.size() >= static_cast<std::size_t>(kMaxDepth)) return fail();  // as parse_strict
      open_.push_back(c);
      expect_ = kind == Kind::array ? Expect::first_item : Expect::first_name;
      return;
  }
}

void RecordShape::value_done() { expect_ = open_.empty() ? Expect::trailing : Expect::after; }

// Whether `c` belongs to the number; it ends at the first byte that does not.
bool RecordShape::number_byte(char c) {
  const bool digit = is_digit(c);
  const bool exponent = c == 'e' || c == 'E';
  std::uint8_t next = number_state_;
  bool bad = false;
  switch (number_state_) {
    case kSign:
      next = c == '0' ? kZero : kInt;
      bad = !digit;
      break;
    case kZero:
    case kInt:
      if (digit) {
        // "01" is refused: no digit may follow a leading zero.
        bad = number_state_ == kZero;  // no leading zeros
      } else if (c == '.') {
        next = kPoint;
      } else if (exponent) {
        next = kExponent;
      } else {
        return false;
      }
      break;
    case kPoint:
      next = kFraction;
      bad = !digit;
      break;
    case kFraction:
      if (exponent) {
        next = kExponent;
      } else if (!digit) {
        return false;
      }
      break;
    case kExponent:
    case kExponentSign:
      // A sign is allowed only right after 'e'.
      if (number_state_ == kExponent && (c == '+' || c == '-')) {
        next = kExponentSign;
      } else {
        next = kExponentDigits;
        bad = !digit;
      }
      break;
    default:  // kExponentDigits
      if (!digit) return false;
      break;
  }
  // The byte is still taken after fail; feed stops at the next one.
  if (bad) fail();
  number_state_ = next;
  number_range_.feed(c);
  return true;
}

void RecordShape::string_byte(unsigned char c) {
  if (hex_left_ > 0) {
    const int h = hex_value(static_cast<char>(c));
    if (h < 0) return fail();
    hex_ = (hex_ << 4) | static_cast<std::uint32_t>(h);
    if (--hex_left_ == 0) code_point_escaped();
    return;
  }
  if (escape_) {
    escape_ = false;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        return name_byte(static_cast<char>(c));
      case 'b':
        return name_byte('\b');
      case 'f':
        return name_byte('\f');
      case 'n':
        return name_byte('\n');
      case 'r':
        return name_byte('\r');
      case 't':
        return name_byte('\t');
      case 'u':
        hex_left_ = 4;
        hex_ = 0;
        return;
      default:
        return fail();
    }
  }
  if (high_ != 0) {
    // A leading surrogate takes a "\u" escape of its trailing one right after it.
    if (c != (low_prefix_ == 0 ? '\\' : 'u')) return fail();
    if (++low_prefix_ == 2) {
      hex_left_ = 4;
      hex_ = 0;
    }
    return;
  }
  if (c == '"') {
    token_ = Token::none;
    // A value string ends the value; a name leaves expect_ at colon.
    if (!in_name_) return value_done();
    in_name_ = false;
    if (is_name_) {
      const auto named = std::find(fields_.begin(), fields_.end(), std::string_view(name_));
      // A name with no match yields fields_.size() from find, as a too-long one does, so its value
      // credits no field.
      member_ = name_too_long_ ? fields_.size() : static_cast<std::size_t>(named - fields_.begin());
    }
    return;
  }
  if (c == '\\') {
    escape_ = true;
    return;
  }
  if (c < 0x20) return fail();
  name_byte(static_cast<char>(c));
}

void RecordShape::code_point_escaped() {
  const std::uint32_t n = hex_;
  if (high_ != 0) {
    if (n < 0xDC00 || n > 0xDFFF) return fail();
    const std::uint32_t cp = (((high_ - 0xD800) << 10) | (n - 0xDC00)) + 0x10000;
    high_ = 0;
    low_prefix_ = 0;
    return name_code_point(cp);
  }
  // A trailing surrogate with no leading one before it is refused.
  if (n >= 0xDC00 && n <= 0xDFFF) return fail();
  if (n >= 0xD800 && n <= 0xDBFF) {
    high_ = n;
    return;
  }
  name_code_point(n);
}

void RecordShape::name_byte(char c) {
  if (!is_name_ || name_too_long_) return;
  name_.push_back(c);
  // Once past longest_, the name can equal no field and gathering stops.
  name_too_long_ = name_.size() > longest_;
}

void RecordShape::name_code_point(std::uint32_t cp) {
  if (!is_name_ || name_too_long_) return;
  append_utf8(name_, cp);
  name_too_long_ = name_.size() > longest_;
}

}  // namespace zt::json
