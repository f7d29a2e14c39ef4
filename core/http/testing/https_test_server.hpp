#pragma once

// The loopback HTTPS server of the cloud client tests and benchmarks (https_server.py beside this file):
// started with a throw-away certificate authority in a scratch directory of its own, killed and reaped when
// the object goes.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/runtime/child_process.hpp"
#include "core/runtime/net.hpp"

namespace zt::http::testing {

// One request as the server saw it.
struct SeenRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int peer_port = 0;

  // The value of the first header of that name (any case), or "" when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

class HttpsTestServer {
 public:
  // Aborts the test binary when the server cannot be started: nothing else could run.
  HttpsTestServer();
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  // One server for the whole test binary, started on first use: each start makes keys and certificates.
  static HttpsTestServer& shared();

  // Forgets the requests seen so far, so that a test sees only its own.
  void clear_log();

  // "https://127.0.0.1:<port>".
  const std::string& origin() const { return origin_; }
  int port() const { return port_; }
  // The PEM file of the authority that signed the server's certificate.
  std::string ca_file() const { return dir_ + "/ca.pem"; }

  // Every request so far, in arrival order, and the paths of the /hang requests whose clients went away.
  std::vector<SeenRequest> requests() const;
  std::vector<std::string> closed_hangs() const;

 private:
  std::vector<nlohmann::json> log_entries() const;

  std::string dir_;
  net::io_context io_;
  std::unique_ptr<rt::ChildProcess> child_;
  int port_ = 0;
  std::string origin_;
};

// `server` with its request log cleared: for a test fixture's member initialiser.
inline HttpsTestServer& fresh_log(HttpsTestServer& server) {
  server.clear_log();
  return server;
}

// A port on 127.0.0.1 where nothing listens.
int unused_port();

// "/<kind>/<status>/<hex of body>" (an empty body as "-"); `kind` is "reply" or "hang-first".
std::string reply_path(int status, std::string_view body, std::string_view kind = "reply");

// Polls `done` for up to 10 s.
template <class F>
bool eventually(F done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace zt::http::testing
