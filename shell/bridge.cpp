/*
 * Turns one message posted by a page into an answer through `respond`. It checks the origin, then
 * the shape of the call. Names without the "plugin:" prefix go to the dispatcher with their args
 * as text. Prefixed names must pass the permission check and then reach a plugin of that name.
 */
#include "shell/bridge.hpp"

#include <fmt/format.h>

#include "core/support/json_read.hpp"
#include "core/support/log.hpp"
#include "core/support/log_targets.hpp"

namespace zt::shell {

void PageCallsToCommands::handle(std::string_view message, const Caller& caller, Responder respond) {
  if (caller.origin != PageOrigin::local) {
    respond(answer_error("calls are accepted only from the application's own page"));
    return;
  }
  // A key given twice in the arguments: the last value counts.
  auto parsed = json::parse_strict(message, json::DuplicateKeys::last_wins);
  if (!parsed || !parsed->is_object() || !parsed->contains("cmd") || !(*parsed)["cmd"].is_string()) {
    respond(answer_error("invalid page call: expected {\"cmd\": <name>, \"args\": {...}}"));
    return;
  }
  const std::string name = (*parsed)["cmd"].get<std::string>();
  if (log::enabled(log::kFrontendTarget, log::Level::debug)) {
    respond = [name, respond = std::move(respond)](CommandAnswer answer) {
      log::write(log::kFrontendTarget, log::Level::debug, "page call answered",
                 {log::field("cmd", name), log::field("ok", answer.ok)});
      respond(std::move(answer));
    };
  }
  // `value` falls back to {} only when "args" is absent; an explicit null comes back as null,
  // hence the next line.
  nlohmann::json args = parsed->value("args", nlohmann::json::object());
  if (args.is_null()) args = nlohmann::json::object();

  if (!name.starts_with("plugin:")) {
    if (!dispatch_(name, args.dump(), respond)) {
      respond(answer_error(fmt::format(fmt::runtime(kCommandNotFound), name)));
    }
    return;
  }
  // Only plugin calls are judged against the permissions and the window label; the application's
  // commands above reach the dispatcher from any window.
  if (Status verdict = judge_call(context_.permissions, name, caller.origin, caller.window_label); !verdict) {
    respond(answer_error(verdict.error().message()));
    return;
  }
  const auto bar = name.find('|');
  // "plugin:" is 7 characters: for "plugin:updater|check" the bar is at 14, giving plugin
  // "updater" and command "check"; without a bar both are empty.
  const std::string_view plugin_name =
      std::string_view(name).substr(7, bar == std::string::npos ? 0 : bar - 7);
  const std::string_view command = bar == std::string::npos ? "" : std::string_view(name).substr(bar + 1);
  PluginHost host{context_, resources_, caller.window_label};
  // A plugin whose name matches but which returns false for the command lets the search go on to
  // later plugins.
  for (Plugin* plugin : plugins_) {
    if (plugin->name() == plugin_name && plugin->call(command, args, host, respond)) return;
  }
  respond(answer_error(fmt::format("{} is not offered by this application", name)));
}

}  // namespace zt::shell
