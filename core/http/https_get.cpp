#include "core/http/https_get.hpp"

#include <curl/curl.h>

#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "core/http/curl_init.hpp"

namespace zt::http {
namespace {

struct Sink {
  std::vector<std::uint8_t> body;
  std::size_t max_bytes = 0;
  std::chrono::steady_clock::time_point deadline;
  bool deadline_passed = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  // body.size() never exceeds max_bytes, so the subtraction cannot wrap. With a max of 10, 8 bytes
  // held and a chunk of 3, 3 > 2 stops the transfer, which curl reports as CURLE_WRITE_ERROR.
  if (n > sink->max_bytes - sink->body.size()) return 0;  // too large: ends the transfer
  sink->body.insert(sink->body.end(), data, data + n);
  return n;
}

// libcurl calls this at least once a second, also while nothing arrives. Its own total timeout ends the
// transfer with the same code as the low-speed limit, so the deadline is kept here, where it is told apart.
int check_deadline(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* sink = static_cast<Sink*>(user);
  sink->deadline_passed = std::chrono::steady_clock::now() >= sink->deadline;
  return sink->deadline_passed ? 1 : 0;
}

bool is_https(std::string_view url) { return url.size() > 8 && url.substr(0, 8) == "https://"; }

std::string seconds_text(std::chrono::milliseconds d) {
  // 30000 ms gives "30 s", and 1500 ms gives "1500 ms".
  if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
  return fmt::format("{} ms", d.count());
}

}  // namespace

Result<std::vector<std::uint8_t>> https_get(const GetRequest& request) {
  const std::string& url = request.url;
  if (!is_https(url)) return Error(fmt::format("refusing {}: fetched over HTTPS only", url));
  init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return Error("failed to start an HTTP request");
  Sink sink{{}, request.max_bytes, std::chrono::steady_clock::now() + request.deadline};
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* easy = curl.get();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 60L);
  // Progress must be switched on, or check_deadline is never called.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, check_deadline);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &sink);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
  if (!request.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, request.ca_file.c_str());
  const CURLcode code = curl_easy_perform(easy);
  if (code != CURLE_OK) {
    // Checked before the deadline flag, so an oversized body is reported as too large.
    if (code == CURLE_WRITE_ERROR) return Error(fmt::format("{}: the response is larger than allowed", url));
    if (sink.deadline_passed) {
      return Error(fmt::format("{}: no complete answer within {}", url, seconds_text(request.deadline)));
    }
    return Error(fmt::format("{}: {}", url, error_text[0] != '\0' ? error_text : curl_easy_strerror(code)));
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return Error(fmt::format("{}: HTTP status {}", url, status));
  return std::move(sink.body);
}

}  // namespace zt::http
