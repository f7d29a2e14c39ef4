/*
 * Implements the segment record: process-wide ids, state names, the latency total, the two
 * terminal marks and the JSON form. to_json builds ordered_json, so keys come out in insertion
 * order and absent values as null.
 */
#include "core/pipeline/segment.hpp"

#include <atomic>

namespace zt {
namespace {

// Shared by every thread that creates segments; relaxed order suffices because only the uniqueness
// and increase of the values matter.
std::atomic<std::uint64_t> next_segment_id{1};

// An absent value becomes null rather than dropping the key, so every latency key is always
// present.
nlohmann::ordered_json optional_ms(const std::optional<std::uint64_t>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string_view SegmentState::name() const {
  switch (kind_) {
    case Kind::detected:
      return "detected";
    case Kind::transcribing:
      return "transcribing";
    case Kind::translating:
      return "translating";
    case Kind::queued:
      return "queued";
    case Kind::speaking:
      return "speaking";
    case Kind::spoken:
      return "spoken";
    case Kind::missed:
      return "missed";
    case Kind::error:
      return "error";
  }
  // Reached only for a Kind outside the enumerators, such as one cast from an integer.
  return "";
}

void SegmentLatency::recompute_total() {
  // Unmeasured parts count as 0: asr 120 and translate 30 with no wait or speak give 150.
  total_ms = asr_ms.value_or(0) + translate_ms.value_or(0) + queue_wait_ms.value_or(0) + speak_ms.value_or(0);
}

Segment Segment::create() {
  Segment s;
  // fetch_add returns the value before the increment, so the first segment gets 1.
  s.id = next_segment_id.fetch_add(1, std::memory_order_relaxed);
  s.detected_at_ms = unix_millis_now();
  return s;
}

void Segment::mark_missed(std::string reason) {
  state = SegmentState::missed(std::move(reason));
  spoken = false;
  // Recomputed so a part set since the last recompute, such as queue_wait_ms, is counted in the
  // ended record.
  latency.recompute_total();
}

void Segment::mark_error(std::string message) {
  state = SegmentState::error(std::move(message));
  spoken = false;
  latency.recompute_total();
}

nlohmann::ordered_json to_json(const Segment& s) {
  nlohmann::ordered_json state;
  state["kind"] = s.state.name();
  // Only missed and error carry text, under different keys; other kinds produce "kind" alone.
  if (s.state.kind() == SegmentState::Kind::missed) state["reason"] = s.state.text();
  if (s.state.kind() == SegmentState::Kind::error) state["message"] = s.state.text();

  nlohmann::ordered_json latency;
  latency["asr_ms"] = optional_ms(s.latency.asr_ms);
  latency["translate_ms"] = optional_ms(s.latency.translate_ms);
  latency["queue_wait_ms"] = optional_ms(s.latency.queue_wait_ms);
  latency["speak_ms"] = optional_ms(s.latency.speak_ms);
  // Never null; 0 until a recompute.
  latency["total_ms"] = s.latency.total_ms;

  nlohmann::ordered_json j;
  j["id"] = s.id;
  j["detected_at_ms"] = s.detected_at_ms;
  j["asr_text"] = optional_text(s.asr_text);
  j["translated_text"] = optional_text(s.translated_text);
  j["state"] = std::move(state);
  j["spoken"] = s.spoken;
  j["latency"] = std::move(latency);
  return j;
}

std::string_view stage_name(Stage stage) {
  switch (stage) {
    case Stage::transcribing:
      return "transcribing";
    case Stage::translating:
      return "translating";
    case Stage::speaking:
      return "speaking";
  }
  return "";
}

}  // namespace zt
