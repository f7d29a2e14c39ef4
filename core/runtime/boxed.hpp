#pragma once

#include <optional>
#include <utility>

#include "core/runtime/net.hpp"

namespace zt::rt::detail {

// co_spawn and parallel_group need a default-constructible result; Result<T> is not.
template <class T>
net::awaitable<std::optional<T>> boxed(net::awaitable<T> op) {
  T value = co_await std::move(op);
  co_return std::optional<T>(std::move(value));
}

}  // namespace zt::rt::detail
