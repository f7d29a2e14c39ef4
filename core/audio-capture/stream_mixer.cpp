/*
 * Keeps one byte queue per input and mixes them on pull. pull picks how many whole frames may
 * leave: the fewest any live input holds, or the most any holds when none is live, then raises
 * that count so no input stays more than max_lag_frames ahead. The first input with data is copied
 * and zero-padded, later ones are added sample by sample, and each gives up what it contributed.
 * Ended inputs left empty are then dropped.
 */
#include "core/audio-capture/stream_mixer.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace zt {

StreamMixer::InputId StreamMixer::add_input() {
  // Ids start at 1 and are never reused, so an id whose input was dropped finds nothing and its
  // pushes are ignored.
  InputId id = next_id_++;
  inputs_.push_back(Input{id, {}, false});
  return id;
}

StreamMixer::Input* StreamMixer::find(InputId id) {
  auto it = std::find_if(inputs_.begin(), inputs_.end(), [id](const Input& in) { return in.id == id; });
  return it == inputs_.end() ? nullptr : &*it;
}

void StreamMixer::end_input(InputId id) {
  if (Input* in = find(id)) in->ended = true;
}

void StreamMixer::push(InputId id, std::span<const std::byte> bytes) {
  Input* in = find(id);
  if (!in || in->ended) return;
  in->bytes.insert(in->bytes.end(), bytes.begin(), bytes.end());
}

void StreamMixer::push_silence(InputId id, std::size_t bytes) {
  Input* in = find(id);
  if (!in || in->ended) return;
  in->bytes.resize(in->bytes.size() + bytes, std::byte{0});
}

std::size_t StreamMixer::pull(std::vector<std::byte>& out) {
  std::size_t slowest_live = std::numeric_limits<std::size_t>::max();
  std::size_t fullest = 0;
  for (const Input& in : inputs_) {
    if (!in.ended) slowest_live = std::min(slowest_live, in.frames());
    fullest = std::max(fullest, in.frames());
  }
  // With no live stream left, what the ended ones hold drains.
  std::size_t frames = slowest_live == std::numeric_limits<std::size_t>::max() ? fullest : slowest_live;
  // Example: lag 2, one input stalled at 0 frames and another at 5. The slowest live count is 0,
  // raised to 5 − 2 = 3 frames, leaving 2.
  if (fullest > max_lag_frames_) frames = std::max(frames, fullest - max_lag_frames_);

  std::size_t appended = 0;
  if (frames > 0) {
    const std::size_t start = out.size();
    appended = frames * kFrameBytes;
    out.resize(start + appended);
    std::byte* dst = out.data() + start;
    bool first = true;
    for (Input& in : inputs_) {
      // An input holding fewer frames than go out gives all it has; its missing share counts as
      // silence.
      const std::size_t take = std::min(frames, in.frames()) * kFrameBytes;
      if (take == 0) continue;
      // The first contributing input is copied rather than added, so a lone stream passes bit for
      // bit; the tail past it is zeroed for the later sums.
      if (first) {
        std::memcpy(dst, in.bytes.data(), take);
        std::memset(dst + take, 0, appended - take);
        first = false;
      } else {
        // take is a whole number of frames, so stepping by sizeof(float) never splits a sample.
        for (std::size_t off = 0; off < take; off += sizeof(float)) {
          float a;
          float b;
          std::memcpy(&a, dst + off, sizeof a);
          std::memcpy(&b, in.bytes.data() + off, sizeof b);
          a += b;
          std::memcpy(dst + off, &a, sizeof a);
        }
      }
      in.bytes.erase(in.bytes.begin(), in.bytes.begin() + static_cast<std::ptrdiff_t>(take));
    }
  }
  // Ended inputs stay until they are empty, so what they held still reaches the mix.
  std::erase_if(inputs_, [](const Input& in) { return in.ended && in.frames() == 0; });
  return appended;
}

}  // namespace zt
