#pragma once

#include <pulse/proplist.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/support/result.hpp"

namespace zt::pulse {

// The client process ids of the streams playing on the default sink, in the server's order. A stream that
// names no process id takes its client record's (a native PipeWire client's stream names none); streams
// without either are left out.
Result<std::vector<std::uint32_t>> default_sink_stream_pids();

// The process id in a stream's or a client's properties, if any.
std::optional<std::uint32_t> stream_process_id(const pa_proplist* properties);

}  // namespace zt::pulse
