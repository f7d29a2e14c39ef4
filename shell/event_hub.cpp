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
  const std::string event_json = nlohmann::json(event).dump();
  for (auto& [label, window] : windows_) {
    if (target != nullptr && label != *target) continue;
    for (const Listener& l : window.listeners) {
      if (l.event != event) continue;
      window.run_script("window.__ztDispatch(" + std::to_string(l.handler) + ", " + event_json + ", " +
                        *json + ")");
    }
  }
}

void EventHub::add_window(std::string label, ScriptRunner run_script) {
  windows_[std::move(label)] = Window{std::move(run_script), {}};
}

void EventHub::remove_window(std::string_view label) {
  if (const auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
}

void EventHub::page_loaded(std::string_view label) {
  if (const auto it = windows_.find(label); it != windows_.end()) it->second.listeners.clear();
}

std::uint64_t EventHub::listen(std::string_view label, std::string event, std::uint64_t handler) {
  const std::uint64_t id = next_event_id_++;
  if (const auto it = windows_.find(label); it != windows_.end()) {
    it->second.listeners.push_back({std::move(event), id, handler});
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
