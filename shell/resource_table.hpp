#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace zt::shell {

// Objects the page refers to by a number ("rid"), such as a pending update. Safe from any thread.
class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<void> resource) {
    std::lock_guard lock(mutex_);
    const std::uint32_t rid = next_++;
    resources_[rid] = std::move(resource);
    return rid;
  }

  template <class T>
  std::shared_ptr<T> get(std::uint32_t rid) const {
    std::lock_guard lock(mutex_);
    const auto it = resources_.find(rid);
    return it == resources_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  // False when no resource has the number.
  bool close(std::uint32_t rid) {
    std::lock_guard lock(mutex_);
    return resources_.erase(rid) > 0;
  }

 private:
  mutable std::mutex mutex_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, std::shared_ptr<void>> resources_;
};

}  // namespace zt::shell
