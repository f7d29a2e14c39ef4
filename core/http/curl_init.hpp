#pragma once

namespace zt::http {

// libcurl's global set-up, once per process, before the first handle is made.
void init_curl_once();

}  // namespace zt::http
