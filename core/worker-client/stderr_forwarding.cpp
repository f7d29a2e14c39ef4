#include "core/worker-client/stderr_forwarding.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/runtime/line_reader.hpp"
#include "core/support/log.hpp"
#include "core/support/result.hpp"
#include "core/support/utf8.hpp"

namespace zt::worker {

// The reader already holds a line to what a log record may take of outside text.
static_assert(kMaxStderrLine <= kMaxOutsideText);

net::awaitable<void> forward_worker_stderr(net::posix::stream_descriptor stderr_pipe, WorkerTexts texts) {
  rt::LineReader reader(std::move(stderr_pipe), kMaxStderrLine, rt::LineReader::Ends::lf_or_cr);
  // After a line that is no UTF-8 nothing more is logged, but the pipe is still read to its end: a worker
  // whose error output met a closed pipe would fail at its next write there, and a Python worker exits.
  bool silenced = false;
  for (;;) {
    Result<std::optional<rt::LineReader::Line>> read = co_await reader.read_line();
    if (!read || !*read) co_return;
    if (silenced) continue;
    const rt::LineReader::Line& got = **read;
    std::string_view line = got.bytes;
    if (got.cut) {
      // The cut may fall inside a character.
      line = utf8_prefix(line, line.size());
    } else if (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    if (!is_valid_utf8(line)) {
      silenced = true;
      continue;
    }
    std::string message(texts.stderr_prefix);
    message += line;
    if (got.cut) message += fmt::format("\u2026 (line cut at {} bytes)", kMaxStderrLine);
    log::warn(texts.log_target, message);
  }
}

}  // namespace zt::worker
