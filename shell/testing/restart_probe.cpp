// Restarts itself once through the process plugin, as the page's restart does, holding what a run holds: a
// worker still running, a worker that has exited and not been reaped, and descriptors opened without
// close-on-exec. The new process prints what it inherited: "fd <n> <target>" for each descriptor above 2,
// "child <pid> <state>" for each child process, then "restarted".
#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/child_process.hpp"
#include "core/runtime/runtime.hpp"
#include "shell/process.hpp"

namespace zt {
PageAssets test_page_assets();
}

namespace {

constexpr const char* kAgain = "ZT_RESTART_PROBE_AGAIN";

char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat{std::istreambuf_iterator<char>(in), {}};
  const auto end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : '?';
}

int report() {
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return 1;
  while (const dirent* entry = readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == dirfd(fds)) continue;
    char target[256] = {};
    const ssize_t n =
        readlink(("/proc/self/fd/" + std::string(entry->d_name)).c_str(), target, sizeof target - 1);
    std::printf("fd %d %s\n", fd, n > 0 ? target : "?");
  }
  closedir(fds);
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 1;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream children(std::string("/proc/self/task/") + entry->d_name + "/children");
    for (pid_t pid; children >> pid;) std::printf("child %d %c\n", pid, process_state(pid));
  }
  closedir(tasks);
  std::printf("restarted\n");
  return 0;
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  if (std::getenv(kAgain) != nullptr) return report();

  zt::rt::Runtime runtime(1, 1);
  std::vector<std::unique_ptr<zt::rt::ChildProcess>> run;
  for (const char* program : {"/bin/sleep", "/bin/true"}) {
    auto child = zt::rt::ChildProcess::spawn(runtime.executor(), program, {"60"});
    if (!child) {
      std::fprintf(stderr, "%s: %s\n", program, child.error().full_text().c_str());
      return 1;
    }
    run.push_back(std::move(child).value());
  }
  for (int i = 0; i < 500 && process_state(run.back()->pid()) != 'Z'; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const int socket_fd = socket(AF_UNIX, SOCK_STREAM, 0);
  int pipe_fds[2];
  if (socket_fd < 0 || pipe(pipe_fds) != 0) return 1;

  setenv(kAgain, "1", 1);
  zt::AppContext context = *zt::generated_context(zt::test_page_assets());
  zt::shell::ResourceTable resources;
  zt::shell::PluginHost host{context, resources, "main"};
  zt::shell::ProcessPlugin plugin({}, [&run] { run.clear(); });
  plugin.call("restart", nlohmann::json::object(), host,
              [](zt::CommandAnswer answer) { std::fprintf(stderr, "%s\n", answer.text.c_str()); });
  return 1;
}
