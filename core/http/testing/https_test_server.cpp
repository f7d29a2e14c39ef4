/*
 * Runs a Python HTTPS server as a child process for the client tests and reads back what it
 * logged. The constructor makes a scratch directory, starts the script named by
 * ZT_HTTPS_TEST_SERVER with it, and reads the first stdout line, "port N". shared keeps one such
 * server for the whole test binary. The server writes one JSON object per line to requests.jsonl.
 * requests turns the entries with a method into SeenRequest values, and closed_hangs picks the
 * "closed" events.
 */
#include "core/http/testing/https_test_server.hpp"

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

namespace zt::http::testing {
namespace {

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "HTTPS test server: %s\n", why.c_str());
  std::abort();
}

// Reads pairs of hex digits, so "41" gives "A". A trailing odd digit is dropped.
std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

}  // namespace

std::string SeenRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The name is matched without regard to case, and the first match wins. A missing header gives
    // "".
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return "";
}

bool SeenRequest::has_header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) return true;
  }
  return false;
}

HttpsTestServer::HttpsTestServer() {
  char tmpl[] = "/tmp/zt-https-test-XXXXXX";
  if (!::mkdtemp(tmpl)) fail("no scratch directory");
  dir_ = tmpl;
  const std::vector<std::string> args{ZT_HTTPS_TEST_SERVER, dir_};
  auto child = rt::ChildProcess::spawn(io_.get_executor(), "/usr/bin/python3", args);
  if (!child) fail(child.error().full_text());
  child_ = std::move(*child);
  auto out = child_->take_stdout();
  std::string line;
  boost::system::error_code ec;
  net::read_until(*out, net::dynamic_buffer(line), '\n', ec);
  // Aborts the test binary unless the first line starts with "port ".
  if (line.rfind("port ", 0) != 0) fail("it did not start: " + line);
  port_ = std::stoi(line.substr(5));
  origin_ = fmt::format("https://127.0.0.1:{}", port_);
}

HttpsTestServer::~HttpsTestServer() {
  child_.reset();  // kills and reaps
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

HttpsTestServer& HttpsTestServer::shared() {
  static HttpsTestServer server;
  return server;
}

void HttpsTestServer::clear_log() { std::ofstream(dir_ + "/requests.jsonl", std::ios::trunc); }

std::vector<nlohmann::json> HttpsTestServer::log_entries() const {
  std::vector<nlohmann::json> entries;
  std::ifstream in(dir_ + "/requests.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    // Parses without exceptions, so a line that does not parse is skipped.
    auto entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_discarded()) entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<SeenRequest> HttpsTestServer::requests() const {
  std::vector<SeenRequest> seen;
  for (const auto& e : log_entries()) {
    if (!e.contains("method")) continue;
    SeenRequest r;
    r.method = e["method"];
    r.path = e["path"];
    for (const auto& h : e["headers"]) r.headers.emplace_back(h[0], h[1]);
    r.body = from_hex(e["body_hex"]);
    r.peer_port = e["peer_port"];
    seen.push_back(std::move(r));
  }
  return seen;
}

std::vector<std::string> HttpsTestServer::closed_hangs() const {
  std::vector<std::string> paths;
  for (const auto& e : log_entries()) {
    if (e.value("event", "") == "closed") paths.push_back(e["path"]);
  }
  return paths;
}

int unused_port() {
  // Bound and closed again: nothing listens there, and the kernel does not hand it out again at once.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string reply_path(int status, std::string_view body, std::string_view kind) {
  std::string hex;
  for (unsigned char c : body) hex += fmt::format("{:02x}", c);
  // reply_path(201, "ab", k) gives "/k/201/6162", and an empty body gives "-" in place of the hex.
  return fmt::format("/{}/{}/{}", kind, status, hex.empty() ? "-" : hex);
}

}  // namespace zt::http::testing
