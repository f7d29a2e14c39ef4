/*
 * Tests the POST client against one shared HTTPS test server, run as a child process that logs
 * each request it sees. Each test builds a runtime with a single blocking thread, takes the shared
 * server through fresh_log, and makes a client that trusts the server's CA file. post runs one
 * call to its end on that runtime, and outcome flattens the result into one comparable string. The
 * checks then read the server's log of requests and closed connections to see what went over the
 * wire.
 */
#include "core/http/http_client.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/http/status.hpp"
#include "core/http/testing/https_test_server.hpp"
#include "core/runtime/deadline.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/test_support.hpp"

namespace zt::http {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::HttpsTestServer;
using ::testing::Not;
using testing::reply_path;

using rt::testing::run;
using testing::eventually;

// Gives one of three shapes: "error: <text>" when no response came, "<status> broken after
// '<body>': <error>" when the body broke off, and "<status> '<body>'" otherwise. For example, a
// 201 with an empty body gives "201 ''".
std::string outcome(const Result<Response>& r) {
  if (!r) return "error: " + r.error().full_text();
  if (r->body_error)
    return fmt::format("{} broken after '{}': {}", r->status, r->body, r->body_error->full_text());
  return fmt::format("{} '{}'", r->status, r->body);
}

class HttpClientTest : public ::testing::Test {
 protected:
  // By default the body "{}" is sent and up to 1 << 20 = 1048576 response bytes are taken.
  Result<Response> post(Client& via, std::string url, std::vector<Header> headers = {},
                        std::string body = "{}", std::size_t max_body = 1 << 20) {
    Request request{std::move(url), std::move(headers), std::move(body), max_body};
    return run(runtime, via.post(std::move(request)));
  }

  // One blocking thread: a transfer still holding it would keep every later call waiting.
  rt::Runtime runtime{2, 1};
  HttpsTestServer& server = fresh_log(HttpsTestServer::shared());
  Client client{runtime.blocking_pool(), ClientOptions{server.ca_file()}};
};

TEST_F(HttpClientTest, PostsTheRequestAsGivenAndKeepsItsConnection) {
  const std::vector<Header> headers{{"Content-Type", "application/json"}, {"X-Key", "k1", true}};
  EXPECT_EQ(outcome(post(client, server.origin() + reply_path(200, "first") + "/a", headers, R"({"a":1})")),
            "200 'first'");
  EXPECT_EQ(outcome(post(client, server.origin() + reply_path(201, "") + "/b?q=1")), "201 ''");

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, reply_path(200, "first") + "/a");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("X-Key"), "k1");
  EXPECT_EQ(seen[0].body, R"({"a":1})");
  EXPECT_FALSE(seen[0].has_header("Expect"));
  EXPECT_EQ(seen[1].path, reply_path(201, "") + "/b?q=1");
  // Equal client ports on the server side mean the second call reused the connection that the
  // first call handed back.
  EXPECT_EQ(seen[1].peer_port, seen[0].peer_port) << "the second call opened a new connection";
}

TEST_F(HttpClientTest, AnEmptyHeaderValueIsSentEmpty) {
  // The header must arrive present but empty, not be dropped.
  EXPECT_EQ(outcome(post(client, server.origin() + reply_path(200, ""), {{"X-Empty", ""}})), "200 ''");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].has_header("X-Empty"));
  EXPECT_EQ(seen[0].header("X-Empty"), "");
}

