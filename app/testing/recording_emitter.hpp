#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/event_emitter.hpp"

namespace zt::testing {

// Keeps every event it is given, in order, from any thread.
class RecordingEmitter final : public EventEmitter {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };

  void emit(std::string_view event, std::string payload) override {
    std::chrono::steady_clock::duration linger{};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (event == linger_event_) linger = linger_;
      events_.push_back({std::string(event), std::move(payload)});
    }
    changed_.notify_all();
    std::this_thread::sleep_for(linger);
  }

  // Keeps the sender of `event` waiting for `time` after the event has been recorded.
  void linger_after(std::string event, std::chrono::steady_clock::duration time) {
    std::lock_guard<std::mutex> lock(mutex_);
    linger_event_ = std::move(event);
    linger_ = time;
  }

  std::vector<Event> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

  // Waits up to `limit` until `done(events)` holds; true if it did.
  template <class F>
  bool wait_until(F done, std::chrono::steady_clock::duration limit = std::chrono::seconds(20)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(events_); });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
  std::string linger_event_;
  std::chrono::steady_clock::duration linger_{};
};

}  // namespace zt::testing
