#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/support/time.hpp"

namespace zt {

// Where a segment stands. `missed` carries a reason, `error` a message.
class SegmentState {
 public:
  enum class Kind { detected, transcribing, translating, queued, speaking, spoken, missed, error };

  SegmentState() = default;
  SegmentState(Kind kind) : kind_(kind) {}  // implicit, for the plain kinds
  static SegmentState missed(std::string reason) { return SegmentState(Kind::missed, std::move(reason)); }
  static SegmentState error(std::string message) { return SegmentState(Kind::error, std::move(message)); }

  Kind kind() const { return kind_; }
  std::string_view name() const;
  // The reason of a missed state or the message of an error state; empty for the other kinds.
  const std::string& text() const { return text_; }

  bool operator==(const SegmentState&) const = default;

 private:
  SegmentState(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_ = Kind::detected;
  std::string text_;
};

struct SegmentLatency {
  std::optional<std::uint64_t> asr_ms;
  std::optional<std::uint64_t> translate_ms;
  std::optional<std::uint64_t> queue_wait_ms;
  std::optional<std::uint64_t> speak_ms;
  std::uint64_t total_ms = 0;

  // total_ms becomes the sum of the measured parts.
  void recompute_total();
  bool operator==(const SegmentLatency&) const = default;
};

// One stretch of speech from its cut until it is spoken or given up.
struct Segment {
  std::uint64_t id = 0;
  std::uint64_t detected_at_ms = 0;
  std::optional<std::string> asr_text;
  std::optional<std::string> translated_text;
  SegmentState state;
  bool spoken = false;
  SegmentLatency latency;
  // Not part of the JSON form: when the translation stage queued the segment for the speaker.
  std::optional<MonoInstant> queued_at;

  // A record with the next process-wide id (1 for the first), stamped with the wall clock now.
  static Segment create();

  void set_state(SegmentState s) { state = std::move(s); }
  // The three steps of every missed end: state missed, not spoken, total recomputed.
  void mark_missed(std::string reason);
  // The same three steps for an error end.
  void mark_error(std::string message);

  bool operator==(const Segment&) const = default;
};

// The JSON form sent to the page: keys in field order, null for absent values, "state" with "kind" first.
nlohmann::ordered_json to_json(const Segment& segment);

enum class Stage { transcribing, translating, speaking };
std::string_view stage_name(Stage stage);

}  // namespace zt
