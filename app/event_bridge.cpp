#include "app/event_bridge.hpp"

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "app/clip_duration.hpp"
#include "core/audio-output/play_clip.hpp"
#include "core/support/json_write.hpp"
#include "core/support/time.hpp"

namespace zt {
namespace {

// Carries the pipeline's reports towards the page. Payloads leave as JSON text, which the shell parses again:
// the emitter is the seam to the window, which this core knows nothing of, and text is what the page gets.
class EventsToPage {
 public:
  EventsToPage(std::shared_ptr<EventEmitter> events, std::shared_ptr<SegmentStore> store,
               std::shared_ptr<Mixer> mixer, EventBridgeClock clock)
      : events_(std::move(events)),
        store_(std::move(store)),
        mixer_(std::move(mixer)),
        clock_(std::move(clock)) {}

  void operator()(PipelineEvent event) {
    std::visit([this](auto& e) { on(e); }, event.value);
  }

 private:
  void on(const PipelineEvent::Level& level) {
    const std::uint64_t now = clock_.wall_ms();
    // Signed: a clock set back makes the difference negative, and nothing passes until it has caught up.
    const auto since = static_cast<std::int64_t>(now) - static_cast<std::int64_t>(last_level_ms_.load());
    if (since < static_cast<std::int64_t>(kLevelIntervalMs)) return;
    last_level_ms_.store(now);
    std::string payload;
    const float values[] = {level.rms, level.threshold};
    json::append_f32_array(payload, values);
    send("level", std::move(payload));
  }

  void on(const PipelineEvent::StageActive& stage) {
    std::string payload = "[";
    json::append_string(payload, stage_name(stage.stage));
    payload += stage.active ? ",true]" : ",false]";
    send("stage-active", std::move(payload));
  }

  void on(PipelineEvent::SegmentUpdated& update) {
    std::string payload =
        to_json(update.segment).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    store_->insert(std::move(update.segment));
    send("segment-updated", std::move(payload));
  }

  // Holds the speaker stage, which called it, until the clip has been heard: this wait is what keeps the
  // stage from running ahead of what is heard.
  void on(const PipelineEvent::Play& play) {
    const double wait = clip_duration(play.wav) / static_cast<double>(play.speed);
    // A clip that cannot be decoded plays nothing and still costs its wait.
    (void)play_clip(*mixer_, play.wav, play.speed);
    clock_.sleep(std::chrono::duration<double>(wait));
  }

  void send(std::string_view event, std::string payload) {
    try {
      events_->emit(event, std::move(payload));
    } catch (...) {
      // A failed delivery is ignored.
    }
  }

  std::shared_ptr<EventEmitter> events_;
  std::shared_ptr<SegmentStore> store_;
  std::shared_ptr<Mixer> mixer_;
  EventBridgeClock clock_;
  std::atomic<std::uint64_t> last_level_ms_{0};
};

}  // namespace

EventBridgeClock EventBridgeClock::system() {
  return {&unix_millis_now, [](std::chrono::duration<double> d) { std::this_thread::sleep_for(d); }};
}

EventCallback event_bridge(std::shared_ptr<EventEmitter> events, std::shared_ptr<SegmentStore> store,
                           std::shared_ptr<Mixer> mixer, EventBridgeClock clock) {
  auto bridge =
      std::make_shared<EventsToPage>(std::move(events), std::move(store), std::move(mixer), std::move(clock));
  return make_event_callback([bridge](PipelineEvent event) { (*bridge)(std::move(event)); });
}

}  // namespace zt
