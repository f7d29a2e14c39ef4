/*
 * Answers which processes are playing on the default sink, using a short-lived Connection and a
 * fixed chain of requests. The server info gives the default sink's name, that name gives its
 * index, and the sink-input list gives the streams on that index. Only if some stream names no pid
 * does the client list map client indices to pids. Each request is awaited before the next starts,
 * and callbacks write into local state passed as user data, which outlives the await.
 */
#include "core/audio-capture/pulse/pulse_sessions.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/audio-capture/pulse/pulse_connection.hpp"

namespace zt::pulse {

std::optional<std::uint32_t> stream_process_id(const pa_proplist* properties) {
  const char* text = pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID);
  if (!text) return std::nullopt;
  std::string_view digits(text);
  std::uint32_t pid = 0;
  // from_chars rejects signs, leading spaces and values above uint32_t; end must reach the
  // string's end, so text such as "12ab" gives no pid.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return pid;
}

StreamOwner stream_owner(const pa_sink_input_info& info) {
  // A pid in the stream's own properties wins, and client stays empty then.
  if (auto pid = stream_process_id(info.proplist)) return StreamOwner{pid, std::nullopt};
  // PA_INVALID_INDEX means the stream has no client, so neither field is set and
  // default_sink_stream_pids leaves the stream out.
  if (info.client == PA_INVALID_INDEX) return StreamOwner{};
  return StreamOwner{std::nullopt, info.client};
}

Result<std::vector<std::uint32_t>> default_sink_stream_pids() {
  auto connection = Connection::open();
  if (!connection) return std::move(connection).error();
  Connection& c = **connection;

  std::string default_sink;
  auto on_server = [](pa_context*, const pa_server_info* info, void* user) {
    if (info && info->default_sink_name) *static_cast<std::string*>(user) = info->default_sink_name;
  };
  // If the server names no default sink, default_sink stays empty and the next check reports it.
  if (Status s = c.await(pa_context_get_server_info(c.context(), on_server, &default_sink),
                         "failed to ask the sound server for its default output");
      !s) {
    return std::move(s).error();
  }
  if (default_sink.empty()) return Error("no default output device");

  std::optional<std::uint32_t> sink_index;
  auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
    if (eol == 0 && info) *static_cast<std::optional<std::uint32_t>*>(user) = info->index;
  };
  if (Status s =
          c.await(pa_context_get_sink_info_by_name(c.context(), default_sink.c_str(), on_sink, &sink_index),
                  "failed to look up the default output");
      !s) {
    return std::move(s).error();
  }
  // The name resolved to no sink record, so the callback never set the index.
  if (!sink_index) return Error::wrap("no default output device", Error("no sink named " + default_sink));

  struct Listing {
    std::uint32_t sink;
    std::vector<StreamOwner> streams;
    bool failed = false;
  } listing{*sink_index, {}};
  auto on_input = [](pa_context*, const pa_sink_input_info* info, int eol, void* user) {
    auto* l = static_cast<Listing*>(user);
    // A negative eol reports a failed listing while the operation still finishes, so await
    // succeeds and the flag is checked afterwards.
    if (eol < 0) l->failed = true;
    // Only streams on the default sink's index are kept.
    if (eol != 0 || !info || info->sink != l->sink) return;
    l->streams.push_back(stream_owner(*info));
  };
  constexpr std::string_view kListing = "failed to list the streams of the default output";
  if (Status s = c.await(pa_context_get_sink_input_info_list(c.context(), on_input, &listing), kListing);
      !s) {
    return std::move(s).error();
  }
  if (listing.failed) return c.error(std::string(kListing));

  // The client list is fetched only when some stream needs its client's pid.
  bool unnamed = std::any_of(listing.streams.begin(), listing.streams.end(),
                             [](const StreamOwner& s) { return s.client.has_value(); });
  std::unordered_map<std::uint32_t, std::uint32_t> client_pids;
  if (unnamed) {
    struct Clients {
      std::unordered_map<std::uint32_t, std::uint32_t>* pids;
      bool failed = false;
    } clients{&client_pids};
    auto on_client = [](pa_context*, const pa_client_info* info, int eol, void* user) {
      auto* l = static_cast<Clients*>(user);
      if (eol < 0) l->failed = true;
      if (eol != 0 || !info) return;
      // Clients without a parsable pid are left out of the map, so their streams are skipped
      // below.
      if (auto pid = stream_process_id(info->proplist)) l->pids->emplace(info->index, *pid);
    };
    constexpr std::string_view kClients = "failed to list the clients of the sound server";
    if (Status s = c.await(pa_context_get_client_info_list(c.context(), on_client, &clients), kClients); !s) {
      return std::move(s).error();
    }
    if (clients.failed) return c.error(std::string(kClients));
  }

  std::vector<std::uint32_t> pids;
  // Order follows the stream list; a process with two streams on the sink appears twice.
  for (const StreamOwner& s : listing.streams) {
    if (s.pid) {
      pids.push_back(*s.pid);
    } else if (s.client) {
      if (auto found = client_pids.find(*s.client); found != client_pids.end()) pids.push_back(found->second);
    }
  }
  return pids;
}

}  // namespace zt::pulse
