#pragma once

#include <pulse/introspect.h>
#include <pulse/proplist.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/support/result.hpp"

namespace zt::pulse {

// The client process ids of the streams playing on the default sink, in the server's order, each found as
// stream_owner says; streams whose owner names none are left out.
Result<std::vector<std::uint32_t>> default_sink_stream_pids();

// The process id in a stream's or a client's properties, if any.
std::optional<std::uint32_t> stream_process_id(const pa_proplist* properties);

// Where the process id of a sink input is found. A stream that names no process id takes its client's (a
// native PipeWire client's stream names none, its client record does): `client` is set only then, and only
// for a stream that has a client.
struct StreamOwner {
  std::optional<std::uint32_t> pid;
  std::optional<std::uint32_t> client;
};
StreamOwner stream_owner(const pa_sink_input_info& info);

}  // namespace zt::pulse
