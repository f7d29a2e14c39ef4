#pragma once

#include <cstddef>

#include "core/runtime/net.hpp"
#include "core/worker-client/worker_texts.hpp"

namespace zt::worker {

// The longest error-output line logged whole, its line end not counted: diagnostics and tracebacks are lines
// of a few hundred bytes; past this the line is logged cut and marked.
inline constexpr std::size_t kMaxStderrLine = 4096;

// Logs each line of a worker's error output as one WARN under the worker's target, its line ending removed.
// A line ends at '\n' or at '\r' (progress bars redraw themselves with it); a longer line than
// kMaxStderrLine is logged cut, and its rest skipped. Ends quietly at end of file and at a read error; after
// the first line that is not UTF-8 nothing more is logged, but the pipe is read on to its end.
net::awaitable<void> forward_worker_stderr(net::posix::stream_descriptor stderr_pipe, WorkerTexts texts);

}  // namespace zt::worker
