#pragma once

#include <chrono>
#include <memory>
#include <utility>
#include <variant>

#include "core/pipeline/audio_chunk.hpp"

namespace zt {

namespace detail {
struct AudioChannelState;
}

// Unbounded first-in-first-out channel of audio blocks: any number of senders, one receiver.
class AudioSender {
 public:
  AudioSender(const AudioSender& other);
  AudioSender(AudioSender&& other) noexcept = default;
  AudioSender& operator=(const AudioSender& other);
  AudioSender& operator=(AudioSender&& other) noexcept;
  ~AudioSender();

  // Never blocks. False when the receiver is gone; the block is then dropped.
  bool send(AudioChunk chunk) const;
  // True once the receiver is gone: a sender with nothing to send can still notice it.
  bool receiver_gone() const;

 private:
  friend std::pair<AudioSender, class AudioReceiver> audio_channel();
  explicit AudioSender(std::shared_ptr<detail::AudioChannelState> state);
  void release();
  std::shared_ptr<detail::AudioChannelState> state_;
};

class AudioReceiver {
 public:
  struct Timeout {};
  struct Disconnected {};
  using Received = std::variant<AudioChunk, Timeout, Disconnected>;

  AudioReceiver(AudioReceiver&&) noexcept = default;
  AudioReceiver& operator=(AudioReceiver&&) noexcept;
  ~AudioReceiver();

  // Waits at most `timeout` for the next block. Disconnected only once every sender is gone and every block
  // sent before has been received.
  Received recv_timeout(std::chrono::milliseconds timeout);

 private:
  friend std::pair<AudioSender, AudioReceiver> audio_channel();
  explicit AudioReceiver(std::shared_ptr<detail::AudioChannelState> state) : state_(std::move(state)) {}
  void release();
  std::shared_ptr<detail::AudioChannelState> state_;
};

std::pair<AudioSender, AudioReceiver> audio_channel();

}  // namespace zt
