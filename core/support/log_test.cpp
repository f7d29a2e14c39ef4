#include "core/support/log.hpp"

#include <gtest/gtest.h>

namespace zt::log {
namespace {

TEST(LogFilter, ParsesLevelsAndTargets) {
  auto f = parse_filter("warn,pipeline=debug,asr_worker_client=off");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->level_for("pipeline"), Level::debug);
  EXPECT_EQ(f->level_for("pipeline::inner"), Level::debug);
  EXPECT_EQ(f->level_for("pipelines"), Level::warn);
  EXPECT_EQ(f->level_for("asr_worker_client"), Level::off);
  EXPECT_EQ(f->level_for("frontend_lib"), Level::warn);
  EXPECT_EQ(parse_filter("INFO")->default_level, Level::info);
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

}  // namespace
}  // namespace zt::log
