#pragma once

// The loopback HTTPS server of the cloud client tests and benchmarks (https_server.py beside this file):
// started with a throw-away certificate authority in a scratch directory of its own, killed and reaped when
// the object goes.

#include <memory>
#include <string>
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

// A port on 127.0.0.1 where nothing listens.
int unused_port();

// "/reply/<status>/<hex of body>" (an empty body as "-").
std::string reply_path(int status, std::string_view body);

}  // namespace zt::http::testing
