#pragma once

#include <pulse/proplist.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/support/result.hpp"

namespace zt::pulse {

// The client process ids of the streams playing on the default sink, in the server's order; streams without
// a readable process id are left out.
Result<std::vector<std::uint32_t>> default_sink_stream_pids();

// The process id a stream's client reports, if any.
std::optional<std::uint32_t> stream_process_id(const pa_proplist* properties);

}  // namespace zt::pulse
