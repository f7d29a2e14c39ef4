#pragma once

#include "core/runtime/line_reader.hpp"
#include "core/runtime/net.hpp"

namespace zt::worker {

// The application's ends of a worker's standard output and input. The reader lives as long as the client, so
// bytes it has buffered past one reply are read by the next exchange.
struct WorkerPipes {
  rt::LineReader stdout_reader;
  net::posix::stream_descriptor stdin_pipe;
};

}  // namespace zt::worker
