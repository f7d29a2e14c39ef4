#pragma once

// Fakes shared by the pipeline's tests: engines with scripted answers, a scripted capture and a recording
// event callback.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/pipeline/asr_engine.hpp"
#include "core/pipeline/audio_capture.hpp"
#include "core/pipeline/pipeline_event.hpp"
#include "core/pipeline/pronunciation_fixer.hpp"
#include "core/pipeline/segment.hpp"
#include "core/pipeline/translator.hpp"
#include "core/pipeline/tts_engine.hpp"
#include "core/runtime/net.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"

namespace zt::testing {

using namespace std::chrono_literals;

template <class T>
T block_on(rt::Runtime& runtime, net::awaitable<T> task) {
  return rt::spawn(runtime.executor(), std::move(task)).wait();
}

// How a fake engine answers one call.
template <class T>
struct Reply {
  Result<T> result;
  std::chrono::milliseconds delay{0};
  bool never = false;
  std::optional<std::string> throws;  // the engine throws a runtime_error with this text instead
};

template <class T>
Reply<T> answer(T value, std::chrono::milliseconds delay = 0ms) {
  return Reply<T>{Result<T>(std::move(value)), delay, false, std::nullopt};
}
template <class T>
Reply<T> failure(Error error) {
  return Reply<T>{Result<T>(std::move(error)), 0ms, false, std::nullopt};
}
template <class T>
Reply<T> never_answers() {
  return Reply<T>{Result<T>(Error("unreachable")), 0ms, true, std::nullopt};
}
template <class T>
Reply<T> throwing(std::string what) {
  return Reply<T>{Result<T>(Error("unreachable")), 0ms, false, std::move(what)};
}

// Waits as the reply asks; an abandoned call ends here with operation_aborted.
template <class T>
net::awaitable<Result<T>> deliver(Reply<T> reply) {
  if (reply.never || reply.delay > 0ms) {
    net::steady_timer timer(co_await net::this_coro::executor);
    timer.expires_after(reply.never ? std::chrono::milliseconds(std::chrono::hours(1)) : reply.delay);
    co_await timer.async_wait(net::use_awaitable);
  }
  if (reply.throws) throw std::runtime_error(*reply.throws);
  co_return std::move(reply.result);
}

// An error with a message and two causes.
inline Error two_cause_error(std::string message) {
  return Error("broken pipe (os error 32)")
      .context("failed to write the request")
      .context(std::move(message));
}

// The calls a fake engine received, safe to read while it is being called.
template <class Call>
class CallLog {
 public:
  // Returns the call's index, counting from 0.
  std::size_t record(Call call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    return calls_.size() - 1;
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

class FakeAsr : public AsrEngine {
 public:
  struct Call {
    std::size_t samples = 0;
    std::uint32_t sample_rate = 0;
    std::optional<std::string> hint;
  };
  using Script = std::function<Reply<Transcription>(std::size_t call)>;

  explicit FakeAsr(Script script) : script_(std::move(script)) {}

  net::awaitable<Result<Transcription>> transcribe(std::span<const float> samples, std::uint32_t sample_rate,
                                                   std::optional<std::string> hint) override {
    const std::size_t index = log_.record(Call{samples.size(), sample_rate, hint});
    Reply<Transcription> reply = script_(index);
    co_return co_await deliver(std::move(reply));
  }
  std::string_view name() const override { return "FakeAsr"; }

  std::vector<Call> calls() const { return log_.calls(); }

 private:
  Script script_;
  CallLog<Call> log_;
};

inline std::shared_ptr<FakeAsr> asr_saying(std::string text, std::chrono::milliseconds delay = 0ms) {
  return std::make_shared<FakeAsr>([text = std::move(text), delay](std::size_t) {
    return answer(Transcription{text, "en", 0.9f}, delay);
  });
}

class FakeTranslator : public Translator {
 public:
  struct Call {
    std::string text, source, target;
  };
  using Script = std::function<Reply<std::string>(const std::string& text)>;

  explicit FakeTranslator(Script script) : script_(std::move(script)) {}

  net::awaitable<Result<std::string>> translate(std::string text, std::string source_lang,
                                                std::string target_lang) override {
    log_.record(Call{text, source_lang, target_lang});
    Reply<std::string> reply = script_(text);
    co_return co_await deliver(std::move(reply));
  }
  std::string_view name() const override { return "FakeTranslator"; }

  std::vector<Call> calls() const { return log_.calls(); }

 private:
  Script script_;
  CallLog<Call> log_;
};

inline std::shared_ptr<FakeTranslator> echo_translator(std::chrono::milliseconds delay = 0ms) {
  return std::make_shared<FakeTranslator>([delay](const std::string& text) { return answer(text, delay); });
}

using Wav = std::vector<std::uint8_t>;

class FakeTts : public TtsEngine {
 public:
  struct Call {
    std::string text, voice;
  };
  using Script = std::function<Reply<Wav>(const std::string& text)>;

  explicit FakeTts(Script script) : script_(std::move(script)) {}

  net::awaitable<Result<Wav>> synthesize(std::string text, std::string voice) override {
    log_.record(Call{text, voice});
    Reply<Wav> reply = script_(text);
    co_return co_await deliver(std::move(reply));
  }
  std::string_view name() const override { return "FakeTts"; }

  std::vector<Call> calls() const { return log_.calls(); }

 private:
  Script script_;
  CallLog<Call> log_;
};

inline std::shared_ptr<FakeTts> tts_answering(Wav wav = {'R', 'I', 'F', 'F'},
                                              std::chrono::milliseconds delay = 0ms) {
  return std::make_shared<FakeTts>(
      [wav = std::move(wav), delay](const std::string&) { return answer(wav, delay); });
}

class UpperCaseFixer : public PronunciationFixer {
 public:
  std::string fix(std::string_view text) const override {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
  }
  std::string_view name() const override { return "UpperCaseFixer"; }
};

// Records every event. Lines describe them compactly, segment ids counted from the first segment made after
// the recorder: "#1 queued", "#2 missed: <reason>", "+transcribing", "-speaking", "play #1 x1.15", "level".
class Recorder {
 public:
  // Called after an event has been recorded, outside the recorder's lock (to hold the reporting task).
  std::function<void(const PipelineEvent&)> hook;

  Recorder() : base_id_(Segment::create().id + 1) {}

  EventCallback callback() {
    return make_event_callback([this](PipelineEvent event) {
      const bool level = std::holds_alternative<PipelineEvent::Level>(event.value);
      {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
      }
      if (!level) changed_.notify_all();  // waits look at the other reports only
      if (hook) hook(event);
    });
  }

  std::vector<PipelineEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::uint64_t id(std::uint64_t relative) const { return base_id_ + relative - 1; }

  std::string describe(const PipelineEvent& event) const {
    if (const auto* level = std::get_if<PipelineEvent::Level>(&event.value)) {
      (void)level;
      return "level";
    }
    if (const auto* active = std::get_if<PipelineEvent::StageActive>(&event.value)) {
      return fmt::format("{}{}", active->active ? '+' : '-', stage_name(active->stage));
    }
    if (const auto* updated = std::get_if<PipelineEvent::SegmentUpdated>(&event.value)) {
      const Segment& s = updated->segment;
      std::string line = fmt::format("#{} {}", s.id - base_id_ + 1, s.state.name());
      if (!s.state.text().empty()) line += ": " + s.state.text();
      return line;
    }
    const auto& play = std::get<PipelineEvent::Play>(event.value);
    return fmt::format("play #{} x{:.2f}", play.segment_id - base_id_ + 1, play.speed);
  }

  // Every line but the Level reports.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& e : events()) {
      if (!std::holds_alternative<PipelineEvent::Level>(e.value)) out.push_back(describe(e));
    }
    return out;
  }

