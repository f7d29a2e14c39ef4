/*
 * Tests KokoroTts against a fake worker that fake::wrapper_script builds from a list of steps. In
 * the steps, "read" waits for one request line, "out:" prints text, "out*N:c" prints c N times,
 * "err:" writes to error output, and "exit:" and "close:" end the worker. "echo" answers each
 * request with its own text as the audio. Each test spawns the engine over such a script and runs
 * synthesize through fake::run. It then compares outcome strings, or the warnings captured under
 * the tts_kokoro_worker_client log target.
 */
#include "core/tts-kokoro-worker-client/kokoro_tts.hpp"

#include <sodium.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/runtime/deadline.hpp"
#include "core/support/log.hpp"
#include "core/worker-client/tests/fake_worker.hpp"

namespace zt {
namespace {

using ::testing::AnyOf;
using ::testing::ElementsAre;
using namespace std::chrono_literals;
namespace fake = worker::fake;
using Bytes = std::vector<std::uint8_t>;

// A call to a worker that is gone fails with one of these. The read side sees the end of output,
// or the write side sees a broken pipe, whichever comes first.
constexpr const char* kClosed = "Kokoro worker closed its stdout (process likely crashed)";
constexpr const char* kBrokenPipe = "Broken pipe (os error 32)";

std::string outcome(const Result<Bytes>& r) {
  // Success shows the audio bytes as text after "wav ", so the tests compare decoded audio
  // directly.
  return r ? "wav " + std::string(r->begin(), r->end()) : r.error().full_text();
}

std::string base64(const std::string& bytes) {
  // sodium_base64_ENCODED_LEN counts a terminating zero, so the buffer is one byte longer than the
  // text.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  ::sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // its terminating zero
  return text;
}

class KokoroTtsTest : public ::testing::Test {
 protected:
  std::shared_ptr<KokoroTts> spawn(const std::vector<std::string>& args) {
    // The script path is kept so tests can read its side files, such as its .argv file.
    script_ = fake::wrapper_script(dir, args);
    auto tts = KokoroTts::spawn(runtime.executor(), fake::kPython, script_);
    if (!tts) ADD_FAILURE() << tts.error().full_text();
    // A failed spawn is recorded as a test failure and returns null, which the caller's
    // ASSERT_TRUE stops on.
    return tts ? *tts : nullptr;
  }

  // A worker that answers the calls with `replies` in turn, each written as it stands after reading a
  // request.
  std::shared_ptr<KokoroTts> answering(const std::vector<std::string>& replies,
                                       const std::string& record = "") {
    std::vector<std::string> script;
    // --record makes the worker write every request line it receives into that file.
    if (!record.empty()) script = {"--record", record};
    script.push_back("script");
    for (const auto& reply : replies) {
      // Each reply follows one read, so the worker answers only after a request arrives, and
      // replies stay paired with calls in order.
      script.push_back("read");
      script.push_back("out:" + reply);
    }
    return spawn(script);
  }

  Result<Bytes> synthesize(KokoroTts& tts, std::string text, std::string voice = "am_michael") {
    return fake::run(runtime, tts.synthesize(std::move(text), std::move(voice)));
  }

