#include "shell/event_hub.hpp"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/support/log.hpp"
#include "core/support/log_targets.hpp"

namespace zt::shell {
namespace {

// The payload parsed and written again (nlohmann), so that only a JSON value ever reaches the page's script:
// the seam from the application core is text, as the page receives it, and whatever emits over it (the run's
// events, the commands, the test build's event feed) is not trusted to have written valid JSON.
std::optional<std::string> normalised(std::string_view event, const std::string& payload) {
  auto value = nlohmann::json::parse(payload, nullptr, false);
  if (value.is_discarded()) {
    log::warn(log::kFrontendTarget, "event dropped: its payload is not JSON", {log::field("event", event)});
    return std::nullopt;
  }
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void EventHub::emit(std::string_view event, std::string payload) {
  post_([this, event = std::string(event), payload = std::move(payload)] {
    dispatch_to_pages(nullptr, event, payload);
  });
}

void EventHub::emit_to(std::string_view target, std::string_view event, std::string payload) {
  post_([this, target = std::string(target), event = std::string(event), payload = std::move(payload)] {
    dispatch_to_pages(&target, event, payload);
  });
}

void EventHub::dispatch_to_pages(const std::string* target, const std::string& event,
                                 const std::string& payload) {
  const auto json = normalised(event, payload);
  if (!json) return;
  for (auto& [label, window] : windows_) {
    if (target != nullptr && label != *target) continue;
    for (const Listener& l : window.listeners) {
      if (l.event == event) deliver(window, l, *json);
    }
  }
}

void EventHub::deliver(Window& window, const Listener& listener, const std::string& payload_json) {
  window.run_script("window.__ztDispatch(" + std::to_string(listener.handler) + ", " +
                    nlohmann::json(listener.event).dump() + ", " + payload_json + ")");
}

void EventHub::add_window(std::string label, ScriptRunner run_script) {
  windows_[std::move(label)] = Window{std::move(run_script), {}, {}};
}

void EventHub::remove_window(std::string_view label) {
  if (const auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
}

void EventHub::page_loaded(std::string_view label) {
  if (const auto it = windows_.find(label); it != windows_.end()) it->second.listeners.clear();
}

void EventHub::emit_on_listen(std::string_view label, std::string event, std::string payload) {
  const auto it = windows_.find(label);
  if (it == windows_.end()) return;
  auto json = normalised(event, payload);
  if (json) it->second.awaiting_listener.emplace_back(std::move(event), std::move(*json));
}

std::uint64_t EventHub::listen(std::string_view label, std::string event, std::uint64_t handler) {
  const std::uint64_t id = next_event_id_++;
  const auto it = windows_.find(label);
  if (it == windows_.end()) return id;
  Window& window = it->second;
  const Listener& added = window.listeners.emplace_back(Listener{std::move(event), id, handler});
  // The page's handler exists before it asks to listen, so the payload may go to it at once.
  auto& awaiting = window.awaiting_listener;
  for (auto a = awaiting.begin(); a != awaiting.end();) {
    if (a->first != added.event) {
      ++a;
      continue;
    }
    deliver(window, added, a->second);
    a = awaiting.erase(a);
  }
  return id;
}

void EventHub::unlisten(std::string_view label, std::string_view event, std::uint64_t event_id) {
  if (const auto it = windows_.find(label); it != windows_.end()) {
    std::erase_if(it->second.listeners,
                  [&](const Listener& l) { return l.event == event && l.event_id == event_id; });
  }
}

}  // namespace zt::shell
