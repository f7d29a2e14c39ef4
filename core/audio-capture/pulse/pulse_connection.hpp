#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/support/result.hpp"

namespace zt::pulse {

// Limit for connecting to the sound server and for one request to it: a local server answers in milliseconds,
// a wedged one must not hang the caller.
inline constexpr std::chrono::milliseconds kRequestLimit{10000};

// One client connection to the sound server, with a loop of its own turned by the calling thread only.
class Connection {
 public:
  static Result<std::unique_ptr<Connection>> open(std::chrono::milliseconds limit = kRequestLimit);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  pa_context* context() const { return context_; }
  bool usable() const;
  // The context's last failure, under `what`.
  Error error(std::string what) const;

  // One turn of the loop, waiting at most `limit` for something to happen: the number of events dispatched,
  // or a negative value when the loop failed.
  int iterate(std::chrono::milliseconds limit);
  // Turns the loop until `done` holds; fails when the connection breaks or `limit` passes.
  Status run_until(const std::function<bool()>& done, std::string_view what,
                   std::chrono::milliseconds limit = kRequestLimit);
  // Waits for a request to finish and releases it; `op` may be null (the request could not be sent).
  Status await(pa_operation* op, std::string_view what, std::chrono::milliseconds limit = kRequestLimit);

 private:
  Connection() = default;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

}  // namespace zt::pulse
