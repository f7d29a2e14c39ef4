#pragma once

#include <string>

#include "shell/plugin.hpp"

namespace zt::shell {

// "plugin:process|exit" and "plugin:process|restart": ends the process, or replaces it with a fresh start of
// the program file (the one an update has just installed).
class ProcessPlugin final : public Plugin {
 public:
  // `program` is the file restart runs; by default the running executable, as found at construction.
  explicit ProcessPlugin(std::string program = {});
  std::string_view name() const override { return "process"; }
  bool call(std::string_view command, const nlohmann::json& args, PluginHost& host,
            Responder respond) override;

 private:
  std::string program_;
};

// The path of the running executable, resolved now (it names the new file once an update replaced it).
std::string current_executable();

}  // namespace zt::shell
