#pragma once

#include <functional>
#include <string>

#include "shell/plugin.hpp"

namespace zt::shell {

// "plugin:process|exit" and "plugin:process|restart": ends the process, or replaces it with a fresh start of
// the program file (the one an update has just installed).
class ProcessPlugin final : public Plugin {
 public:
  // `program` is the file restart runs; by default the running executable, as found at construction.
  // `before_restart` runs on the calling thread before the process is replaced: it ends what must not live
  // on in the new process (child processes and what they leave behind), and returns once that is done.
  explicit ProcessPlugin(std::string program = {}, std::function<void()> before_restart = {});
  std::string_view name() const override { return "process"; }
  bool call(std::string_view command, const nlohmann::json& args, PluginHost& host,
            Responder respond) override;

 private:
  std::string program_;
  std::function<void()> before_restart_;
};

// The path of the running executable, resolved now (it names the new file once an update replaced it).
std::string current_executable();

}  // namespace zt::shell
