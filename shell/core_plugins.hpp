#pragma once

#include <string>

#include "shell/event_hub.hpp"
#include "shell/plugin.hpp"

namespace zt::shell {

// "plugin:app|...": the application's identity, read-only.
class AppPlugin final : public Plugin {
 public:
  explicit AppPlugin(std::string shell_version) : shell_version_(std::move(shell_version)) {}
  std::string_view name() const override { return "app"; }
  bool call(std::string_view command, const nlohmann::json& args, PluginHost& host,
            Responder respond) override;

 private:
  std::string shell_version_;
};

// "plugin:event|...": page subscriptions and events sent by the page.
class EventPlugin final : public Plugin {
 public:
  explicit EventPlugin(EventHub& hub) : hub_(hub) {}
  std::string_view name() const override { return "event"; }
  bool call(std::string_view command, const nlohmann::json& args, PluginHost& host,
            Responder respond) override;

 private:
  EventHub& hub_;
};

// "plugin:resources|close": drops an object the page holds by number.
class ResourcesPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "resources"; }
  bool call(std::string_view command, const nlohmann::json& args, PluginHost& host,
            Responder respond) override;
};

}  // namespace zt::shell
