/*
 * Tests the filter parser's levels, parent matching and rejections, and checks that writes reach a
 * Capture with fields as rendered and control characters escaped. written_by redirects standard
 * output into a temporary file around one call, so the last check reads the exact line the sink
 * produced.
 */
#include "core/support/log.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace zt::log {
namespace {

TEST(LogFilter, ParsesLevelsAndTargets) {
  auto f = parse_filter("warn,pipeline=debug,asr_worker_client=off");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->level_for("pipeline"), Level::debug);
  EXPECT_EQ(f->level_for("pipeline::inner"), Level::debug);
  // "pipelines" is not a child of "pipeline", so it falls back to the bare default, warn.
  EXPECT_EQ(f->level_for("pipelines"), Level::warn);
  EXPECT_EQ(f->level_for("asr_worker_client"), Level::off);
  EXPECT_EQ(f->level_for("frontend_lib"), Level::warn);
  EXPECT_EQ(parse_filter("INFO")->default_level, Level::info);
  // A bare target turns on all of its levels.
  EXPECT_EQ(parse_filter("pipeline")->level_for("pipeline"), Level::trace);
}

TEST(LogFilter, RejectsWhatIsNoFilter) {
  for (const char* bad : {"", "pipeline=loud", "=info", "not a filter", "a=b=c"}) {
    EXPECT_FALSE(parse_filter(bad)) << bad;
  }
}

TEST(Log, CaptureSeesMessageAndFields) {
  Capture capture;
  info("pipeline", "asr", {field("text", "hello \"you\""), field("asr_ms", 42u), field("speed", 1.15f)});
  auto records = capture.records_for("pipeline");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "asr");
  EXPECT_EQ(records[0].level, Level::info);
  EXPECT_EQ(records[0].fields,
            (std::vector<Field>{{"text", "\"hello \\\"you\\\"\""}, {"asr_ms", "42"}, {"speed", "1.15"}}));
}

// What one call writes to standard output, where the sink writes.
std::string written_by(void (*log)()) {
  char path[] = "/tmp/zt-log-test-XXXXXX";
  const int file = ::mkstemp(path);
  EXPECT_GE(file, 0);
  // Flushing before dup2 keeps earlier buffered output out of the file. Flushing again after the
  // call pushes this call's output into the file before stdout is restored.
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(file, STDOUT_FILENO);
  log();
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(file);
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ::unlink(path);
  return text;
}

using namespace std::string_literals;

// Outside text in a record: its control characters are escaped, its words and other bytes kept.
TEST(Log, ControlCharactersAreWrittenEscaped) {
  struct Case {
    std::string text, written;
  };
  // The "s literals keep the embedded zero byte and the bytes after it; a plain literal would end
  // the text there.
  const std::vector<Case> cases = {
      {"\x1b[2Jred\rover\0"s, "\\x1b[2Jred\\rover\\x00"},
      {"two\nlines\ttab \x7f\x01\x1f", "two\\nlines\\ttab \\x7f\\x01\\x1f"},
      {"C1 \xC2\x9B[31m \xC2\x85 \xC2\x80", "C1 \\x9b[31m \\x85 \\x80"},
      {"kept: caf\xC3\xA9 \xC2\xA0 \\x1b \xFF \xC2", "kept: caf\xC3\xA9 \xC2\xA0 \\x1b \xFF \xC2"},
  };
  for (const Case& c : cases) {
    Capture capture;
    warn("log_test", "worker said: " + c.text, {Field{"raw", c.text}});
    auto records = capture.records_for("log_test");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "worker said: " + c.written);
    EXPECT_EQ(records[0].fields[0].value, c.written);
  }

  // The capture checks above run under any filter, but the sink check needs warnings enabled for
  // this target.
  if (!enabled("log_test", Level::warn)) GTEST_SKIP() << "ZORVIKTRANSLATOR_LOG leaves warnings out";
  const std::string line = written_by([] {
    warn("log_test", "worker said: \x1b[2Jred\rover\0!"s, {Field{"raw", "\x1b\n"}});
  });
  // The level may be coloured; what follows the target is the record's own text.
  const auto start = line.find("log_test: ");
  ASSERT_NE(start, std::string::npos) << line;
  // The expected text ends in the newline the sink appends after each record.
  EXPECT_EQ(line.substr(start), "log_test: worker said: \\x1b[2Jred\\rover\\x00! raw=\\x1b\\n\n");
}

}  // namespace
}  // namespace zt::log
