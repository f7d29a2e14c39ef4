#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/support/result.hpp"

namespace zt::http {

struct GetRequest {
  std::string url;
  std::string ca_file;                 // trusted in place of the system's certificates when set (tests)
  std::size_t max_bytes;               // the largest body taken
  std::chrono::milliseconds deadline;  // for the whole transfer, redirects included
  std::string user_agent;
};

// The body of one HTTPS GET, blocking the calling thread: redirects followed (to HTTPS only), a status other
// than 200 refused. Ends at the deadline whatever the server sends: "<url>: no complete answer within <N> s".
Result<std::vector<std::uint8_t>> https_get(const GetRequest& request);

}  // namespace zt::http