  // The segment reports, in order.
  std::vector<Segment> segments() const {
    std::vector<Segment> out;
    for (const auto& e : events()) {
      if (const auto* u = std::get_if<PipelineEvent::SegmentUpdated>(&e.value)) out.push_back(u->segment);
    }
    return out;
  }

  // Waits until `done` holds for the events, checked after each report but a Level; false after `timeout`.
  // `done` runs under the recorder's lock and must not call back into it.
  bool wait_until_events(const std::function<bool(const std::vector<PipelineEvent>&)>& done,
                         std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(events_); });
  }

  // The same for the lines.
  bool wait_until(const std::function<bool(const std::vector<std::string>&)>& done,
                  std::chrono::milliseconds timeout = 10s) {
    return wait_until_events(
        [&](const std::vector<PipelineEvent>& events) {
          std::vector<std::string> current;
          for (const auto& e : events) {
            if (!std::holds_alternative<PipelineEvent::Level>(e.value)) current.push_back(describe(e));
          }
          return done(current);
        },
        timeout);
  }

  bool wait_for_line(const std::string& line, std::chrono::milliseconds timeout = 10s) {
    return wait_until(
        [&](const std::vector<std::string>& l) { return std::find(l.begin(), l.end(), line) != l.end(); },
        timeout);
  }

 private:
  const std::uint64_t base_id_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<PipelineEvent> events_;
};

