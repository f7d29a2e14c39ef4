#pragma once

#include <string>
#include <string_view>

namespace zt {

// How the application core's events reach the page. The shell implements it; the core calls it from any
// thread, and a delivery that fails is ignored.
class EventEmitter {
 public:
  virtual ~EventEmitter() = default;

  // `payload` is one JSON value as text ("null" for none).
  virtual void emit(std::string_view event, std::string payload) = 0;
};

}  // namespace zt
