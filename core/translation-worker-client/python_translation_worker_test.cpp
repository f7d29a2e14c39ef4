/*
 * Exercises PythonTranslationWorker against a fake worker started from a wrapper script in a
 * temporary directory, whose arguments give it a script of reads and outputs or make it echo. The
 * tests check the exact request lines written, how each reply becomes a translation or error text,
 * the worker exiting or failing to start, stderr reaching the log, that an abandoned call does not
 * shift later replies, and the name.
 */
#include "core/translation-worker-client/python_translation_worker.hpp"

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

using ::testing::HasSubstr;
using namespace std::chrono_literals;
namespace fake = worker::fake;

std::string outcome(const Result<std::string>& r) {
  return r ? "translation '" + *r + "'" : r.error().full_text();
}

class PythonTranslationWorkerTest : public ::testing::Test {
 protected:
  std::shared_ptr<PythonTranslationWorker> spawn(const std::vector<std::string>& args) {
    // script_ is kept so a test can read files beside it, such as its .argv record, and reuse it
    // for a second spawn.
    script_ = fake::wrapper_script(dir, args);
    auto worker = PythonTranslationWorker::spawn(runtime.executor(), fake::kPython, script_);
    if (!worker) ADD_FAILURE() << worker.error().full_text();
    return worker ? *worker : nullptr;
  }

  Result<std::string> translate(PythonTranslationWorker& mt, std::string text, std::string from = "en",
                                std::string to = "de") {
    return fake::run(runtime, mt.translate(std::move(text), std::move(from), std::move(to)));
  }

  rt::Runtime runtime;
  fake::TempDir dir;
  std::string script_;
};

TEST_F(PythonTranslationWorkerTest, RequestLineIsOneEscapedLineWithTheTextsUnchanged) {
  const std::string record = dir.file("requests");
  auto mt =
      spawn({"--record", record, "script", "read", "out:{\"ok\":true}\n", "read", "out:{\"ok\":true}\n"});
  ASSERT_TRUE(mt);
  EXPECT_TRUE(translate(*mt, " two\nlines, \"quoted\" \\ tab\t\x01\x1f\x7f / caf\xC3\xA9 ", " EN", "zh-TW"));
  EXPECT_TRUE(translate(*mt, "", "", ""));
  EXPECT_EQ(fake::read_file(record),
            "{\"text\":\" two\\nlines, \\\"quoted\\\" \\\\ tab\\t\\u0001\\u001f\x7f / caf\xC3\xA9 \","
            "\"source_lang\":\" EN\",\"target_lang\":\"zh-TW\"}\n"
            "{\"text\":\"\",\"source_lang\":\"\",\"target_lang\":\"\"}\n");
  EXPECT_EQ(fake::read_file(script_ + ".argv"), "");  // the script is the only argument
}

TEST_F(PythonTranslationWorkerTest, Replies) {
  struct Case {
    std::string reply;
    std::string want;
  };
  const std::string invalid = "invalid translation worker response: ";
  const std::string long_error(5000, 'e'), kept_error(4096, 'e');
  // Replies cover missing and null optional fields, extra keys, the array form read in field
  // order, ok false with and without an error, a long error cut to 4096 bytes with 904 noted, and
  // wrong types or a repeated key.
  const std::vector<Case> cases = {
      {R"({"ok":true})", "translation ''"},
      {R"(  {"ok":true,"translation":"  padded  "}  )", "translation '  padded  '"},
      {R"({"translation":null,"ok":true,"error":"ignored","extra":[{}]})", "translation ''"},
      {R"(["ok" ,null,null])", invalid + "invalid type: string \"ok\", expected a boolean"},
      {R"([true,"x",null])", "translation 'x'"},
      {R"({"ok":false})", "translation worker error: "},
      {R"({"ok":false,"error":"no such language","translation":"x"})",
       "translation worker error: no such language"},
      {R"({"ok":false,"error":")" + long_error + "\"}",
       "translation worker error: " + kept_error + "\u2026 (904 bytes cut)"},
      {R"({"ok":"yes"})", invalid + "invalid type: string \"yes\", expected a boolean"},
      {R"({"translation":"x"})", invalid + "missing field `ok`"},
      {R"({"ok":true,"translation":5})", invalid + "invalid type: integer `5`, expected a string"},
      {R"({"ok":true,"ok":false})", invalid + "duplicate field `ok`"},
  };
  std::vector<std::string> script{"script"};
  for (const auto& c : cases) {
    script.push_back("read");
    // Each reply ends in CRLF and must still parse.
    script.push_back("out:" + c.reply + "\r\n");
  }
  auto mt = spawn(script);
  ASSERT_TRUE(mt);
  for (const auto& c : cases) EXPECT_THAT(outcome(translate(*mt, "text")), HasSubstr(c.want)) << c.reply;
}

TEST_F(PythonTranslationWorkerTest, FailuresOfTheWorkerItself) {
  auto mt = spawn({"script", "read", "exit:1"});
  ASSERT_TRUE(mt);
  // The fake exits after reading one request, so the call ends with the closed-stdout error.
  EXPECT_EQ(outcome(translate(*mt, "text")), "translation worker closed its stdout (process likely crashed)");

  auto missing = PythonTranslationWorker::spawn(runtime.executor(), dir.file("no-python"), script_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text(),
            "failed to spawn translation python worker: No such file or directory (os error 2)");
}

TEST_F(PythonTranslationWorkerTest, ErrorOutputGoesToItsTarget) {
  log::Capture capture;
  auto mt = spawn({"script", "err:loading NLLB\n"});
  ASSERT_TRUE(mt);
  // stderr arrives in the background, so the test polls until a record under
  // translation_worker_client appears.
  ASSERT_TRUE(fake::eventually([&] { return !capture.records_for("translation_worker_client").empty(); }));
  EXPECT_EQ(capture.records_for("translation_worker_client")[0].message,
            "translation worker stderr: loading NLLB");
}

TEST_F(PythonTranslationWorkerTest, AbandonedCallDoesNotShiftTheReplies) {
  auto mt = spawn({"echo"});
  ASSERT_TRUE(mt);
  // The echoing fake answers this request only after the 50 ms deadline has abandoned it.
  auto call = mt->translate("sleep:0.3:late", "en", "de");
  EXPECT_FALSE(fake::run(runtime, rt::with_deadline(std::move(call), 50ms)));
  // The next call must get its own text back, not the late reply to the abandoned one.
  EXPECT_EQ(outcome(translate(*mt, "own")), "translation 'own'");
}

TEST_F(PythonTranslationWorkerTest, Name) {
  auto mt = spawn({"echo"});
  ASSERT_TRUE(mt);
  EXPECT_EQ(mt->name(), "PythonTranslationWorker(NLLB-200)");
}

}  // namespace
}  // namespace zt
