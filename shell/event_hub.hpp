#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/event_emitter.hpp"
#include "shell/main_loop.hpp"

namespace zt::shell {

// The page subscriptions of every window, and the delivery of events to them. `emit` may be called from any
// thread: the delivery is handed to the main loop, where everything else here runs.
class EventHub final : public EventEmitter {
 public:
  // Runs a script in one window's page.
  using ScriptRunner = std::function<void(const std::string& script)>;

  explicit EventHub(MainLoopPoster post = run_on_main_loop) : post_(std::move(post)) {}

  // Every window that listens to `event` gets `payload` (one JSON value as text); an invalid payload is
  // dropped.
  void emit(std::string_view event, std::string payload) override;
  // Only the window labelled `target`.
  void emit_to(std::string_view target, std::string_view event, std::string payload);

  // Main loop only. A window's page subscribes through these; a new page load starts with none.
  void add_window(std::string label, ScriptRunner run_script);
  void remove_window(std::string_view label);
  void page_loaded(std::string_view label);
  // What a page that is not there yet must hear: the next subscription to `event` in the window labelled
  // `label`, in whatever page it loads, gets `payload` once, as it subscribes.
  void emit_on_listen(std::string_view label, std::string event, std::string payload);
  // The event id of a new subscription of page handler `handler`.
  std::uint64_t listen(std::string_view label, std::string event, std::uint64_t handler);
  void unlisten(std::string_view label, std::string_view event, std::uint64_t event_id);

 private:
  struct Listener {
    std::string event;
    std::uint64_t event_id;
    std::uint64_t handler;
  };
  struct Window {
    ScriptRunner run_script;
    std::vector<Listener> listeners;
    std::vector<std::pair<std::string, std::string>> awaiting_listener;  // event, payload
  };

  void dispatch_to_pages(const std::string* target, const std::string& event, const std::string& payload);
  static void deliver(Window& window, const Listener& listener, const std::string& payload_json);

  MainLoopPoster post_;
  std::map<std::string, Window, std::less<>> windows_;
  std::uint64_t next_event_id_ = 1;
};

}  // namespace zt::shell
