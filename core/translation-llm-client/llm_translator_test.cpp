/*
 * Drives LlmTranslator against a shared HTTPS test server whose request path selects its answer,
 * checking both the request sent and how each reply or failure becomes outcome text. The fixture
 * builds translators that trust the server's CA file and runs each call to completion on its own
 * runtime. The tests cover address forms, exact header and body bytes, status handling, body
 * limits, unsendable requests, keeping the key out of logs and errors, and a call abandoned
 * mid-request.
 */
#include "core/translation-llm-client/llm_translator.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/http/testing/https_test_server.hpp"
#include "core/runtime/deadline.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/test_support.hpp"
#include "core/support/log.hpp"

namespace zt {
namespace {

using namespace std::chrono_literals;
using http::testing::reply_path;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Prefixing successes means a translation can never compare equal to an error text.
std::string outcome(const Result<std::string>& r) {
  return r ? "translation '" + *r + "'" : r.error().full_text();
}

std::string chat_body(std::string_view content_json) {
  return fmt::format(R"({{"choices":[{{"message":{{"content":{}}}}}]}})", content_json);
}

class LlmTranslatorTest : public ::testing::Test {
 protected:
  std::unique_ptr<LlmTranslator> translator(std::string base_url, std::string key = "sk-test") {
    // The server's CA file lets the client trust the test server's certificate; the key test
    // builds one translator without it.
    return std::make_unique<LlmTranslator>(runtime.blocking_pool(), std::move(base_url), "gpt-test",
                                           std::move(key), http::ClientOptions{server.ca_file()});
  }
  // A translator whose service answers `status` with `body`.
  std::unique_ptr<LlmTranslator> answering(int status, std::string_view body) {
    // reply_path puts the status and body into the path the server answers from; "/v1" is the
    // prefix chat_address extends.
    return translator(server.origin() + reply_path(status, body) + "/v1");
  }
  Result<std::string> translate(LlmTranslator& mt, std::string text = "Hello", std::string from = "en",
                                std::string to = "de") {
    return rt::testing::run(runtime, mt.translate(std::move(text), std::move(from), std::move(to)));
  }

  rt::Runtime runtime{2, 2};
  http::testing::HttpsTestServer& server = fresh_log(http::testing::HttpsTestServer::shared());
};

TEST_F(LlmTranslatorTest, RequestAddressHeadersAndCompactBody) {
  const std::string reply = chat_body(R"(" \n Hallo  Welt \n ")");
  // All three spellings must reach the same path, so trailing slashes on the base make no
  // difference.
  for (const std::string slashes : {"", "/", "///"}) {
    auto mt = translator(server.origin() + reply_path(200, reply) + "/v1" + slashes);
    // The source code "EN " is sent with its space, and the reply is trimmed only at its ends.
    EXPECT_EQ(outcome(translate(*mt, "say \"hi\"\nnow", "EN ", "zh-TW")), "translation 'Hallo  Welt'");
  }
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& r : seen) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, reply_path(200, reply) + "/v1/chat/completions");
    EXPECT_EQ(r.header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // Compared byte for byte: no spaces between tokens, temperature written as 0.0, and the text's
    // quote and newline escaped.
    EXPECT_EQ(r.body,
              R"({"model":"gpt-test","temperature":0.0,"messages":[{"role":"system","content":"You are a )"
              R"(professional translation engine. Translate the user's text from language code 'EN ' to )"
              R"(language code 'zh-TW'. Respond with ONLY the translation -- no explanations, no quotes, no )"
              R"(commentary."},{"role":"user","content":"say \"hi\"\nnow"}]})");
  }
}

TEST_F(LlmTranslatorTest, Replies) {
  struct Case {
    int status;
    std::string body;
    std::string want;
  };
  const std::string parse = "failed to parse LLM translation response: ";
  const std::string err401 = R"({"error":{"message":"Incorrect API key provided","code":"invalid_api_key"}})";
  // Cases cover extra fields, several choices, a choice given as an array, decode errors with
  // their exact messages, 201 taken as success, and error statuses whose body is shown lossily.
  const std::vector<Case> cases = {
      {200, chat_body(R"("Hallo")"), "translation 'Hallo'"},
      {200, R"( {"choices":[{"message":{"content":"first"}},{"message":{"content":"second"}}]} )",
       "translation 'first'"},
      {200,
       R"({"id":"c1","choices":[{"index":0,"message":{"role":"assistant","content":"x","extra":[1]},)"
       R"("finish_reason":"stop"}],"usage":{"total_tokens":3}})",
       "translation 'x'"},
      {201, R"({"choices":[[{"content":"array form"}]]})", "translation 'array form'"},
      {200, R"({"choices":[]})", "LLM translation response had no choices"},
      {200, chat_body("null"), parse + "invalid type: null, expected a string"},
      {200, R"({"choices":[{"message":{}}]})", parse + "missing field `content`"},
      {200, R"({"choices":{}})", parse + "invalid type: map, expected a sequence"},
      {200, R"({"object":"list"})", parse + "missing field `choices`"},
      {200, chat_body(R"("a")") + " x", parse + "trailing characters at line 1 column 43"},
      {200, "", parse + "EOF while parsing a value at line 1 column 0"},
      {401, err401, "LLM translation endpoint returned 401 Unauthorized: " + err401},
      {500, "bad \xff\xfe byte",
       "LLM translation endpoint returned 500 Internal Server Error: bad \xEF\xBF\xBD\xEF\xBF\xBD byte"},
      {599, "", "LLM translation endpoint returned 599 <unknown status code>: "},
      {302, "moved", "LLM translation endpoint returned 302 Found: moved"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(translate(*answering(c.status, c.body))), c.want) << c.status << " " << c.body;
  }
}

