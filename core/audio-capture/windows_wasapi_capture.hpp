#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "core/audio-capture/loopback_source.hpp"
#include "core/pipeline/audio_capture.hpp"

namespace zt {

// The capture format: constants, never read back from the device.
inline constexpr std::uint32_t kCaptureSampleRate = 48000;
inline constexpr std::uint16_t kCaptureChannels = 2;
inline constexpr std::size_t kBlockBytes = 8192;  // 1024 frames, 2048 floats
inline constexpr std::chrono::milliseconds kEventWaitLimit{1000};

// Captures one process tree or the whole default output on a thread of its own, in blocks of 1024 frames.
// Despite its name it records through the sound server (PulseAudio, pulse/); the name is the one its users
// and logs know.
// A source that fails ends the stream, and stop then returns the failure: a run must not end on it as if
// stopped.
class WindowsWasapiCapture final : public AudioCapture {
 public:
  // Over the sound server.
  WindowsWasapiCapture();
  // Over another source, with another limit per event wait (tests).
  WindowsWasapiCapture(LoopbackOpener opener, std::chrono::milliseconds event_wait_limit);
  ~WindowsWasapiCapture() override;
  WindowsWasapiCapture(const WindowsWasapiCapture&) = delete;
  WindowsWasapiCapture& operator=(const WindowsWasapiCapture&) = delete;

  Status start(std::optional<std::uint32_t> pid, AudioSender sender) override;
  Status stop() override;
  std::string_view name() const override { return "WindowsWasapiCapture"; }

 private:
  // How the thread ended: written by the thread alone, read once it has been joined.
  struct ThreadEnd {
    std::optional<Error> error;
    bool abnormal = false;
  };
  struct CaptureThread {
    std::thread thread;
    std::shared_ptr<ThreadEnd> end;
  };

  LoopbackOpener opener_;
  std::chrono::milliseconds event_wait_limit_;
  std::shared_ptr<std::atomic<bool>> stop_requested_;
  std::optional<CaptureThread> capture_thread_;
};

}  // namespace zt
