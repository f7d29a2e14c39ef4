#pragma once

#include <optional>
#include <string_view>

#include "core/http/http_client.hpp"
#include "core/support/error.hpp"

namespace zt::http {

// Nothing for a 2xx response; otherwise "<endpoint> returned 401 Unauthorized: <body>", the body shortened as
// outside text and taken as empty when it broke off.
std::optional<Error> status_error(const Response& response, std::string_view endpoint);

}  // namespace zt::http
