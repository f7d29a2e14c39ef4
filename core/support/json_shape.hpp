#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/json_number.hpp"

// The shape of a JSON text too long to hold, such as a worker's line past its limit.
namespace zt::json {

enum class Kind : std::uint8_t { null, boolean, number, string, array, object };

// Follows a JSON text given piece by piece, keeping none of its strings, and tells what
// parse_record(text, fields) would meet in it once the line's Unicode white space is trimmed: whether it is
// one value that the reader takes (its form, its nesting, every number in range, only white space around
// it), and for each field how often the outermost value gives it and the kind of its value. An outermost
// object gives a field by name (escapes decoded), an outermost array gives the fields in order, one element
// each. Left to the caller: a field counted twice, which parse_record refuses (other names are not counted:
// parse_record lets them repeat), and the fields' values beyond their kinds. Not checked: the bytes of a
// string are taken whether or not they are UTF-8 ("\xFF" is a well-formed string), as if each part that is
// no UTF-8 had been replaced by U+FFFD.
class RecordShape {
 public:
  struct Field {
    std::size_t count = 0;
    Kind kind = Kind::null;  // of the last value given
  };

  // `fields` must outlive the follower.
  explicit RecordShape(std::span<const std::string_view> fields);

  void feed(std::string_view bytes);

  // Once the whole text has been fed.
  bool well_formed() const;
  Kind kind() const { return kind_; }         // of the outermost value
  std::size_t size() const { return size_; }  // members or elements of the outermost value
  const Field& field(std::size_t i) const { return found_[i]; }

 private:
  enum class Expect : std::uint8_t {
    leading,     // white space, then the value
    value,       // after ':' or ','
    first_item,  // a value or ']'
    first_name,  // a name or '}'
    name,        // after ',' in an object
    colon,
    after,     // ',' or the closing bracket
    trailing,  // white space after the value
    failed,
  };
  enum class Token : std::uint8_t { none, string, literal, number };

  void step(char c);
  bool outer_white_space(unsigned char c);
  void begin_value(char c);
  void value_done();
  bool number_byte(char c);
  void string_byte(unsigned char c);
  void code_point_escaped();
  void name_byte(char c);
  void name_code_point(std::uint32_t cp);
  void fail() { expect_ = Expect::failed; }

  std::span<const std::string_view> fields_;
  std::size_t longest_ = 0;  // of the field names
  std::vector<Field> found_;
  std::vector<char> open_;  // the open brackets, outermost first
  Expect expect_ = Expect::leading;
  Token token_ = Token::none;
  Kind kind_ = Kind::null;
  std::size_t size_ = 0;

  // Inside a string.
  bool in_name_ = false;  // a member name
  bool is_name_ = false;  // ... of the outermost object, matched against the fields
  std::string name_;
  bool name_too_long_ = false;
  bool escape_ = false;
  int hex_left_ = 0;  // digits of a \u escape still due
  std::uint32_t hex_ = 0;
  std::uint32_t high_ = 0;  // a leading surrogate waiting for its trailing one
  int low_prefix_ = 0;      // of the "\u" that must follow it, how much has been seen
  std::size_t member_ = 0;  // the field the current member names; fields_.size() for none

  // Inside a literal or a number.
  std::string_view literal_rest_;
  std::uint8_t number_state_ = 0;
  NumberRange number_range_;

  // A multi-byte character in the white space around the value.
  std::string outer_char_;
};

}  // namespace zt::json
