#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/net.hpp"
#include "core/support/result.hpp"

// The HTTPS client the cloud engines share: libcurl over OpenSSL, transfers on the blocking pool.
namespace zt::http {

struct Header {
  std::string name;
  std::string value;
  // Never written into an error text, even where the transport would echo it.
  bool secret = false;
};

struct Request {
  std::string url;  // absolute http or https address
  std::vector<Header> headers;
  std::string body;  // sent as the body of a POST
  // The longest response body taken, in bytes: past it the transfer ends, with the body_error "response
  // body exceeds <max_body>". Each engine chooses its own.
  std::size_t max_body;
};

struct Response {
  long status = 0;
  std::string body;
  // Set when the head arrived but the body broke off or grew past the request's max_body; `body` then
  // holds what came before.
  std::optional<Error> body_error;
};

struct ClientOptions {
  // A PEM file of the certificate authorities to trust in place of the system's store (tests).
  std::string ca_file;
};

// One client per engine, kept for the run: its connections are kept open and reused by later calls.
// It sets no time limit of its own; the caller's deadline is the only one. Redirects are not followed, so a
// key header never travels to a host it was not meant for.
class Client {
 public:
  explicit Client(net::thread_pool& blocking_pool, ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // One POST. Completes with the response once its head and body are in, or with the transport's error when
  // no response head arrived (an address that does not parse, a header value that cannot stand in a header,
  // an unreachable host, a TLS failure, a broken connection). A caller that abandons the call (per-operation
  // cancellation, as a deadline does) ends the transfer at once: its connection is closed, its pool thread is
  // freed, and the call completes with operation_aborted.
  net::awaitable<Result<Response>> post(Request request);

 private:
  struct Pool;

  net::thread_pool& blocking_pool_;
  std::shared_ptr<Pool> pool_;  // shared with transfers still on the blocking pool
};

}  // namespace zt::http
