#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/system/system_error.hpp>

#include "core/runtime/deadline.hpp"
#include "core/runtime/net.hpp"
#include "core/support/result.hpp"
#include "core/support/time.hpp"

namespace zt {

// The engine call that `make_call` starts, under a deadline: nullopt when the deadline passed first. A
// failure the engine throws instead of returning (an allocation failure, a bug) becomes the call's error, so
// that it ends only the segment; cancellation still ends the calling task.
template <class MakeCall, class R = typename std::invoke_result_t<MakeCall&>::value_type>
net::awaitable<std::optional<R>> call_engine(MakeCall make_call, MonoClock::duration limit) {
  std::optional<Error> thrown;
  try {
    auto call = make_call();
    std::optional<R> outcome = co_await rt::with_deadline(std::move(call), limit);
    co_return outcome;
  } catch (const boost::system::system_error& e) {
    if (e.code() == net::error::operation_aborted) throw;
    thrown.emplace(e.what());
  } catch (const std::exception& e) {
    thrown.emplace(e.what());
  } catch (...) {
    thrown.emplace("unknown exception");
  }
  R failed(Error::wrap("unexpected failure", std::move(*thrown)));
  co_return std::optional<R>(std::move(failed));
}

}  // namespace zt