TEST_F(LlmTranslatorTest, ABodyThatBreaksOff) {
  // The cut path ends the body early; under status 200 the read error surfaces with the parse
  // context.
  EXPECT_THAT(outcome(translate(*translator(server.origin() + "/cut/200/v1"))),
              StartsWith("failed to parse LLM translation response: "));
  // Under an error status the status wins, and the broken body adds nothing after the colon.
  EXPECT_EQ(outcome(translate(*translator(server.origin() + "/cut/401/v1"))),
            "LLM translation endpoint returned 401 Unauthorized: ");
}

TEST_F(LlmTranslatorTest, AnEndlessBodyEndsAtItsLimitAndALongErrorBodyIsShortened) {
  // An endless 200 body stops at kLlmMaxBody, 4 MiB, and is reported as a parse failure.
  EXPECT_EQ(outcome(translate(*translator(server.origin() + "/endless/200/v1"))),
            "failed to parse LLM translation response: response body exceeds 4 MiB");
  // Under 502 the status is reported instead, with none of the overlong body.
  EXPECT_EQ(outcome(translate(*translator(server.origin() + "/endless/502/v1"))),
            "LLM translation endpoint returned 502 Bad Gateway: ");
  // A 5000-byte error page keeps 4096 bytes, kMaxOutsideText, and reports 5000 minus 4096, 904, as
  // cut.
  const std::string page(5000, 'e'), kept(page, 0, 4096);
  EXPECT_EQ(
      outcome(translate(*answering(500, page))),
      "LLM translation endpoint returned 500 Internal Server Error: " + kept + "\u2026 (904 bytes cut)");
}

TEST_F(LlmTranslatorTest, RequestsThatCannotBeSent) {
  const std::string failed = "LLM translation request failed: ";
  // An empty base and "///" both leave chat_address only "/chat/completions", which is no full
  // address.
  EXPECT_THAT(outcome(translate(*translator(""))), StartsWith(failed + "invalid request address: "));
  EXPECT_THAT(outcome(translate(*translator("///"))), StartsWith(failed + "invalid request address: "));
  EXPECT_THAT(
      outcome(translate(*translator(fmt::format("https://127.0.0.1:{}/v1", http::testing::unused_port())))),
      StartsWith(failed + "Failed to connect to 127.0.0.1 port"));
  // A newline in the key cannot go into a header; the error names the header but not its value.
  EXPECT_EQ(outcome(translate(*translator(server.origin() + "/v1", "sk\nx"))),
            failed + "invalid value for the header Authorization");
  // None of these attempts may reach the server.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(LlmTranslatorTest, TheKeyAppearsInNoLogAndNoErrorText) {
  const std::string key = "sk-zt-RECOGNISABLE-7f3a9c";
  log::Capture capture;
  std::vector<std::string> texts;
  // Each base fails a different way: nothing listening, a 401 reply, a broken-off body, and a null
  // content.
  const std::vector<std::string> bases = {
      fmt::format("https://127.0.0.1:{}/v1", http::testing::unused_port()),
      server.origin() + reply_path(401, R"({"error":"Incorrect API key provided"})") + "/v1",
      server.origin() + "/cut/200/v1",
      server.origin() + reply_path(200, chat_body("null")) + "/v1",
  };
  for (const auto& base : bases) texts.push_back(outcome(translate(*translator(base, key))));
  // A key that cannot stand in a header, and the same run against a server that no certificate vouches for.
  texts.push_back(outcome(translate(*translator(server.origin() + "/v1", key + "\r\nX-Injected: 1"))));
  // Built without the fixture's CA file, so the test server's certificate is not trusted and the
  // call fails.
  auto untrusted =
      std::make_unique<LlmTranslator>(runtime.blocking_pool(), server.origin() + "/v1", "m", key);
  texts.push_back(outcome(translate(*untrusted)));

  for (const auto& text : texts) {
    // The marker in the key lets a substring search show no error text repeats it; none of the
    // calls may succeed.
    EXPECT_THAT(text, Not(HasSubstr("RECOGNISABLE"))) << text;
    EXPECT_THAT(text, Not(StartsWith("translation '")));
  }
  EXPECT_THAT(capture.mentioning("RECOGNISABLE"), IsEmpty());
}

TEST_F(LlmTranslatorTest, AnAbandonedCallDoesNotReachTheNextOne) {
  // The hang-first argument makes the server hold the first request unanswered, so that call can
  // only end by its deadline.
  auto mt = translator(server.origin() + reply_path(200, chat_body(R"("second")"), "hang-first") + "/v1");
  auto abandoned = [&]() -> net::awaitable<bool> {
    auto call = mt->translate("first", "en", "de");
    // with_deadline gives an empty optional once the 200 ms run out, abandoning the call.
    std::optional<Result<std::string>> r = co_await rt::with_deadline(std::move(call), 200ms);
    co_return !r.has_value();
  };
  EXPECT_TRUE(rt::testing::run(runtime, abandoned()));
  // Polls until the server sees the held connection closed, showing the abandoned call ended its
  // request.
  EXPECT_TRUE(http::testing::eventually([&] { return server.closed_hangs().size() == 1; }));
  EXPECT_EQ(outcome(translate(*mt, "second")), "translation 'second'");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  // The server saw exactly two requests, the second carrying the second call's text.
  EXPECT_THAT(seen[1].body, HasSubstr(R"("content":"second")"));
}

}  // namespace
}  // namespace zt
