#pragma once

#include "core/runtime/net.hpp"
#include "core/worker-client/worker_texts.hpp"

namespace zt::worker {

// Logs each line of a worker's error output as one WARN under the worker's target, its line ending removed.
// Ends quietly at end of file, at a read error and at the first line that is not UTF-8; the pipe closes then.
net::awaitable<void> forward_worker_stderr(net::posix::stream_descriptor stderr_pipe, WorkerTexts texts);

}  // namespace zt::worker
