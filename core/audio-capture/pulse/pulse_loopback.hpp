#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/audio-capture/loopback_source.hpp"

namespace zt {

// The sound server's loopback. No pid: the default sink's monitor. A pid: every stream that a process of its
// tree plays, each taken from its sink's monitor and summed; streams of the tree that start later join, ones
// that end leave. One wait is one turn of the client loop.
Result<std::unique_ptr<LoopbackSource>> open_pulse_loopback(std::optional<std::uint32_t> pid);

}  // namespace zt
