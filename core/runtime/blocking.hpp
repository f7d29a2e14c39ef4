#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/runtime/net.hpp"

namespace zt::rt {

// Runs f() on the pool and resumes the caller on its own executor with the result, or rethrows what f threw.
// Not cancellable: a deadline around it waits for f to return. (co_await post(pool) would run nothing there.)
template <class F, class R = std::invoke_result_t<F&>>
net::awaitable<R> run_blocking(net::thread_pool& pool, F f) {
  using Signature = std::conditional_t<std::is_void_v<R>, void(std::exception_ptr),
                                       void(std::exception_ptr, std::optional<R>)>;
  auto initiate = [&pool](auto handler, F fn) {
    auto home = net::prefer(net::get_associated_executor(handler), net::execution::outstanding_work.tracked);
    auto job = [handler = std::move(handler), fn = std::move(fn), home]() mutable {
      std::exception_ptr error;
      if constexpr (std::is_void_v<R>) {
        try {
          fn();
        } catch (...) {
          error = std::current_exception();
        }
        // Moved, not copied: a copy left on the pool thread would release the exception there while the
        // caller reads it.
        auto resume = [handler = std::move(handler), error = std::move(error)]() mutable {
          std::move(handler)(std::move(error));
        };
        net::post(home, std::move(resume));
      } else {
        std::optional<R> result;
        try {
          result.emplace(fn());
        } catch (...) {
          error = std::current_exception();
        }
        auto resume = [handler = std::move(handler), error = std::move(error),
                       result = std::move(result)]() mutable {
          std::move(handler)(std::move(error), std::move(result));
        };
        net::post(home, std::move(resume));
      }
    };
    net::post(pool, std::move(job));
  };
  if constexpr (std::is_void_v<R>) {
    co_await net::async_initiate<decltype(net::use_awaitable), Signature>(std::move(initiate),
                                                                          net::use_awaitable, std::move(f));
  } else {
    std::optional<R> result = co_await net::async_initiate<decltype(net::use_awaitable), Signature>(
        std::move(initiate), net::use_awaitable, std::move(f));
    co_return std::move(*result);
  }
}

}  // namespace zt::rt