// A block of constant samples: its RMS is |value|.
inline AudioChunk block(float value, std::uint32_t rate = 48000, std::uint16_t channels = 2,
                        std::size_t frames = 1024) {
  return AudioChunk{std::vector<float>(frames * channels, value), MonoClock::now(), rate, channels};
}

inline void append(std::vector<AudioChunk>& blocks, std::size_t count, float value) {
  for (std::size_t i = 0; i < count; ++i) blocks.push_back(block(value));
}

// What a FakeCapture did, kept beyond the capture's life (the run owns the capture).
struct CaptureLog {
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  std::atomic<std::size_t> sent{0};
  std::optional<std::uint32_t> pid;
};

// Sends its scripted blocks from a thread of its own, then ends its stream, or, with `keep_sending`, sends
// the last block again every millisecond until stopped.
class FakeCapture : public AudioCapture {
 public:
  struct Script {
    std::vector<AudioChunk> blocks;
    bool keep_sending = false;
    bool hold_stream = false;  // keep the sender until stopped instead of ending the stream
    std::optional<Error> start_error;
    std::optional<Error> stop_error;
  };

  FakeCapture(Script script, std::shared_ptr<CaptureLog> log)
      : script_(std::move(script)), log_(std::move(log)) {}
  ~FakeCapture() override { finish(); }

  Status start(std::optional<std::uint32_t> pid, AudioSender sender) override {
    ++log_->starts;
    log_->pid = pid;
    if (script_.start_error) return *script_.start_error;
    thread_ = std::thread([this, sender = std::move(sender)]() mutable {
      for (const auto& b : script_.blocks) {
        sender.send(b);
        ++log_->sent;
      }
      while (script_.keep_sending && !stopping_.load() && !script_.blocks.empty()) {
        sender.send(script_.blocks.back());
        ++log_->sent;
        std::this_thread::sleep_for(1ms);
      }
      if (!script_.hold_stream) return;
      std::unique_lock lock(mutex_);
      stop_requested_.wait(lock, [&] { return stopping_.load(); });
    });
    return {};
  }

  Status stop() override {
    ++log_->stops;
    finish();
    if (script_.stop_error) return *script_.stop_error;
    return {};
  }

  std::string_view name() const override { return "FakeCapture"; }

 private:
  void finish() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stop_requested_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  Script script_;
  std::shared_ptr<CaptureLog> log_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable stop_requested_;
  std::atomic<bool> stopping_{false};
};

}  // namespace zt::testing
