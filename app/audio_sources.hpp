#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/audio-capture/audio_sessions.hpp"
#include "core/runtime/net.hpp"
#include "core/support/result.hpp"

namespace zt {

// One capturable application as the page sees it.
struct AudioSource {
  std::uint32_t pid = 0;
  std::string name;
  bool operator==(const AudioSource&) const = default;
};

// [{"pid":N,"name":"..."},...], compact, in the given order.
std::string audio_sources_json(const std::vector<AudioSource>& sources);

// The sessions as sources, in their order; a failed listing becomes its outermost message alone.
Result<std::vector<AudioSource>> to_audio_sources(Result<std::vector<AudioSessionEntry>> sessions);

// The blocking listing of the applications that play on the default output.
Result<std::vector<AudioSource>> enumerate_audio_sources();

// The body of the list_audio_sources command: runs `enumerate` on `pool` and answers the JSON array, or one
// error text: the listing's own, or "list_audio_sources task panicked: ..." when the listing ended by an
// exception. For the command handler:
//   auto answer = co_await list_audio_sources(runtime.blocking_pool());
net::awaitable<Result<std::string>> list_audio_sources(
    net::thread_pool& pool,
    std::function<Result<std::vector<AudioSource>>()> enumerate = enumerate_audio_sources);

}  // namespace zt
