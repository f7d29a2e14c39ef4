/*
 * Turns a non-2xx response into an error naming the endpoint, the status with its phrase and the
 * body as lossy UTF-8, left empty when it broke off.
 */
#include "core/http/status_error.hpp"

#include <string>

#include <fmt/format.h>

#include "core/http/status.hpp"
#include "core/support/utf8.hpp"

namespace zt::http {

std::optional<Error> status_error(const Response& response, std::string_view endpoint) {
  if (response.status >= 200 && response.status <= 299) return std::nullopt;
  const std::string body = response.body_error ? std::string() : utf8_lossy(response.body);
  return Error(
      fmt::format("{} returned {}: {}", endpoint, status_text(response.status), shorten_outside_text(body)));
}

}  // namespace zt::http
