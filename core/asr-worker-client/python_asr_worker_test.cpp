/*
 * Drives PythonAsrWorker against a scripted fake worker process and checks both directions of its
 * line protocol. It verifies the exact JSON request line written for each call, and how each reply
 * line becomes a Transcription or an error. It also covers what happens when the process fails,
 * writes to stderr, loses its last handle, or has calls abandoned mid-exchange. Each test builds a
 * client with spawn, whose argument list tells the fake worker what to read and print, in order.
 * It then runs each call to completion on the fixture's runtime through transcribe. With --record
 * the worker's received requests are written to a file, so they can be compared byte for byte
 * after the calls.
 */
#include "core/asr-worker-client/python_asr_worker.hpp"

#include <cmath>
#include <limits>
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

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;
namespace fake = worker::fake;

// Renders a result as one comparable string: the error's full text on failure, else the three
// fields with confidence in std::to_string's six decimals, so a confidence of 1 prints as
// 1.000000.
std::string outcome(const Result<Transcription>& r) {
  if (!r) return r.error().full_text();
  return "text '" + r->text + "' language '" + r->language + "' confidence " + std::to_string(r->confidence);
}

class PythonAsrWorkerTest : public ::testing::Test {
 protected:
  // A client whose worker is the fake worker run with `args`.
  std::shared_ptr<PythonAsrWorker> spawn(const std::vector<std::string>& args,
                                         const std::string& model = "small") {
    // The wrapper path is kept in script_ so argv() can find the file written beside it, and so a
    // later spawn in the same test can reuse it.
    script_ = fake::wrapper_script(dir, args);
    auto worker = PythonAsrWorker::spawn(runtime.executor(), fake::kPython, script_, model);
    // ADD_FAILURE does not stop the test; returning nullptr lets each test's ASSERT_TRUE(asr) end
    // it.
    if (!worker) ADD_FAILURE() << worker.error().full_text();
    return worker ? *worker : nullptr;
  }

  Result<Transcription> transcribe(PythonAsrWorker& asr, std::vector<float> samples, std::uint32_t rate,
                                   std::optional<std::string> hint) {
    // Runs the coroutine to completion on the fixture's runtime and returns its result.
    return fake::run(runtime, transcribe_owning(asr, std::move(samples), rate, std::move(hint)));
  }

  // Samples and hint are taken by value, so they live in the coroutine frame for the whole call,
  // including when a deadline wraps it.
  static net::awaitable<Result<Transcription>> transcribe_owning(PythonAsrWorker& asr,
                                                                 std::vector<float> samples,
                                                                 std::uint32_t rate,
                                                                 std::optional<std::string> hint) {
    co_return co_await asr.transcribe(samples, rate, std::move(hint));
  }

  // The arguments the worker was started with, after the script.
  std::string argv() const { return fake::read_file(script_ + ".argv"); }

  rt::Runtime runtime;
  fake::TempDir dir;
  std::string script_;
};

TEST_F(PythonAsrWorkerTest, RequestLines) {
  const std::string record = dir.file("requests");
  // Three read/reply pairs, one per call below, in order; the model name holds a space.
  auto asr = spawn({"--record", record, "script", "read", "out:{\"ok\":true}\n", "read",
                    "out:{\"ok\":true}\n", "read", "out:{\"ok\":true}\n"},
                   "large v3");
  ASSERT_TRUE(asr);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // NaN and both infinities have no JSON number, so each is written as null; -0.0 keeps its sign
  // and whole values gain .0, as in 48000.0.
  EXPECT_TRUE(transcribe(*asr, {0.5f, -0.0f, nan, 1e-7f, 48000.0f, -inf, 0.000123f}, 48000, "en"));
  // An empty sample list still sends [], and a missing hint becomes null.
  EXPECT_TRUE(transcribe(*asr, {}, 16000, std::nullopt));
  // The hint's newline and quotes are escaped, so the request stays one line.
  EXPECT_TRUE(transcribe(*asr, {1.0f}, 8000, "zh-tw\n\"q\""));
  EXPECT_EQ(fake::read_file(record),
            "{\"samples\":[0.5,-0.0,null,1e-7,48000.0,null,0.000123],\"sample_rate\":48000,\"language_hint\":"
            "\"en\"}\n"
            "{\"samples\":[],\"sample_rate\":16000,\"language_hint\":null}\n"
            "{\"samples\":[1.0],\"sample_rate\":8000,\"language_hint\":\"zh-tw\\n\\\"q\\\"\"}\n");
  EXPECT_EQ(argv(), "large v3\n");  // the model name arrives as one argument
}

