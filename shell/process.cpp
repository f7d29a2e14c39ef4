#include "shell/process.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include <fmt/format.h>

#include "core/support/error.hpp"

namespace zt::shell {

std::string current_executable() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

ProcessPlugin::ProcessPlugin(std::string program, std::function<void()> before_restart)
    : program_(program.empty() ? current_executable() : std::move(program)),
      before_restart_(std::move(before_restart)) {}

bool ProcessPlugin::call(std::string_view command, const nlohmann::json& args, PluginHost& host,
                         Responder respond) {
  if (command == "exit") {
    const auto code = args.find("code");
    const int status = code != args.end() && code->is_number_integer() ? code->get<int>() : 0;
    std::fflush(nullptr);
    _exit(status);
  }
  if (command == "restart") {
    if (before_restart_) before_restart_();
    std::fflush(nullptr);
    // Whatever was opened without close-on-exec (sockets, a library's descriptors) stays with this process;
    // marked, not closed, so that a failed exec leaves the process as it was.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) {
      char* const argv[] = {program_.data(), nullptr};
      execv(program_.c_str(), argv);
    }
    const int error = errno;
    respond(answer_error(fmt::format("failed to restart {}: {}", program_, os_error_text(error))));
    return true;
  }
  return false;
}

}  // namespace zt::shell
