/*
 * Tests ElevenLabsTts against a shared local HTTPS test server whose path prefix chooses the
 * reply. /pcm/N answers with N pattern bytes. /cut/S and /endless/S give a broken body and an
 * endless body with status S. reply_path sets a status, a body and options. Each test points an
 * engine's api_base at one of these paths, runs synthesize on the runtime, and checks the recorded
 * requests, the WAV bytes or the error text.
 */
#include "core/tts-elevenlabs/elevenlabs_tts.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/audio-output/testing/wav_bytes.hpp"
#include "core/http/path_segment.hpp"
#include "core/http/testing/https_test_server.hpp"
#include "core/runtime/deadline.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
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
using Wav = std::vector<std::uint8_t>;

// What the test server's /pcm/N answers.
std::string pcm_pattern(std::size_t n) {
  std::string bytes;
  // Byte i is (i * 7 + 3) mod 256, so n = 3 gives the bytes 3, 10 and 17.
  for (std::size_t i = 0; i < n; ++i) bytes += static_cast<char>((i * 7 + 3) % 256);
  return bytes;
}

// Folds a result into one comparable string: the WAV size on success, otherwise the full error
// text with all its contexts.
std::string outcome(const Result<Wav>& r) {
  return r ? fmt::format("wav of {} bytes", r->size()) : r.error().full_text();
}

class ElevenLabsTtsTest : public ::testing::Test {
 protected:
  std::unique_ptr<ElevenLabsTts> engine(std::string api_base, std::string key = "el-test",
                                        std::size_t max_body = kElevenLabsMaxBody) {
    // The client trusts the test server's CA file; the fixed model id reappears verbatim in the
    // request body test.
    ElevenLabsEndpoint endpoint{std::move(api_base), http::ClientOptions{server.ca_file()}, max_body};
    return std::make_unique<ElevenLabsTts>(runtime.blocking_pool(), std::move(key), "eleven_multilingual_v2",
                                           std::move(endpoint));
  }
  Result<Wav> synthesize(ElevenLabsTts& tts, std::string text = "Hallo", std::string voice = "v1") {
    return rt::testing::run(runtime, tts.synthesize(std::move(text), std::move(voice)));
  }

  rt::Runtime runtime{2, 2};
  http::testing::HttpsTestServer& server = fresh_log(http::testing::HttpsTestServer::shared());
};

TEST_F(ElevenLabsTtsTest, RequestAddressHeadersAndCompactBody) {
  auto tts = engine(server.origin() + "/pcm/0/v1");
  // /pcm/0 sends no audio, so the WAV is only its 44-byte header.
  EXPECT_EQ(outcome(synthesize(*tts, "Hallo \"Welt\"\n", "21m00Tcm4TlvDq8ikWAM")), "wav of 44 bytes");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/pcm/0/v1/text-to-speech/21m00Tcm4TlvDq8ikWAM?output_format=pcm_24000");
  EXPECT_EQ(seen[0].header("xi-api-key"), "el-test");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  // The key travels only in xi-api-key.
  EXPECT_FALSE(seen[0].has_header("Authorization"));
  EXPECT_EQ(seen[0].body, R"({"text":"Hallo \"Welt\"\n","model_id":"eleven_multilingual_v2"})");
}

TEST_F(ElevenLabsTtsTest, TheVoiceIsExactlyOnePathSegment) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/b?c#d%e f", "a%2Fb%3Fc%23d%25e%20f"},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {"..", "%2E%2E"},
      {"", ""},
      {"keep-_.~!$&'()*+,;=:@", "keep-_.~!$&'()*+,;=:@"},
  };
  auto tts = engine(server.origin() + "/pcm/2/v1");
  for (const auto& [voice, segment] : cases) {
    EXPECT_EQ(http::path_segment(voice), segment);
    EXPECT_TRUE(synthesize(*tts, "x", voice)) << voice;
  }
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(seen[i].path, "/pcm/2/v1/text-to-speech/" + cases[i].second + "?output_format=pcm_24000");
  }
}

TEST_F(ElevenLabsTtsTest, TheBodyBecomesTheSamplesOfACanonicalWav) {
  // Sizes 0 and 1 give no samples, 4800 gives a tenth of a second, and 4801 loses its odd last
  // byte.
  for (std::size_t n : {0u, 1u, 4800u, 4801u}) {
    Result<Wav> wav = synthesize(*engine(server.origin() + fmt::format("/pcm/{}/v1", n)));
    ASSERT_TRUE(wav) << wav.error().full_text();
    // The canonical 44-byte header, then the body less an odd last byte.
    const std::string samples = pcm_pattern(n).substr(0, n & ~std::size_t{1});
    const Wav expected = testing::riff(
        {testing::fmt_chunk(1, 24000, 16), testing::chunk("data", Wav(samples.begin(), samples.end()))});
    ASSERT_EQ(wav->size(), 44 + samples.size()) << n;
    EXPECT_EQ(*wav, expected) << n;
  }
}

