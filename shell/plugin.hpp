#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/command_handler.hpp"
#include "app/config/app_context.hpp"
#include "shell/resource_table.hpp"

namespace zt::shell {

// What a plugin may use of the shell while it answers a call.
struct PluginHost {
  const AppContext& context;
  ResourceTable& resources;
  std::string_view window_label;  // the calling window
};

// One of the shell's plugins: its page commands are "plugin:<name>|<command>".
class Plugin {
 public:
  virtual ~Plugin() = default;

  virtual std::string_view name() const = 0;

  // Script run in the page before its own scripts, if any.
  virtual std::string page_script() const { return {}; }

  // False when the plugin offers no `command` (`respond` is then not called). Otherwise `respond` is called
  // exactly once, from any thread.
  virtual bool call(std::string_view command, const nlohmann::json& args, PluginHost& host,
                    Responder respond) = 0;
};

// A successful answer with `value`, and a failed one with `message`.
inline CommandAnswer answer_value(const nlohmann::json& value) { return {true, value.dump()}; }
inline CommandAnswer answer_error(std::string message) { return {false, std::move(message)}; }

}  // namespace zt::shell
