/*
 * Turns the sound server's session listing into the page's source list and its JSON text. It also
 * runs the command body, which moves the blocking listing onto a thread pool and turns any
 * exception it throws into one error text.
 */
#include "app/audio_sources.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "core/runtime/blocking.hpp"
#include "core/support/json_write.hpp"

namespace zt {

std::string audio_sources_json(const std::vector<AudioSource>& sources) {
  std::string out = "[";
  for (const auto& source : sources) {
    // A size above 1 means an entry already follows the opening bracket, so a comma separates the
    // next one.
    if (out.size() > 1) out += ',';
    out += "{\"pid\":";
    json::append_u64(out, source.pid);
    out += ",\"name\":";
    json::append_string(out, source.name);
    out += '}';
  }
  out += ']';
  return out;
}

Result<std::vector<AudioSource>> to_audio_sources(Result<std::vector<AudioSessionEntry>> sessions) {
  // Only the outermost message survives; the causes are dropped.
  if (!sessions) return Error(sessions.error().message());
  std::vector<AudioSource> sources;
  sources.reserve(sessions->size());
  for (auto& entry : *sessions) sources.push_back(AudioSource{entry.pid, std::move(entry.name)});
  return sources;
}

Result<std::vector<AudioSource>> enumerate_audio_sources() { return to_audio_sources(list_audio_sessions()); }

net::awaitable<Result<std::string>> list_audio_sources(
    net::thread_pool& pool, std::function<Result<std::vector<AudioSource>>()> enumerate) {
  std::string failure;
  try {
    Result<std::vector<AudioSource>> listed = co_await rt::run_blocking(pool, std::move(enumerate));
    // The listing's own error passes through unchanged.
    if (!listed) co_return std::move(listed).error();
    co_return audio_sources_json(*listed);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  // Reached only from a handler, with the exception's text kept in `failure`.
  co_return Error(fmt::format("list_audio_sources task panicked: {}", failure));
}

}  // namespace zt
