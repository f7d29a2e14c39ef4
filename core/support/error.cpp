/*
 * Builds Error values. wrap flattens a cause's message and the cause's own causes behind a new
 * message, full_text joins them back with ": ", and an errno value becomes text that carries its
 * number.
 */
#include "core/support/error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace zt {

Error Error::wrap(std::string context, Error cause) {
  Error e(std::move(context));
  // One slot for the cause's message and one for each of its causes, so the chain stays flat
  // instead of nesting.
  e.causes_.reserve(cause.causes_.size() + 1);
  e.causes_.push_back(std::move(cause.message_));
  for (auto& c : cause.causes_) e.causes_.push_back(std::move(c));
  return e;
}

Error Error::os(int errno_value) { return Error(os_error_text(errno_value)); }

std::string Error::full_text() const {
  std::string out = message_;
  for (const auto& c : causes_) {
    out += ": ";
    out += c;
  }
  return out;
}

std::string os_error_text(int errno_value) {
  char buf[256];
  // GNU strerror_r returns the message, which may or may not live in `buf`.
  const char* msg = strerror_r(errno_value, buf, sizeof buf);
  return fmt::format("{} (os error {})", msg, errno_value);
}

}  // namespace zt