  rt::Runtime runtime;
  fake::TempDir dir;
  std::string script_;
};

TEST_F(KokoroTtsTest, RequestLineCarriesTheFirstCharacterOfTheVoiceAsLanguageCode) {
  const std::string record = dir.file("requests");
  // Empty audio text decodes to no bytes, so every call gives just "wav ".
  const std::string empty_audio = "{\"ok\":true,\"audio_b64\":\"\"}\n";
  auto tts = answering(std::vector<std::string>(5, empty_audio), record);
  ASSERT_TRUE(tts);
  for (const auto& [text, voice] :
       std::vector<std::pair<std::string, std::string>>{{"Hello", "ef_dora"},
                                                        {"two\nlines \"q\"", "am_michael"},
                                                        {"x", "zf_xiaoxiao"},
                                                        {"x", ""},
                                                        {"x", "\xC3\xA9voice"}}) {
    EXPECT_EQ(outcome(synthesize(*tts, text, voice)), "wav ") << voice;
  }
  EXPECT_EQ(fake::read_file(record),
            "{\"text\":\"Hello\",\"voice\":\"ef_dora\",\"lang_code\":\"e\"}\n"
            "{\"text\":\"two\\nlines \\\"q\\\"\",\"voice\":\"am_michael\",\"lang_code\":\"a\"}\n"
            "{\"text\":\"x\",\"voice\":\"zf_xiaoxiao\",\"lang_code\":\"z\"}\n"
            "{\"text\":\"x\",\"voice\":\"\",\"lang_code\":\"\"}\n"
            "{\"text\":\"x\",\"voice\":\"\xC3\xA9voice\",\"lang_code\":\"\xC3\xA9\"}\n");
  EXPECT_EQ(fake::read_file(script_ + ".argv"), "");  // the script is the only argument
}

TEST_F(KokoroTtsTest, LinesThatAreNoResponseAreSkippedWithAWarning) {
  using namespace std::string_literals;
  log::Capture capture;
  auto tts =
      answering({"loading model\n\n{\"progress\":0.5}\n{\"ok\":\"yes\"}\n{\"ok\":true,\"ok\":true}\n"
                 "{\"ok\":true} and more\n\x1b[2Jred\rover\0!\n"
                 "  {\"ok\":true,\"audio_b64\":\"UklGRg==\"}  \r\n"s});
  ASSERT_TRUE(tts);
  EXPECT_EQ(outcome(synthesize(*tts, "text")), "wav RIFF");
  std::vector<std::string> warnings;
  for (const auto& r : capture.records_for("tts_kokoro_worker_client")) {
    if (r.level == log::Level::warn) warnings.push_back(r.message);
  }
  const std::string skipped = "ignoring non-JSON line from Kokoro worker: ";
  // Control bytes in a warning are written as escapes such as \x1b and \x00.
  EXPECT_THAT(warnings,
              ElementsAre(skipped + "loading model", skipped, skipped + "{\"progress\":0.5}",
                          skipped + "{\"ok\":\"yes\"}", skipped + "{\"ok\":true,\"ok\":true}",
                          skipped + "{\"ok\":true} and more", skipped + "\\x1b[2Jred\\rover\\x00!"));
}

TEST_F(KokoroTtsTest, Responses) {
  struct Case {
    std::string reply;
    std::string want;
  };
  const std::string bad = "invalid base64 audio from Kokoro worker: ";
  const std::string long_error(5000, 'e'), kept_error(4096, 'e');
  const std::vector<Case> cases = {
      {R"({"audio_b64":"QUJD","ok":true,"error":"ignored","extra":[{}]})", "wav ABC"},
      {R"([true,"QUI=",null])", "wav AB"},
      {R"({"ok":true,"audio_b64":"QQ=="})", "wav A"},
      {R"({"ok":false})", "Kokoro worker error: "},
      {R"({"ok":false,"error":"unknown voice","audio_b64":"QUJD"})", "Kokoro worker error: unknown voice"},
      {R"({"ok":false,"error":")" + long_error + "\"}",
       "Kokoro worker error: " + kept_error + "\u2026 (904 bytes cut)"},
      {R"({"ok":true,"audio_b64":null})", "Kokoro worker response missing audio"},
      {R"({"ok":true})", "Kokoro worker response missing audio"},
      {R"({"ok":true,"audio_b64":"UklGRg"})", bad + "invalid padding"},
      {R"({"ok":true,"audio_b64":"UklGRg="})", bad + "invalid padding"},
      {R"({"ok":true,"audio_b64":"UklGRg==="})", bad + "invalid padding"},
      {R"({"ok":true,"audio_b64":"UklG\nRg=="})", bad + "invalid byte 0x0a at offset 4"},
      {R"({"ok":true,"audio_b64":"UklG Rg=="})", bad + "invalid byte 0x20 at offset 4"},
      {R"({"ok":true,"audio_b64":"Uk=GRg=="})", bad + "invalid byte 0x47 at offset 3"},
      {R"({"ok":true,"audio_b64":"UklGRh=="})",
       bad + "invalid last symbol at offset 5: its unused bits are not zero"},
      {R"({"ok":true,"audio_b64":"QUJ="})",
       bad + "invalid last symbol at offset 2: its unused bits are not zero"},
      {R"({"ok":true,"audio_b64":"QUJD-_=="})", bad + "invalid byte 0x2d at offset 4"},
      {R"({"ok":true,"audio_b64":"AAé"})", bad + "invalid byte 0xc3 at offset 2"},
  };
  std::vector<std::string> replies;
  // All replies are scripted up front, one per call, in order.
  for (const auto& c : cases) replies.push_back(c.reply + "\n");
  auto tts = answering(replies);
  ASSERT_TRUE(tts);
  for (const auto& c : cases) EXPECT_EQ(outcome(synthesize(*tts, "text")), c.want) << c.reply;
}

TEST_F(KokoroTtsTest, AudioOfEveryLengthComesBackByteForByte) {
  std::vector<std::string> wavs, replies;
  // Sizes 0 to 5 cover every padding case, and 3 * 8192 + 1 gives a long text with one trailing
  // byte.
  for (std::size_t size : {0, 1, 2, 3, 4, 5, 3 * 8192 + 1}) {
    std::string wav(size, '\0');
    for (std::size_t i = 0; i < size; ++i) wav[i] = static_cast<char>((i * 131 + size) & 0xFF);
    replies.push_back("{\"ok\":true,\"audio_b64\":\"" + base64(wav) + "\"}\n");
    wavs.push_back(std::move(wav));
  }
  auto tts = answering(replies);
  ASSERT_TRUE(tts);
  for (const auto& wav : wavs) EXPECT_EQ(outcome(synthesize(*tts, "text")), "wav " + wav) << wav.size();
}

// A library may print a path or a message in Latin-1: skipped like any line that is no response. A response
// that is no UTF-8 fails its own call only.
TEST_F(KokoroTtsTest, LineThatIsNoUtf8IsSkippedUnlessItIsAResponse) {
  log::Capture capture;
  auto tts =
      answering({"loading caf\xE9\n\xFF\xFE\n{\"ok\":true,\"audio_b64\":\"QUFB\"}\n",
                 "{\"ok\":true,\"audio_b64\":\"QU\xFF\"}\n", "{\"ok\":true,\"audio_b64\":\"QkJC\"}\n"});
  ASSERT_TRUE(tts);
  EXPECT_EQ(outcome(synthesize(*tts, "text")), "wav AAA");
  EXPECT_EQ(outcome(synthesize(*tts, "text")), "stream did not contain valid UTF-8");
  EXPECT_EQ(outcome(synthesize(*tts, "text")), "wav BBB");
  std::vector<std::string> warnings;
  for (const auto& r : capture.records_for("tts_kokoro_worker_client")) warnings.push_back(r.message);
  const std::string skipped = "ignoring non-JSON line from Kokoro worker: ";
  // Bad bytes show as U+FFFD in the warnings.
  EXPECT_THAT(warnings, ElementsAre(skipped + "loading caf\uFFFD", skipped + "\uFFFD\uFFFD"));
}

TEST_F(KokoroTtsTest, OverLongLinesNeitherPileUpNorBreakThePairing) {
  log::Capture capture;
  // A reply line one byte past the real limit, then a long progress line before the next response.
  const std::string audio_length = std::to_string(worker::kMaxReplyLine + 1 - 26);
  auto tts = spawn({"script", "read", "out:{\"ok\":true,\"audio_b64\":\"", "out*" + audio_length + ":A",
                    "out:\"}\n", "read", "out*10000:x", "out:\n{\"ok\":true,\"audio_b64\":\"QUJD\"}\n"});
  ASSERT_TRUE(tts);
  // The over-long line still counts as a response and fails its own call. The 10000-byte progress
  // line after it is skipped, and the next response goes to the next call.
  EXPECT_EQ(outcome(synthesize(*tts, "text")), "Kokoro worker reply exceeds 64 MiB");
  EXPECT_EQ(outcome(synthesize(*tts, "text")), "wav ABC");
  std::vector<std::string> warnings;
  for (const auto& r : capture.records_for("tts_kokoro_worker_client")) warnings.push_back(r.message);
  const std::string kept(4096, 'x');
  // 10000 - 4096 = 5904 bytes cut.
  EXPECT_THAT(warnings,
              ElementsAre("ignoring non-JSON line from Kokoro worker: " + kept + "\u2026 (5904 bytes cut)"));
}

// A line past the limit that is no response is skipped, whatever it begins with, so each call still gets its
// own audio: a progress line, and a log record of the worker's own.
TEST_F(KokoroTtsTest, OverLongLineThatIsNoResponseIsSkipped) {
  // 65 MiB of padding passes the 64 MiB limit, so each line is judged by its shape alone.
  const std::string length = std::to_string(std::size_t{65} << 20);
  struct Case {
    std::string start, end, warning_start;
  };
  const std::vector<Case> cases = {
      {"progress ", "", "progress " + std::string(4087, '.')},
      {"{\"log\":\"", "\"}", "{\"log\":\"" + std::string(4088, '.')},
      {"  [\"ok\",\"", "\"]", "[\"ok\",\"" + std::string(4089, '.')},
  };
  for (const Case& c : cases) {
    log::Capture capture;
    auto tts = spawn({"script", "read", "out:" + c.start, "out*" + length + ":.",
                      "out:" + c.end + "\n{\"ok\":true,\"audio_b64\":\"QUFB\"}\n", "read",
                      "out:{\"ok\":true,\"audio_b64\":\"QkJC\"}\n"});
    ASSERT_TRUE(tts);
    EXPECT_EQ(outcome(synthesize(*tts, "text")), "wav AAA") << c.start;
    EXPECT_EQ(outcome(synthesize(*tts, "text")), "wav BBB") << c.start;
    std::vector<std::string> warnings;
    for (const auto& r : capture.records_for("tts_kokoro_worker_client")) warnings.push_back(r.message);
    EXPECT_THAT(warnings, ElementsAre("ignoring non-JSON line from Kokoro worker: " + c.warning_start +
                                      "\u2026 (line cut at 64 MiB)"));
  }
}

// A line past the limit gets the verdict the same line gets short: no response when a number in it is out of
// range, wherever it stands; a response when a name other than the fields repeats, at any depth. The worker
// prints all its lines at once and then closes its output, so that a wrong verdict shows as a reply taken by
// the wrong call, never as a wait.
TEST_F(KokoroTtsTest, OverLongLineIsJudgedAsTheSameLineShort) {
  struct Case {
    std::string start;  // then the padding and "\"}"
    bool response;
  };
  const std::vector<Case> cases = {
      {R"({"ok":false,"n":1e999,"error":")", false},
      {R"({"ok":false,"x":[[0,-1e400]],"error":")", false},
      {R"({"ok":false,"x":1,"x":2,"error":")", true},
      {R"({"ok":false,"x":{"ok":true,"ok":false},"error":")", true},
  };
  const std::string cut_length = std::to_string(std::size_t{65} << 20);
  for (const Case& c : cases) {
    std::vector<std::string> script{"script", "read"};
    std::vector<std::string> want;
    for (const bool cut : {false, true}) {
      script.insert(script.end(),
                    {"out:" + c.start, cut ? "out*" + cut_length + ":A" : "out:AAAAAAAA", "out:\"}\n"});
      // When the line is no response, the call takes the following line instead, so an extra reply
      // keeps later calls paired.
      if (!c.response) script.push_back("out:{\"ok\":true,\"audio_b64\":\"QUFB\"}\n");
      script.push_back("out:{\"ok\":true,\"audio_b64\":\"QkJC\"}\n");
      // As a response, ok:false yields the error with its text, and the cut line yields the
      // over-limit error.
      const std::string as_response =
          cut ? "Kokoro worker reply exceeds 64 MiB" : "Kokoro worker error: AAAAAAAA";
      want.insert(want.end(), {c.response ? as_response : "wav AAA", "wav BBB"});
    }
    script.push_back("close:");
    auto tts = spawn(script);
    ASSERT_TRUE(tts);
    std::vector<std::string> got;
    for (std::size_t i = 0; i < want.size(); ++i) got.push_back(outcome(synthesize(*tts, "text")));
    EXPECT_EQ(got, want) << c.start;
  }
}

TEST_F(KokoroTtsTest, WorkerThatExitsDuringAnExchange) {
  // The worker reads the first request, prints a line that is no response, and exits with status
  // 1.
  auto tts = spawn({"script", "read", "out:loading\n", "exit:1"});
  ASSERT_TRUE(tts);
  EXPECT_EQ(outcome(synthesize(*tts, "text")), kClosed);
  // Later calls fail either at the read or at the write, whichever notices first.
  for (int i = 0; i < 2; ++i) EXPECT_THAT(outcome(synthesize(*tts, "text")), AnyOf(kClosed, kBrokenPipe));

  // A missing interpreter fails at spawn, with the system error beneath the fixed context.
  auto missing = KokoroTts::spawn(runtime.executor(), dir.file("no-python"), script_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text(),
            "failed to spawn Kokoro python worker: No such file or directory (os error 2)");
}

TEST_F(KokoroTtsTest, ErrorOutputGoesToItsTarget) {
  log::Capture capture;
  // The CRLF at the end of the error output is dropped from the logged message.
  auto tts = spawn({"script", "err:loading Kokoro\r\n"});
  ASSERT_TRUE(tts);
  // Error output is forwarded on its own, so the test polls until it shows up.
  ASSERT_TRUE(fake::eventually([&] { return !capture.records_for("tts_kokoro_worker_client").empty(); }));
  EXPECT_EQ(capture.records_for("tts_kokoro_worker_client")[0].message,
            "Kokoro worker stderr: loading Kokoro");
  EXPECT_EQ(tts->name(), "KokoroTts");
}

TEST_F(KokoroTtsTest, AbandonedCallsNeverLendTheirAudioToLaterOnes) {
  auto tts = spawn({"echo"});
  ASSERT_TRUE(tts);
  // The late reply is a readable response, preceded by a line that is not.
  auto late = tts->synthesize("sleep:0.4:late", "am_michael");
  EXPECT_FALSE(fake::run(runtime, rt::with_deadline(std::move(late), 100ms)));
  // Gives up while reading past the late reply: its own request never goes out.
  auto impatient = tts->synthesize("impatient", "am_michael");
  EXPECT_FALSE(fake::run(runtime, rt::with_deadline(std::move(impatient), 100ms)));
  // The next call gets its own text, never the late reply.
  EXPECT_EQ(outcome(synthesize(*tts, "own")), "wav own");

  std::vector<rt::JoinHandle<Result<Bytes>>> calls;
  for (int i = 0; i < 4; ++i) {
    // Four overlapping calls go through the worker one at a time, and each gets its own echo.
    calls.push_back(rt::spawn(runtime.executor(), tts->synthesize("call " + std::to_string(i), "af_heart")));
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(outcome(calls[i].wait()), "wav call " + std::to_string(i));
}

}  // namespace
}  // namespace zt