TEST_F(PythonAsrWorkerTest, WarmUpSilenceIsSentAsZeros) {
  const std::string record = dir.file("requests");
  auto asr = spawn({"--record", record, "script", "read", "out:{\"ok\":true,\"text\":\"\"}\n"});
  ASSERT_TRUE(asr);
  // 128000 zeros at 16000 Hz is eight seconds of silence; a reply with only ok and an empty text
  // still succeeds.
  EXPECT_EQ(outcome(transcribe(*asr, std::vector<float>(128000, 0.0f), 16000, std::nullopt)),
            "text '' language '' confidence 0.000000");
  std::string want = "{\"samples\":[";
  // Every zero must appear as 0.0, with 128000 comma-separated items in all.
  for (int i = 0; i < 128000; ++i) want += i ? ",0.0" : "0.0";
  want += "],\"sample_rate\":16000,\"language_hint\":null}\n";
  // With EXPECT_TRUE a mismatch prints no strings; each one is about 512 KB, since 128000 times
  // the four bytes of 0.0, is 512000.
  EXPECT_TRUE(fake::read_file(record) == want);
}

TEST_F(PythonAsrWorkerTest, Replies) {
  struct Case {
    std::string reply;
    std::string want;
  };
  const std::string invalid = "invalid ASR worker response: ";
  // An error of 5000 bytes keeps its first 4096, then an ellipsis and the count of 5000 − 4096 =
  // 904 bytes cut.
  const std::string long_error(5000, 'e'), kept_error(4096, 'e');
  // The cases cover fields in any order, error ignored when ok is true, and null or missing fields
  // taking empty or zero values. They also cover unknown fields of any shape being ignored, the
  // positional array form (ok, text, language, confidence, error), and type mismatches reported in
  // the reader's words.
  const std::vector<Case> cases = {
      {R"({"ok":true})", "text '' language '' confidence 0.000000"},
      {R"({"ok":true,"text":" hi ","language":"en","confidence":1})",
       "text ' hi ' language 'en' confidence 1.000000"},
      {R"({"confidence":0.25,"language":"de","ok":true,"error":"ignored"})",
       "text '' language 'de' confidence 0.250000"},
      {R"({"ok":true,"text":null,"language":null,"confidence":null,"error":null})",
       "text '' language '' confidence 0.000000"},
      {R"({"ok":true,"text":"x","segments":[1,{"a":[]}],"info":{"k":"v"},"n":null})",
       "text 'x' language '' confidence 0.000000"},
      {R"([true,"t","fr",0.5,null])", "text 't' language 'fr' confidence 0.500000"},
      {R"({"ok":false})", "ASR worker error: "},
      {R"({"ok":false,"error":"model not loaded","text":"x"})", "ASR worker error: model not loaded"},
      {R"({"ok":false,"error":")" + long_error + "\"}",
       "ASR worker error: " + kept_error + "\u2026 (904 bytes cut)"},
      {R"({"text":"x"})", invalid + "missing field `ok`"},
      {R"({"ok":"true"})", invalid + "invalid type: string \"true\", expected a boolean"},
      {R"({"ok":true,"confidence":"high"})", invalid + "invalid type: string \"high\", expected f32"},
  };
  std::vector<std::string> script{"script"};
  // Every reply is scripted up front and answered one per read, so the calls below must run in
  // this same order.
  for (const auto& c : cases) {
    script.push_back("read");
    script.push_back("out:" + c.reply + "\n");
  }
  // Replies whose reader message carries a position: only the context and its first words are checked.
  const std::vector<std::pair<std::string, std::string>> unreadable = {
      {R"({"ok":true,"ok":true})", "duplicate field `ok`"},
      {"", "EOF while parsing a value"},
      {R"({"ok":true} {})", "trailing characters"},
  };
  for (const auto& [reply, cause] : unreadable) {
    script.push_back("read");
    script.push_back("out:" + reply + "\r\n");
  }
  auto worker = spawn(script);
  ASSERT_TRUE(worker);
  auto& asr = *worker;
  for (const auto& c : cases)
    EXPECT_THAT(outcome(transcribe(asr, {0.0f}, 16000, "en")), HasSubstr(c.want)) << c.reply;
  for (const auto& [reply, cause] : unreadable) {
    Result<Transcription> r = transcribe(asr, {0.0f}, 16000, "en");
    ASSERT_FALSE(r) << reply;
    // The top message is fixed; the reader's own text, with its position, sits in the first cause.
    EXPECT_EQ(r.error().message(), "invalid ASR worker response") << reply;
    ASSERT_FALSE(r.error().causes().empty());
    EXPECT_THAT(r.error().causes()[0], HasSubstr(cause)) << reply;
  }
}

