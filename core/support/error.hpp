#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zt {

// A failure: a message and the chain of causes beneath it, outermost first.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // `context` becomes the message; the wrapped error's message and causes follow it as causes.
  static Error wrap(std::string context, Error cause);
  // "<system message> (os error N)".
  static Error os(int errno_value);

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }

  // The message followed by each cause, each after ": ".
  std::string full_text() const;

  // This error as the cause of a new one with `context` as its message.
  Error context(std::string context) && { return wrap(std::move(context), std::move(*this)); }

  bool operator==(const Error&) const = default;

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

// The text the operating system gives an errno value, as "<message> (os error N)".
std::string os_error_text(int errno_value);

}  // namespace zt
