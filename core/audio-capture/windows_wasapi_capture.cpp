#include "core/audio-capture/windows_wasapi_capture.hpp"

#include <pthread.h>

#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "core/audio-capture/pending_bytes.hpp"
#include "core/audio-capture/pulse/pulse_loopback.hpp"
#include "core/support/log.hpp"
#include "core/support/log_targets.hpp"

namespace zt {
namespace {

struct Outcome {
  std::optional<Error> error;
  bool abnormal = false;
};

Outcome stream(LoopbackSource& source, const AudioSender& sender, const std::atomic<bool>& stop_requested,
               std::chrono::milliseconds wait_limit) {
  PendingBytes pending;
  for (;;) {
    if (stop_requested.load()) break;

    auto packet = source.next_packet();
    if (!packet) return {std::move(packet).error()};  // the stream is gone: no stop
    if (!packet->empty()) {
      pending.append(*packet);
      if (!source.release_packet()) return {std::nullopt, true};
    }

    bool receiver_gone = false;
    for (;;) {
      AudioChunk chunk;
      if (!pending.pop_block(kBlockBytes, chunk.samples)) break;
      chunk.captured_at = MonoClock::now();
      chunk.sample_rate = kCaptureSampleRate;
      chunk.channels = kCaptureChannels;
      if (!sender.send(std::move(chunk))) {
        receiver_gone = true;
        break;
      }
    }
    if (receiver_gone) break;

    // A timeout only means the source was silent (paused, not playing yet); it must not end the run. But
    // a silent source sends nothing, so only here does the thread learn that its receiver is gone.
    const auto waited = source.wait_event(wait_limit);
    if (waited == LoopbackSource::Wait::failed) break;
    if (waited == LoopbackSource::Wait::timeout && sender.receiver_gone()) break;
  }
  Status stopped = source.stop();
  if (!stopped) return {std::move(stopped).error()};
  return {};
}

Outcome capture_thread_main(LoopbackOpener opener, std::optional<std::uint32_t> pid, AudioSender sender,
                            std::shared_ptr<std::atomic<bool>> stop_requested,
                            std::chrono::milliseconds wait_limit) noexcept {
  Outcome outcome;
  try {
    {
      // Dropped in this order before the log line: the source, the flag, then the sender (closing the
      // channel).
      AudioSender tx = std::move(sender);
      std::shared_ptr<std::atomic<bool>> flag = std::move(stop_requested);
      {
        auto source = opener(pid);
        if (!source) {
          outcome.error = std::move(source).error();
        } else {
          outcome = stream(**source, tx, *flag, wait_limit);
        }
      }
      flag.reset();
    }
    if (!outcome.abnormal && outcome.error) {
      log::error(log::kCaptureTarget, "WASAPI capture stopped with error: " + outcome.error->full_text());
    }
  } catch (...) {
    outcome.abnormal = true;
  }
  return outcome;
}

}  // namespace

WindowsWasapiCapture::WindowsWasapiCapture() : WindowsWasapiCapture(open_pulse_loopback, kEventWaitLimit) {}

WindowsWasapiCapture::WindowsWasapiCapture(LoopbackOpener opener, std::chrono::milliseconds event_wait_limit)
    : opener_(std::move(opener)),
      event_wait_limit_(event_wait_limit),
      stop_requested_(std::make_shared<std::atomic<bool>>(false)) {}

WindowsWasapiCapture::~WindowsWasapiCapture() {
  // A thread still held ends by itself: at a failed send, an unanswered wait once the receiver is gone, a
  // failed wait or a platform error.
  if (capture_thread_) capture_thread_->thread.detach();
}

Status WindowsWasapiCapture::start(std::optional<std::uint32_t> pid, AudioSender sender) {
  stop_requested_->exchange(false);
  auto flag = stop_requested_;
  auto end = std::make_shared<ThreadEnd>();
  std::thread thread;
  try {
    thread = std::thread([opener = opener_, pid, tx = std::move(sender), flag = std::move(flag),
                          limit = event_wait_limit_, end]() mutable noexcept {
      pthread_setname_np(pthread_self(), "wasapi-capture");
      Outcome outcome = capture_thread_main(std::move(opener), pid, std::move(tx), std::move(flag), limit);
      end->error = std::move(outcome.error);
      end->abnormal = outcome.abnormal;
    });
  } catch (const std::system_error& e) {
    return Error(os_error_text(e.code().value()));
  } catch (const std::exception& e) {
    return Error(e.what());
  }
  if (capture_thread_) capture_thread_->thread.detach();
  capture_thread_ = CaptureThread{std::move(thread), std::move(end)};
  return {};
}

Status WindowsWasapiCapture::stop() {
  stop_requested_->exchange(true);
  std::optional<CaptureThread> held = std::exchange(capture_thread_, std::nullopt);
  if (!held) return {};
  try {
    held->thread.join();
  } catch (const std::system_error& e) {
    return Error(os_error_text(e.code().value()));
  }
  if (held->end->abnormal) return Error("WASAPI capture thread panicked");
  if (held->end->error) return std::move(*held->end->error);
  return {};
}

}  // namespace zt
