#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/system/system_error.hpp>

#include "core/runtime/net.hpp"

namespace zt::rt::detail {

// co_spawn and parallel_group need a default-constructible result; Result<T> is not.
template <class T>
using Boxed = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

// How an operation ended, as a value. An exception that escapes into co_spawn is copied into its frame and
// its handler and released there on the runtime thread after the handler has run, while a thread that was
// handed the exception may be reading it. Caught here, it has one owner that moves along.
template <class T>
struct Settled {
  std::exception_ptr error;
  Boxed<T> value{};
};

template <class T>
net::awaitable<Settled<T>> settle(net::awaitable<T> op) {
  Settled<T> out;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(op);
      out.value = true;
    } else {
      T value = co_await std::move(op);
      out.value.emplace(std::move(value));
    }
  } catch (...) {
    out.error = std::current_exception();
  }
  co_return std::move(out);
}

// For an error raised by co_spawn itself, outside settle (cancellation before the operation began): a new
// system_error with the same code, so the caller does not share the object co_spawn still references.
inline std::exception_ptr own_copy(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& error) {
    return std::make_exception_ptr(boost::system::system_error(error.code()));
  } catch (...) {
    return e;
  }
}

}  // namespace zt::rt::detail
