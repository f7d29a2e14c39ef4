#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace zt::shell {

// Objects the page refers to by a number ("rid"), such as a pending update. A number names one object of one
// type: looked up as another type, or as any number it was not given, it finds nothing. Safe from any thread.
class ResourceTable {
 public:
  template <class T>
  std::uint64_t add(std::shared_ptr<T> resource) {
    std::lock_guard lock(mutex_);
    const std::uint64_t rid = next_++;
    resources_.emplace(rid, Entry{std::move(resource), typeid(T)});
    return rid;
  }

  template <class T>
  std::shared_ptr<T> get(std::uint64_t rid) const {
    std::lock_guard lock(mutex_);
    const auto it = resources_.find(rid);
    if (it == resources_.end() || it->second.type != typeid(T)) return nullptr;
    return std::static_pointer_cast<T>(it->second.object);
  }

  // False when no resource has the number.
  bool close(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    return resources_.erase(rid) > 0;
  }

 private:
  struct Entry {
    std::shared_ptr<void> object;
    std::type_index type;
  };

  mutable std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, Entry> resources_;
};

}  // namespace zt::shell
