/*
 * Checks Segment ids, the exact JSON text of to_json and what the terminal marks change, comparing
 * dumps as strings so key order and null fields are pinned down.
 */
#include "core/pipeline/segment.hpp"

#include <gtest/gtest.h>

namespace zt {
namespace {

TEST(Segment, IdsCountUpAcrossTheProcess) {
  Segment a = Segment::create();
  Segment b = Segment::create();
  // Only at least 1: other tests in the same process may already have taken ids.
  EXPECT_GE(a.id, 1u);
  EXPECT_EQ(b.id, a.id + 1);
}

TEST(Segment, NewSegmentJson) {
  Segment s = Segment::create();
  // Id and time overwritten so the dump is the same on every run.
  s.id = 7;
  s.detected_at_ms = 1700000000123;
  EXPECT_EQ(
      to_json(s).dump(),
      R"({"id":7,"detected_at_ms":1700000000123,"asr_text":null,"translated_text":null,)"
      R"("state":{"kind":"detected"},"spoken":false,)"
      R"("latency":{"asr_ms":null,"translate_ms":null,"queue_wait_ms":null,"speak_ms":null,"total_ms":0}})");
}

TEST(Segment, StateJsonCarriesReasonOrMessage) {
  Segment s;
  s.set_state(SegmentState::Kind::speaking);
  EXPECT_EQ(to_json(s)["state"].dump(), R"({"kind":"speaking"})");
  s.mark_missed("skipped by Jump to Live");
  EXPECT_EQ(to_json(s)["state"].dump(), R"({"kind":"missed","reason":"skipped by Jump to Live"})");
  s.mark_error("ASR failed");
  EXPECT_EQ(to_json(s)["state"].dump(), R"({"kind":"error","message":"ASR failed"})");
  s.set_state(SegmentState::Kind::queued);
  // The implicit Kind constructor leaves the text empty.
  EXPECT_EQ(s.state.text(), "");  // the old message is discarded
}

TEST(Segment, EndsRecomputeTotalAndClearSpoken) {
  Segment s;
  s.asr_text = "hello";
  s.latency.asr_ms = 120;
  s.latency.translate_ms = 30;
  s.latency.recompute_total();
  s.latency.queue_wait_ms = 9000;  // setting the wait alone does not count it yet
  EXPECT_EQ(s.latency.total_ms, 150u);
  s.spoken = true;
  s.mark_missed("waited 9000ms for the speaker, which is behind live -- skipped to catch up");
  EXPECT_FALSE(s.spoken);
  // mark_missed recomputes: 120 + 30 + 9000 = 9150.
  EXPECT_EQ(s.latency.total_ms, 9150u);
  EXPECT_EQ(to_json(s)["latency"].dump(),
            R"({"asr_ms":120,"translate_ms":30,"queue_wait_ms":9000,"speak_ms":null,"total_ms":9150})");
  EXPECT_EQ(to_json(s)["asr_text"], "hello");
}

TEST(Segment, StageNames) {
  EXPECT_EQ(stage_name(Stage::transcribing), "transcribing");
  EXPECT_EQ(stage_name(Stage::translating), "translating");
  EXPECT_EQ(stage_name(Stage::speaking), "speaking");
}

}  // namespace
}  // namespace zt
