#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/audio-output/mixer.hpp"
#include "core/support/result.hpp"

namespace zt {

// The run's audio output: the default output device in its default configuration, played by the audio
// library's own thread from a Mixer.
//
//   auto output = AudioOutput::open();            // fails with the library's text when there is no device
//   play_clip(*output.value()->mixer(), wav, speed);
//   output.value()->close();                      // or drop it: stops everything still playing
//
// Any thread may open, play on and close an output; several may be open at once.
class AudioOutput {
 public:
  static Result<std::unique_ptr<AudioOutput>> open();

  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // Stops the device and everything playing on it; the mixer takes no more clips. A second call does
  // nothing.
  void close();

  // Shared with whoever plays on this output; it may outlive the output and is then silent.
  const std::shared_ptr<Mixer>& mixer() const { return mixer_; }

 private:
  AudioOutput(std::uint32_t device, std::shared_ptr<Mixer> mixer,
              std::unique_ptr<std::atomic<Mixer*>> callback_target);

  std::uint32_t device_;
  std::shared_ptr<Mixer> mixer_;
  // What the device's callback renders from: set once the device's format is known, before it starts.
  std::unique_ptr<std::atomic<Mixer*>> callback_target_;
};

}  // namespace zt