TEST_F(PythonAsrWorkerTest, FailuresOfTheWorkerItself) {
  // The worker exits after reading the request without replying, so the client sees its stdout
  // end.
  auto asr = spawn({"script", "read", "exit:1"});
  ASSERT_TRUE(asr);
  EXPECT_EQ(outcome(transcribe(*asr, {0.0f}, 16000, "en")),
            "ASR worker closed its stdout (process likely crashed)");

  // A nonexistent interpreter path fails at spawn with the OS error (errno 2, ENOENT), not on
  // first use.
  auto missing = PythonAsrWorker::spawn(runtime.executor(), dir.file("no-python"), script_, "small");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text(),
            "failed to spawn ASR python worker: No such file or directory (os error 2)");
}

TEST_F(PythonAsrWorkerTest, ErrorOutputGoesToItsTarget) {
  log::Capture capture;
  auto asr = spawn({"script", "err:loading model\n"});
  ASSERT_TRUE(asr);
  // The stderr line reaches the log only some time after spawn, so the test waits for the first
  // record under the asr_worker_client target.
  ASSERT_TRUE(fake::eventually([&] { return !capture.records_for("asr_worker_client").empty(); }));
  EXPECT_EQ(capture.records_for("asr_worker_client")[0].message, "ASR worker stderr: loading model");
}

TEST_F(PythonAsrWorkerTest, DroppingTheLastHandleEndsTheWorker) {
  const std::string pidfile = dir.file("pid");
  // The echo worker replies with the sample count as text and the hint as language, and its pid is
  // written to pidfile.
  auto asr = spawn({"--pidfile", pidfile, "echo"});
  ASSERT_TRUE(asr);
  EXPECT_EQ(outcome(transcribe(*asr, {0.0f, 0.0f}, 16000, "en")),
            "text '2' language 'en' confidence 0.000000");
  const pid_t pid = fake::read_pid(pidfile);
  ASSERT_GT(pid, 0);
  // Shares ownership through the engine interface; the worker must live on while any handle
  // remains.
  std::shared_ptr<AsrEngine> engine = asr;  // as the pipeline holds it
  asr.reset();
  // Signal 0 only checks that the process still exists.
  EXPECT_EQ(::kill(pid, 0), 0);
  engine.reset();
  // Releasing the last shared_ptr ends the worker process.
  EXPECT_TRUE(fake::process_gone(pid));
}

TEST_F(PythonAsrWorkerTest, AbandonedCallsDoNotShiftTheReplies) {
  // The worker reads nothing at first: the long request is cut off mid-write by its caller's deadline.
  auto asr = spawn({"--start-delay", "0.5", "echo"});
  ASSERT_TRUE(asr);
  auto within = [&](std::size_t n, std::optional<std::string> hint, std::chrono::milliseconds d) {
    auto call = transcribe_owning(*asr, std::vector<float>(n, 0.25f), 48000, std::move(hint));
    // rt::with_deadline fails the call once d passes, and the call is then left unfinished.
    return fake::run(runtime, rt::with_deadline(std::move(call), d));
  };
  EXPECT_FALSE(within(384000, "en", 100ms));
  auto own = within(3, "de", 10s);  // bounded: an unfinished line would leave both sides waiting
  ASSERT_TRUE(own);
  // Text '3' and language 'de' are this call's own values, so nothing of the cut request was
  // delivered here.
  EXPECT_EQ(outcome(*own), "text '3' language 'de' confidence 0.000000");
  // Abandoned while waiting for its reply this time.
  EXPECT_FALSE(within(5, "sleep:0.3", 50ms));
  // The late reply to the five-sample call must not reach this call: it gets '1' and 'fr', not
  // '5'.
  EXPECT_EQ(outcome(transcribe(*asr, {0.0f}, 48000, "fr")), "text '1' language 'fr' confidence 0.000000");
}

TEST_F(PythonAsrWorkerTest, Name) {
  auto asr = spawn({"echo"});
  ASSERT_TRUE(asr);
  EXPECT_EQ(asr->name(), "PythonAsrWorker(faster-whisper)");
}

}  // namespace
}  // namespace zt
