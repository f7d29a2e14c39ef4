#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/support/error.hpp"

namespace zt {

// A value or the Error that prevented it.
template <class T>
class [[nodiscard]] Result {
 public:
  // Implicit, so that a function returns its value or its Error as it is.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Each accessor asserts the state it reads: a value of an error, or an error of a value, is a bug.
  T& value() & { return *checked_value(); }
  const T& value() const& { return *checked_value(); }
  T&& value() && { return std::move(*checked_value()); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(value()); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  Error& error() & { return *checked_error(); }
  const Error& error() const& { return *checked_error(); }
  Error&& error() && { return std::move(*checked_error()); }

 private:
  T* checked_value() {
    assert(ok() && "value() of a Result that holds an error");
    return std::get_if<0>(&v_);
  }
  const T* checked_value() const {
    assert(ok() && "value() of a Result that holds an error");
    return std::get_if<0>(&v_);
  }
  Error* checked_error() {
    assert(!ok() && "error() of a Result that holds a value");
    return std::get_if<1>(&v_);
  }
  const Error* checked_error() const {
    assert(!ok() && "error() of a Result that holds a value");
    return std::get_if<1>(&v_);
  }

  std::variant<T, Error> v_;
};

// Success or an Error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : e_(std::move(error)) {}

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }

  Error& error() & {
    assert(!ok() && "error() of a Result that holds no error");
    return *e_;
  }
  const Error& error() const& {
    assert(!ok() && "error() of a Result that holds no error");
    return *e_;
  }
  Error&& error() && {
    assert(!ok() && "error() of a Result that holds no error");
    return std::move(*e_);
  }

 private:
  std::optional<Error> e_;
};

using Status = Result<void>;

}  // namespace zt
