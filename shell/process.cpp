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

ProcessPlugin::ProcessPlugin(std::string program)
    : program_(program.empty() ? current_executable() : std::move(program)) {}

bool ProcessPlugin::call(std::string_view command, const nlohmann::json& args, PluginHost& host,
                         Responder respond) {
  if (command == "exit") {
    const auto code = args.find("code");
    const int status = code != args.end() && code->is_number_integer() ? code->get<int>() : 0;
    std::fflush(nullptr);
    _exit(status);
  }
  if (command == "restart") {
    std::fflush(nullptr);
    char* const argv[] = {program_.data(), nullptr};
    execv(program_.c_str(), argv);
    const int error = errno;
    respond(answer_error(fmt::format("failed to restart {}: {}", program_, os_error_text(error))));
    return true;
  }
  return false;
}

}  // namespace zt::shell
