#pragma once

#include <functional>

#include "core/support/result.hpp"
#include "shell/plugin.hpp"

namespace zt::shell {

// Hands an address to the system's default handler.
using UrlLauncher = std::function<Status(const std::string& url)>;

// The desktop's default handler (GIO), the address passed as one argument and never through a shell.
Status launch_with_default_handler(const std::string& url);

// "plugin:opener|open_url": opens an http, https, mailto or tel address outside the application. Its page
// script hands such links to it when they target a new window or are clicked with Ctrl or Shift.
class OpenerPlugin final : public Plugin {
 public:
  explicit OpenerPlugin(UrlLauncher launch = launch_with_default_handler) : launch_(std::move(launch)) {}
  std::string_view name() const override { return "opener"; }
  std::string page_script() const override;
  bool call(std::string_view command, const nlohmann::json& args, PluginHost& host,
            Responder respond) override;

 private:
  UrlLauncher launch_;
};

}  // namespace zt::shell
