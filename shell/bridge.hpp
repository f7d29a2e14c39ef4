#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "app/command_handler.hpp"
#include "app/config/app_context.hpp"
#include "shell/plugin.hpp"
#include "shell/resource_table.hpp"

namespace zt::shell {

// The application's own commands: false when `name` is none of them (`respond` is then not called).
using Dispatcher = std::function<bool(std::string_view name, std::string_view args_json, Responder respond)>;

// Who makes a page call.
struct Caller {
  std::string_view window_label;
  PageOrigin origin;
};

// Routes the page's calls: the application's commands to the dispatcher, shell and plugin commands through
// the permission check to their plugin. Main loop only; answers may come from any thread.
class PageCallsToCommands {
 public:
  PageCallsToCommands(const AppContext& context, Dispatcher dispatch, std::vector<Plugin*> plugins,
                      ResourceTable& resources)
      : context_(context),
        dispatch_(std::move(dispatch)),
        plugins_(std::move(plugins)),
        resources_(resources) {}

  // `message` is the text the page posted: a JSON object {"cmd": name, "args": {...}}.
  void handle(std::string_view message, const Caller& caller, Responder respond);

 private:
  const AppContext& context_;
  Dispatcher dispatch_;
  std::vector<Plugin*> plugins_;
  ResourceTable& resources_;
};

}  // namespace zt::shell