TEST_F(HttpClientTest, FailuresBeforeTheResponseHead) {
  struct Case {
    std::string url;
    std::vector<Header> headers;
    std::string want;
  };
  const std::string ok = server.origin() + reply_path(200, "");
  // A relative address and an empty one fail to parse. ftp is not an allowed protocol, so only the
  // "error: " prefix is fixed. CR, LF and NUL fail the header check, and a port with no listener
  // fails to connect.
  const std::vector<Case> cases = {
      {"/chat/completions", {}, "error: invalid request address: "},
      {"", {}, "error: invalid request address: "},
      {"ftp://127.0.0.1/x", {}, "error: "},
      {ok, {{"X-Key", "line\r\nX-Injected: 1", true}}, "error: invalid value for the header X-Key"},
      {ok, {{"X-Key", std::string("nul\0byte", 8)}}, "error: invalid value for the header X-Key"},
      {fmt::format("https://127.0.0.1:{}/v1", testing::unused_port()), {}, "error: Failed to connect"},
  };
  for (const auto& c : cases) {
    const std::string got = outcome(post(client, c.url, c.headers));
    EXPECT_THAT(got, ::testing::StartsWith(c.want)) << c.url;
    // A rejected secret value must not be echoed back in the error text.
    for (const auto& h : c.headers) EXPECT_THAT(got, Not(HasSubstr(h.value))) << c.url;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, AServerOutsideTheTrustedAuthoritiesFailsTheHandshake) {
  // There is no CA file, so the system store is used and the test server's certificate is not
  // trusted.
  Client system_store(runtime.blocking_pool());
  EXPECT_THAT(outcome(post(system_store, server.origin() + reply_path(200, "x"))), HasSubstr("certificate"));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, ABodyThatBreaksOffKeepsTheStatusAndWhatArrived) {
  // /cut/<status> sends its status and '0123456789', then breaks off. The status and those ten
  // bytes are kept, with body_error set.
  EXPECT_THAT(outcome(post(client, server.origin() + "/cut/200")),
              ::testing::StartsWith("200 broken after '0123456789': "));
  EXPECT_THAT(outcome(post(client, server.origin() + "/cut/503")),
              ::testing::StartsWith("503 broken after '0123456789': "));
}

TEST_F(HttpClientTest, ABodyPastItsLimitEndsTheTransferWithTheStatusKept) {
  // A 100-byte body fits a limit of exactly 100 but not 99. Since 99 is no multiple of 1024 it
  // prints as "99 bytes", while 1 << 20 prints as "1 MiB".
  EXPECT_EQ(outcome(post(client, server.origin() + "/pcm/100", {}, "{}", 100)).substr(0, 5), "200 '");
  Result<Response> over = post(client, server.origin() + "/pcm/100", {}, "{}", 99);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 200);
  ASSERT_TRUE(over->body_error);
  EXPECT_EQ(over->body_error->full_text(), "response body exceeds 99 bytes");

  // An endless body stops growing at the limit; its connection is not used again.
  for (int status : {200, 500}) {
    Result<Response> endless =
        post(client, server.origin() + fmt::format("/endless/{}", status), {}, "{}", 1 << 20);
    ASSERT_TRUE(endless);
    EXPECT_EQ(endless->status, status);
    EXPECT_LE(endless->body.size(), std::size_t{1} << 20);
    ASSERT_TRUE(endless->body_error);
    EXPECT_EQ(endless->body_error->full_text(), "response body exceeds 1 MiB");
  }
  EXPECT_EQ(outcome(post(client, server.origin() + reply_path(200, "after"))), "200 'after'");
}

TEST_F(HttpClientTest, AnAbandonedCallEndsItsTransferAndFreesItsThread) {
  auto abandoned = [this]() -> net::awaitable<bool> {
    Request request{server.origin() + "/hang/1", {}, "{}", 1 << 20};
    auto call = client.post(std::move(request));
    // The 200 ms run out on /hang/1, and with_deadline then gives back no value, which the lambda
    // reports as true.
    std::optional<Result<Response>> r = co_await rt::with_deadline(std::move(call), 200ms);
    co_return !r.has_value();
  };
  EXPECT_TRUE(run(runtime, abandoned()));
  // The server sees the connection go: the transfer did not go on in the background.
  EXPECT_TRUE(eventually([&] { return server.closed_hangs().size() == 1; }));
  // The only blocking thread is free again, and the next call gets its own answer, not the abandoned one's.
  EXPECT_EQ(outcome(post(client, server.origin() + reply_path(200, "later"))), "200 'later'");
}

TEST_F(HttpClientTest, DroppingTheClientEndsItsRunningTransfers) {
  auto hanging = std::make_unique<Client>(runtime.blocking_pool(), ClientOptions{server.ca_file()});
  Request request{server.origin() + "/hang/2", {}, "{}", 1 << 20};
  auto task = rt::spawn(runtime.executor(), hanging->post(std::move(request)));
  // Waits until the transfer is on the wire, so the destructor has a running transfer to fire.
  ASSERT_TRUE(eventually([&] { return server.requests().size() == 1; }));
  hanging.reset();
  EXPECT_TRUE(eventually([&] { return server.closed_hangs().size() == 1; }));
  // The abandoned call ends with operation_aborted, thrown as system_error.
  EXPECT_THROW((void)task.wait(), boost::system::system_error);
}

TEST(StatusText, StandardPhraseOrUnknown) {
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

}  // namespace
}  // namespace zt::http
