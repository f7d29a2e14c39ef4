/*
 * Implements the store's two operations as one map access each under the store's mutex; find
 * returns a copy, so callers never hold references into the map.
 */
#include "app/segment_store.hpp"

#include <utility>

namespace zt {

void SegmentStore::insert(Segment segment) {
  const std::uint64_t id = segment.id;
  std::lock_guard<std::mutex> lock(mutex_);
  segments_.insert_or_assign(id, std::move(segment));
}

std::optional<Segment> SegmentStore::find(std::uint64_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = segments_.find(id);
  if (it == segments_.end()) return std::nullopt;
  return it->second;
}

}  // namespace zt
