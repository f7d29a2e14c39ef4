#include "core/runtime/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

extern char** environ;

namespace zt::rt {

namespace {

class UniqueFd {
 public:
  UniqueFd() = default;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  int* out() { return &fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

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
  int prepare(int child_stdin, int child_stdout, int child_stderr) {
    if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, child_stdin, 0)) return rc;
    if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, child_stdout, 1)) return rc;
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
    end.reset();
    return ec.value();
  }
  fd.release();
  return 0;
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(net::any_io_executor ex, const std::string& program,
                                                          const std::vector<std::string>& args) {
  Pipe in, out, err;
  for (Pipe* p : {&in, &out, &err}) {
    if (int rc = open_pipe(*p)) return Error(os_error_text(rc));
  }
  SpawnSetup setup;
  if (int rc = setup.prepare(in.read.get(), out.write.get(), err.write.get()))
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

  std::unique_ptr<ChildProcess> child(new ChildProcess(pid));
  in.read.reset();
  out.write.reset();
  err.write.reset();
  if (int e = adopt(ex, in.write, child->stdin_)) return Error(os_error_text(e));
  if (int e = adopt(ex, out.read, child->stdout_)) return Error(os_error_text(e));
  if (int e = adopt(ex, err.read, child->stderr_)) return Error(os_error_text(e));
  return child;
}

ChildProcess::~ChildProcess() {
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == 0) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace zt::rt
