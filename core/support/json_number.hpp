#pragma once

#include <string>

namespace zt::json {

// The range rule of parse_strict's numbers for a number given a byte at a time, so that a follower of a text
// too long to hold judges each number as the reader does: a value too large for a double is out of range, one
// too small reads as zero. The number's form must have been checked. Holds under a kilobyte whatever the
// number's length.
class NumberRange {
 public:
  void feed(char c);      // each byte of the number, its sign and exponent included
  bool in_range() const;  // once the whole number has been fed

 private:
  std::string digits_;           // the first significant digits, as many as decide the rounding
  bool digits_dropped_ = false;  // a nonzero digit after them
  long long magnitude_ = 0;      // decimal exponent of the first significant digit, the exponent part aside
  bool after_point_ = false;
  bool in_exponent_ = false;
  bool exponent_negative_ = false;
  long long exponent_ = 0;      // saturating far beyond any double's
  long long exponent_cap_ = 0;  // capped at 100000, to tell too large from too small
};

}  // namespace zt::json
