#include "core/audio-output/mixer.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zt {

void Mixer::add(std::vector<float> samples) {
  std::vector<Player> released;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    released.swap(finished_);
    if (stopped_) return;
    if (!samples.empty()) players_.push_back(Player{std::move(samples), 0});
  }
  // `released` is freed here, on the caller's thread and outside the lock.
}

void Mixer::render(std::span<float> out) {
  std::fill(out.begin(), out.end(), 0.0f);
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = players_.begin(); it != players_.end();) {
    const std::size_t n = std::min(out.size(), it->samples.size() - it->position);
    const float* from = it->samples.data() + it->position;
    // A non-finite sample is skipped: NaN would pass the limit below and spoil the other clips' sum. The sum
    // of finite samples can only overflow to an infinity, which the limit brings back to full scale.
    for (std::size_t i = 0; i < n; ++i) out[i] += std::isfinite(from[i]) ? from[i] : 0.0f;
    it->position += n;
    if (it->position == it->samples.size()) {
      finished_.push_back(std::move(*it));
      it = players_.erase(it);
    } else {
      ++it;
    }
  }
  for (float& s : out) s = std::clamp(s, -1.0f, 1.0f);
}

void Mixer::stop() {
  std::vector<Player> released;
  std::vector<Player> finished;
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  released.swap(players_);
  finished.swap(finished_);
}

std::size_t Mixer::playing() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return players_.size();
}

}  // namespace zt
