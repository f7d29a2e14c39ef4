#include "core/worker-client/stderr_forwarding.hpp"

#include <optional>
#include <string>

#include "core/runtime/line_reader.hpp"
#include "core/support/log.hpp"
#include "core/support/result.hpp"
#include "core/support/utf8.hpp"

namespace zt::worker {

net::awaitable<void> forward_worker_stderr(net::posix::stream_descriptor stderr_pipe, WorkerTexts texts) {
  rt::LineReader reader(std::move(stderr_pipe));
  for (;;) {
    Result<std::optional<std::string>> read = co_await reader.read_line();
    if (!read || !*read) co_return;
    std::string line = std::move(**read);
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    if (!is_valid_utf8(line)) co_return;
    std::string message(texts.stderr_prefix);
    message += line;
    log::warn(texts.log_target, message);
  }
}

}  // namespace zt::worker
