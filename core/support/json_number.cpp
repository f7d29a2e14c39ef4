#include "core/support/json_number.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

namespace zt::json {
namespace {

// Every boundary of a double's rounding (a halfway point between two doubles, the edges of the range) has at
// most 767 significant digits: past these many, one nonzero digit stands for all the others.
constexpr std::size_t kDigitsKept = 800;
// Past this decimal exponent a value is far out of a double's range, either way. The reader has always capped
// the exponent's digits here to tell the two ways apart.
constexpr long long kFarExponent = 100'000;
constexpr long long kExponentLimit = 1'000'000'000'000'000;

}  // namespace

void NumberRange::feed(char c) {
  if (in_exponent_) {
    if (c == '-' || c == '+') {
      exponent_negative_ = c == '-';
      return;
    }
    const int d = c - '0';
    exponent_ = std::min(exponent_ * 10 + d, kExponentLimit);
    exponent_cap_ = std::min(exponent_cap_ * 10 + d, kFarExponent);
    return;
  }
  if (c == '-') return;  // the range is the same either way
  if (c == '.') {
    after_point_ = true;
    return;
  }
  if (c == 'e' || c == 'E') {
    in_exponent_ = true;
    return;
  }
  if (digits_.empty()) {
    if (after_point_) --magnitude_;
    if (c != '0') digits_.push_back(c);
    return;
  }
  if (!after_point_) ++magnitude_;
  if (digits_.size() < kDigitsKept) {
    digits_.push_back(c);
  } else if (c != '0') {
    digits_dropped_ = true;
  }
}

bool NumberRange::in_range() const {
  if (digits_.empty()) return true;  // zero
  // The same value, or one that rounds as it does, in under a kilobyte.
  const long long exponent =
      std::clamp(magnitude_ + (exponent_negative_ ? -exponent_ : exponent_), -kFarExponent, kFarExponent);
  std::string text = "0." + digits_;
  if (digits_dropped_) text += '1';
  text += fmt::format("e{}", exponent + 1);
  double v = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  if (res.ec == std::errc()) return true;
  // Too small reads as zero. Which way it lies is told with the exponent capped: a number of more digits than
  // the cap can be taken the wrong way.
  return magnitude_ + (exponent_negative_ ? -exponent_cap_ : exponent_cap_) <= 0;
}

}  // namespace zt::json
