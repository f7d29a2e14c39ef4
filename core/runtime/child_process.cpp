/*
 * Starts a child with posix_spawnp and wraps the parent's pipe ends as Asio stream descriptors.
 * spawn() opens close-on-exec pipes and has SpawnSetup map the child ends onto 0, 1 and 2 with an
 * empty signal mask and SIGPIPE at its default. It then closes those child ends in the parent and
 * gives the parent ends to adopt(). wait() opens a pidfd on first use, waits for it to turn
 * readable, then reaps with waitpid and caches the status. The destructor kills and reaps any
 * child that was not reaped.
 */
#include "core/runtime/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/runtime/io_error.hpp"
#include "core/support/unique_fd.hpp"

extern char** environ;

namespace zt::rt {

namespace {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// pipe2 sets O_CLOEXEC in the same call, so a spawn running on another thread cannot inherit these
// ends; on failure p stays empty.
int open_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  *p.read.out() = fds[0];
  *p.write.out() = fds[1];
  return 0;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Returns 0 or the error number.
  // `child_stdout` -1: the null device.
  int prepare(int child_stdin, int child_stdout, int child_stderr) {
    // A descriptor made by dup2 lacks close-on-exec, so the child keeps the pipe ends as 0, 1 and
    // 2 while their original numbers close at exec.
    if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, child_stdin, 0)) return rc;
    if (child_stdout < 0) {
      if (int rc = ::posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0)) return rc;
    } else if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, child_stdout, 1)) {
      return rc;
    }
    if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, child_stderr, 2)) return rc;
    // Close-on-exec already covers our pipes; this also covers descriptors others opened without it.
    if (int rc = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3)) return rc;
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // We ignore SIGPIPE and an ignored signal stays ignored across exec; Asio's threads block every signal.
    sigaddset(&defaults, SIGPIPE);
    if (int rc = ::posix_spawnattr_setsigmask(&attr_, &none)) return rc;
    if (int rc = ::posix_spawnattr_setsigdefault(&attr_, &defaults)) return rc;
    return ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// Takes ownership of `fd` whatever happens; returns 0 or the error number.
int adopt(const net::any_io_executor& ex, UniqueFd& fd, std::optional<net::posix::stream_descriptor>& end) {
  end.emplace(ex);
  boost::system::error_code ec;
  end->assign(fd.get(), ec);
  if (ec) {
    // assign failed, so fd still owns the descriptor and closes it.
    end.reset();
    return ec.value();
  }
  fd.release();
  return 0;
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(net::any_io_executor ex, const std::string& program,
                                                          const std::vector<std::string>& args,
                                                          ChildStdout stdout_to) {
  const bool piped_stdout = stdout_to == ChildStdout::pipe;
  Pipe in, out, err;
  for (Pipe* p : {&in, &out, &err}) {
    // With null_device the out pipe is never opened, and prepare gets -1 for stdout.
    if (p == &out && !piped_stdout) continue;
    if (int rc = open_pipe(*p)) return Error(os_error_text(rc));
  }
  SpawnSetup setup;
  if (int rc = setup.prepare(in.read.get(), piped_stdout ? out.write.get() : -1, err.write.get()))
    return Error(os_error_text(rc));

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  // glibc's posix_spawn reports a failed exec (ENOENT, EACCES, ...) as its result.
  int rc = ::posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  if (rc != 0) return Error(os_error_text(rc));

  // The child is running now; any return below destroys `child`, and its destructor kills and
  // reaps it.
  std::unique_ptr<ChildProcess> child(new ChildProcess(ex, pid));
  // The parent drops the child's ends, so closing stdin_ gives the child end of file and the
  // child's exit gives our readers end of file.
  in.read.reset();
  out.write.reset();
  err.write.reset();
  if (int e = adopt(ex, in.write, child->stdin_)) return Error(os_error_text(e));
  if (piped_stdout) {
    if (int e = adopt(ex, out.read, child->stdout_)) return Error(os_error_text(e));
  }
  if (int e = adopt(ex, err.read, child->stderr_)) return Error(os_error_text(e));
  return child;
}

net::awaitable<Result<ExitStatus>> ChildProcess::wait() {
  if (exit_) co_return *exit_;
  // The pidfd is kept across a cancelled wait, so a later wait() reuses it.
  if (!pidfd_) {
    UniqueFd fd;
    // Through syscall(): the C library's header declares pidfd_open without C linkage.
    *fd.out() = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (fd.get() < 0) co_return Error(os_error_text(errno));
    std::optional<net::posix::stream_descriptor> end;
    if (int e = adopt(ex_, fd, end)) co_return Error(os_error_text(e));
    pidfd_ = std::move(end);
  }
  // A pidfd turns readable once its process has ended.
  auto [ec] = co_await pidfd_->async_wait(net::posix::stream_descriptor::wait_read,
                                          net::as_tuple(net::use_awaitable));
  throw_if_aborted(ec);
  if (ec) co_return io_error(ec);
  int status = 0;
  pid_t reaped;
  // The pidfd is readable, so the child has ended and this blocking waitpid returns at once; it is
  // retried only on EINTR.
  while ((reaped = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  if (reaped < 0) co_return Error(os_error_text(errno));
  ExitStatus ended;
  // Example: kill -9 gives signal 9 and code 0; exit 3 gives code 3 and signal 0.
  if (WIFSIGNALED(status)) {
    ended.signal = WTERMSIG(status);
  } else {
    ended.code = WEXITSTATUS(status);
  }
  exit_ = ended;
  pidfd_.reset();
  co_return ended;
}

ChildProcess::~ChildProcess() {
  if (exit_) return;
  int status = 0;
  // A return of 0 means the child still runs, so it is killed and then reaped with a blocking
  // waitpid; a return of pid_ means this call has already reaped it.
  if (::waitpid(pid_, &status, WNOHANG) == 0) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace zt::rt
