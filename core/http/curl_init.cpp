/*
 * Runs libcurl's global set-up once per process, guarded by a function-local static.
 */
#include "core/http/curl_init.hpp"

#include <curl/curl.h>

namespace zt::http {

void init_curl_once() {
  static const bool initialised = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)initialised;
}

}  // namespace zt::http
