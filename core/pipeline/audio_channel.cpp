/*
 * Implements the audio channel over one shared state: a mutex-guarded block queue, a count of live
 * senders and a flag for the receiver. Each sender raises the count when built and lowers it when
 * released, then wakes the receiver. Releasing the receiver clears the flag and discards queued
 * blocks, so later sends fail. recv_timeout drains queued blocks before it reports Disconnected,
 * so blocks already sent are still delivered when the stream ends.
 */
#include "core/pipeline/audio_channel.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace zt {
namespace detail {

struct AudioChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<AudioChunk> blocks;
  std::size_t senders = 0;
  bool receiver_alive = true;
};

}  // namespace detail

AudioSender::AudioSender(std::shared_ptr<detail::AudioChannelState> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

AudioSender::AudioSender(const AudioSender& other) : AudioSender(other.state_) {}

AudioSender& AudioSender::operator=(const AudioSender& other) {
  // Builds a copy, which registers as a sender, then move-assigns it, so the old state is released
  // first and the count stays exact.
  if (this != &other) *this = AudioSender(other);
  return *this;
}

AudioSender& AudioSender::operator=(AudioSender&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

AudioSender::~AudioSender() { release(); }

void AudioSender::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    --state_->senders;
  }
  // Every release notifies, since the one that brings senders to zero lets a waiting receiver
  // return Disconnected.
  state_->ready.notify_all();
  state_.reset();
}

bool AudioSender::send(AudioChunk chunk) const {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    state_->blocks.push_back(std::move(chunk));
  }
  state_->ready.notify_one();
  return true;
}

bool AudioSender::receiver_gone() const {
  std::lock_guard lock(state_->mutex);
  return !state_->receiver_alive;
}

AudioReceiver& AudioReceiver::operator=(AudioReceiver&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

AudioReceiver::~AudioReceiver() { release(); }

void AudioReceiver::release() {
  if (!state_) return;
  auto state = std::move(state_);
  // `dropped` is declared before the lock, so the discarded blocks are destroyed after the mutex
  // is unlocked.
  std::deque<AudioChunk> dropped;
  std::lock_guard lock(state->mutex);
  state->receiver_alive = false;
  dropped.swap(state->blocks);
}

AudioReceiver::Received AudioReceiver::recv_timeout(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  bool woke =
      state_->ready.wait_for(lock, timeout, [&] { return !state_->blocks.empty() || state_->senders == 0; });
  if (!state_->blocks.empty()) {
    AudioChunk chunk = std::move(state_->blocks.front());
    state_->blocks.pop_front();
    return chunk;
  }
  // With the queue empty, a satisfied predicate means no sender is left.
  if (woke) return Disconnected{};
  return Timeout{};
}

std::pair<AudioSender, AudioReceiver> audio_channel() {
  auto state = std::make_shared<detail::AudioChannelState>();
  return {AudioSender(state), AudioReceiver(state)};
}

}  // namespace zt
