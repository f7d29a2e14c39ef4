/*
 * Opens the default SDL playback device in 32-bit float, at the device's own rate and channel
 * count where SDL reports them. A Mixer is built for the format SDL actually granted. SDL's
 * callback reaches that mixer through a separately allocated atomic pointer, which is set before
 * playback is unpaused. close shuts the device once, stops the mixer and releases the audio
 * subsystem.
 */
#include "core/audio-output/audio_output.hpp"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <span>

namespace zt {
namespace {

// SDL's audio subsystem is process-wide and counts its users; opening and closing are serialised here.
std::mutex& sdl_audio_mutex() {
  static std::mutex mutex;
  return mutex;
}

void render(void* user, Uint8* stream, int len) {
  // The acquire load pairs with the release store made before unpausing; a null mixer renders
  // silence.
  Mixer* mixer = static_cast<std::atomic<Mixer*>*>(user)->load(std::memory_order_acquire);
  // len counts bytes, so the float count is len / 4.
  std::span<float> out(reinterpret_cast<float*>(stream), static_cast<std::size_t>(len) / sizeof(float));
  if (mixer) {
    mixer->render(out);
  } else {
    std::fill(out.begin(), out.end(), 0.0f);
  }
}

}  // namespace

Result<std::unique_ptr<AudioOutput>> AudioOutput::open() {
  std::lock_guard<std::mutex> lock(sdl_audio_mutex());
  SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_DEFAULT);
  SDL_SetHintWithPriority(SDL_HINT_AUDIO_DEVICE_APP_NAME, "zorvikTranslator", SDL_HINT_DEFAULT);
  // SDL counts initialisations: each successful init here is matched by one QuitSubSystem, in the
  // error path or in close.
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return Error(SDL_GetError());

  SDL_AudioSpec want{};
  want.freq = 48000;
  want.channels = 2;
  char* default_name = nullptr;
  SDL_AudioSpec device_default{};
  // Falls back to 48000 Hz stereo when the default device's info is unavailable or reports zero.
  if (SDL_GetDefaultAudioInfo(&default_name, &device_default, 0) == 0) {
    SDL_free(default_name);
    if (device_default.freq > 0) want.freq = device_default.freq;
    if (device_default.channels > 0) want.channels = device_default.channels;
  }
  want.format = AUDIO_F32SYS;
  want.callback = &render;
  // Held apart so the address given to SDL as userdata stays fixed for as long as the AudioOutput
  // owns it.
  auto target = std::make_unique<std::atomic<Mixer*>>(nullptr);
  want.userdata = target.get();

  SDL_AudioSpec have{};
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(
      nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  if (device == 0) {
    Error error(SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return error;
  }
  auto mixer = std::make_shared<Mixer>(
      OutputFormat{static_cast<std::uint32_t>(have.freq), static_cast<std::uint16_t>(have.channels)});
  target->store(mixer.get(), std::memory_order_release);
  SDL_PauseAudioDevice(device, 0);
  return std::unique_ptr<AudioOutput>(new AudioOutput(device, std::move(mixer), std::move(target)));
}

AudioOutput::AudioOutput(std::uint32_t device, std::shared_ptr<Mixer> mixer,
                         std::unique_ptr<std::atomic<Mixer*>> callback_target)
    : device_(device), mixer_(std::move(mixer)), callback_target_(std::move(callback_target)) {}

AudioOutput::~AudioOutput() { close(); }

void AudioOutput::close() {
  std::lock_guard<std::mutex> lock(sdl_audio_mutex());
  // A device_ of 0 marks the output closed, so the destructor's call after an explicit close does
  // nothing.
  if (device_ == 0) return;
  // Returns once the callback has run for the last time.
  SDL_CloseAudioDevice(device_);
  device_ = 0;
  mixer_->stop();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace zt