TEST_F(ElevenLabsTtsTest, Failures) {
  const std::string err401 = R"({"detail":{"status":"invalid_api_key","message":"Invalid API key"}})";
  const std::string failed = "ElevenLabs TTS request failed: ";
  EXPECT_EQ(outcome(synthesize(*engine(server.origin() + reply_path(401, err401) + "/v1"))),
            "ElevenLabs TTS endpoint returned 401 Unauthorized: " + err401);
  // The invalid UTF-8 byte in the error body shows as U+FFFD in the message.
  EXPECT_EQ(outcome(synthesize(*engine(server.origin() + reply_path(422, " \xC3(x ") + "/v1"))),
            "ElevenLabs TTS endpoint returned 422 Unprocessable Entity:  \xEF\xBF\xBD(x ");
  // A status code with no known reason phrase gets a placeholder.
  EXPECT_EQ(outcome(synthesize(*engine(server.origin() + reply_path(499, "") + "/v1"))),
            "ElevenLabs TTS endpoint returned 499 <unknown status code>: ");
  // A broken body under a failing status still reports the status, not the read failure.
  EXPECT_EQ(outcome(synthesize(*engine(server.origin() + "/cut/500/v1"))),
            "ElevenLabs TTS endpoint returned 500 Internal Server Error: ");
  EXPECT_THAT(outcome(synthesize(*engine(server.origin() + "/cut/200/v1"))),
              StartsWith("failed to read ElevenLabs audio response: "));
  // An empty base gives an address the client refuses before any connection.
  EXPECT_THAT(outcome(synthesize(*engine(""))), StartsWith(failed + "invalid request address: "));
  EXPECT_THAT(
      outcome(synthesize(*engine(fmt::format("https://127.0.0.1:{}/v1", http::testing::unused_port())))),
      StartsWith(failed + "Failed to connect to 127.0.0.1 port"));
  // A control byte in the key is refused as a header value; the message names the header, not the
  // key.
  EXPECT_EQ(outcome(synthesize(*engine(server.origin() + "/pcm/2/v1", "key\x01"))),
            failed + "invalid value for the header xi-api-key");
}

TEST_F(ElevenLabsTtsTest, AnEndlessBodyEndsAtItsLimitAndALongErrorBodyIsShortened) {
  const std::size_t limit = std::size_t{1} << 20;
  EXPECT_EQ(outcome(synthesize(*engine(server.origin() + "/endless/200/v1", "el-test", limit))),
            "failed to read ElevenLabs audio response: response body exceeds 1 MiB");
  // With an error status, an endless body is not reported as too long, and nothing follows the
  // colon.
  EXPECT_EQ(outcome(synthesize(*engine(server.origin() + "/endless/503/v1", "el-test", limit))),
            "ElevenLabs TTS endpoint returned 503 Service Unavailable: ");
  // A 5000-byte error body keeps 4096 bytes, then an ellipsis and the count of the 904 bytes cut.
  const std::string page(5000, 'e'), kept(page, 0, 4096);
  EXPECT_EQ(outcome(synthesize(*engine(server.origin() + reply_path(500, page) + "/v1"))),
            "ElevenLabs TTS endpoint returned 500 Internal Server Error: " + kept + "\u2026 (904 bytes cut)");
}

TEST_F(ElevenLabsTtsTest, TheKeyAppearsInNoLogAndNoErrorText) {
  const std::string key = "el-zt-RECOGNISABLE-51c0de";
  log::Capture capture;
  std::vector<std::string> texts;
  for (const std::string& base :
       {fmt::format("https://127.0.0.1:{}/v1", http::testing::unused_port()),
        server.origin() + reply_path(401, "bad key") + "/v1", server.origin() + "/cut/200/v1"}) {
    // The key must stay hidden through a failed connection, a 401 and a broken body.
    texts.push_back(outcome(synthesize(*engine(base, key))));
  }
  // A newline in the key must be refused rather than sent as an extra header, and the refusal must
  // not quote the key.
  texts.push_back(outcome(synthesize(*engine(server.origin() + "/pcm/2/v1", key + "\nX-Injected: 1"))));
  for (const auto& text : texts) {
    EXPECT_THAT(text, Not(HasSubstr("RECOGNISABLE"))) << text;
    EXPECT_THAT(text, Not(StartsWith("wav of")));
  }
  EXPECT_THAT(capture.mentioning("RECOGNISABLE"), IsEmpty());
}

TEST_F(ElevenLabsTtsTest, OverlappingCallsShareTheEngine) {
  auto tts = engine(server.origin() + "/pcm/4801/v1");
  // Both calls run at once on one engine; 4801 bytes give 4800 bytes of samples plus 44, that is
  // 4844.
  auto first = rt::spawn(runtime.executor(), tts->synthesize("one", "v"));
  auto second = rt::spawn(runtime.executor(), tts->synthesize("two", "v"));
  EXPECT_EQ(outcome(first.wait()), "wav of 4844 bytes");
  EXPECT_EQ(outcome(second.wait()), "wav of 4844 bytes");
}

TEST_F(ElevenLabsTtsTest, AnAbandonedCallDoesNotReachTheNextOne) {
  // hang-first makes the server hold the first request open; later requests get "abc".
  auto tts = engine(server.origin() + reply_path(200, "abc", "hang-first") + "/v1");
  auto abandoned = [&]() -> net::awaitable<bool> {
    auto call = tts->synthesize("first", "v1");
    // The deadline yields no value after 200 ms and drops the call, which must close its
    // connection.
    std::optional<Result<Wav>> r = co_await rt::with_deadline(std::move(call), 200ms);
    co_return !r.has_value();
  };
  EXPECT_TRUE(rt::testing::run(runtime, abandoned()));
  EXPECT_TRUE(http::testing::eventually([&] { return server.closed_hangs().size() == 1; }));
  Result<Wav> wav = synthesize(*tts, "second");
  ASSERT_TRUE(wav) << wav.error().full_text();
  // The second call gets its own reply: "abc" less its odd last byte is "ab".
  EXPECT_EQ(std::string(wav->begin() + 44, wav->end()), "ab");
}

}  // namespace
}  // namespace zt
