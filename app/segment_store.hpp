#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "core/pipeline/segment.hpp"

namespace zt {

// The latest copy of every segment of one run, by id. One store per run, shared (std::shared_ptr) by the
// run's event bridge, the run itself and segment replay; safe from any thread. Entries are added or
// replaced, never removed. Its lock is held for one insertion or one lookup only; take it after, never
// before, the managed state's lock.
class SegmentStore {
 public:
  // Replaces any earlier copy with the same id.
  void insert(Segment segment);
  std::optional<Segment> find(std::uint64_t id) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, Segment> segments_;
};

}  // namespace zt
