#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/net.hpp"
#include "core/support/result.hpp"

namespace zt::rt {

// Where a child's standard output goes.
enum class ChildStdout { pipe, null_device };

// How a child ended: its exit code, or the signal that killed it.
struct ExitStatus {
  int code = 0;
  int signal = 0;  // 0 when the child exited by itself
  bool success() const { return signal == 0 && code == 0; }
};

// A child process with piped standard input, output and error output. Destroying it kills (SIGKILL) and reaps
// the child if it has not been reaped yet, so no process outlives its handle and no zombie is left.
class ChildProcess {
 public:
  // Starts `program` (searched on PATH when it has no '/') with `args`, passed as they are, no shell. Every
  // pipe end is close-on-exec and the child gets only its 0/1/2, with SIGPIPE back at its default. A failure,
  // an exec failure such as a missing program included, is the system's error text with no context of its
  // own.
  // With ChildStdout::null_device the child writes its output to /dev/null and there is no stdout pipe.
  static Result<std::unique_ptr<ChildProcess>> spawn(net::any_io_executor ex, const std::string& program,
                                                     const std::vector<std::string>& args,
                                                     ChildStdout out = ChildStdout::pipe);

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Each gives its pipe end once; nullopt afterwards.
  std::optional<net::posix::stream_descriptor> take_stdin() { return take(stdin_); }
  std::optional<net::posix::stream_descriptor> take_stdout() { return take(stdout_); }
  std::optional<net::posix::stream_descriptor> take_stderr() { return take(stderr_); }

  pid_t pid() const { return pid_; }

  // Waits without blocking a thread until the child ends, and reaps it; later calls give the same status.
  // Cancellable: a cancelled wait throws operation_aborted and leaves the child to the destructor.
  net::awaitable<Result<ExitStatus>> wait();

 private:
  ChildProcess(net::any_io_executor ex, pid_t pid) : ex_(std::move(ex)), pid_(pid) {}

  static std::optional<net::posix::stream_descriptor> take(
      std::optional<net::posix::stream_descriptor>& end) {
    auto taken = std::move(end);
    end.reset();
    return taken;
  }

  net::any_io_executor ex_;
  pid_t pid_;
  std::optional<ExitStatus> exit_;  // once reaped: the pid may belong to another process then
  std::optional<net::posix::stream_descriptor> pidfd_;
  std::optional<net::posix::stream_descriptor> stdin_;
  std::optional<net::posix::stream_descriptor> stdout_;
  std::optional<net::posix::stream_descriptor> stderr_;
};

}  // namespace zt::rt
