/*
 * Replays events from a named pipe on a detached thread: each line "<event> <payload>" is split at
 * its first space and emitted through the shared emitter. feed reads the pipe to end of file, then
 * opens it again, so writers that come one after another are all served; it returns only when the
 * pipe cannot be opened or a stream cannot be made.
 */
#include "program/testing/event_feed.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "core/support/log.hpp"
#include "core/support/log_targets.hpp"
#include "core/support/unique_fd.hpp"

namespace zt::testing {
namespace {

void emit_line(EventEmitter& emitter, std::string_view line) {
  const auto space = line.find(' ');
  // A line with no space, or one starting with a space, is dropped; "tick {}" emits "tick" with
  // the payload "{}".
  if (space == std::string_view::npos || space == 0) return;
  emitter.emit(line.substr(0, space), std::string(line.substr(space + 1)));
}

void feed(const std::shared_ptr<EventEmitter>& emitter, const std::string& path) {
  for (;;) {
    // After each end of file the loop comes back here and waits for the next writer.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));  // waits for a writer
    if (!fd) {
      if (errno == EINTR) continue;
      log::warn(log::kFrontendTarget, "event feed ends: its pipe cannot be opened",
                {log::field("path", path)});
      return;
    }
    FILE* in = ::fdopen(fd.get(), "r");
    if (in == nullptr) return;
    // Released after fdopen succeeds, so that only fclose closes the descriptor.
    fd.release();  // the stream closes it
    char* line = nullptr;
    std::size_t capacity = 0;
    for (ssize_t n; (n = ::getline(&line, &capacity, in)) > 0;) {
      std::string_view text(line, static_cast<std::size_t>(n));
      // A last line without a newline is taken as it is.
      if (text.back() == '\n') text.remove_suffix(1);
      emit_line(*emitter, text);
    }
    std::free(line);
    std::fclose(in);
  }
}

}  // namespace

void start_event_feed(std::shared_ptr<EventEmitter> emitter, std::string path) {
  // Detached: the program ends with _Exit when its window closes, whatever its threads are doing.
  std::thread([emitter = std::move(emitter), path = std::move(path)]() noexcept {
    try {
      feed(emitter, path);
    } catch (...) {
      log::warn(log::kFrontendTarget, "event feed ends: an exception", {});
    }
  }).detach();
}

}  // namespace zt::testing
