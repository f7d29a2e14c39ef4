/*
 * Three built-in plugins answer the page's "plugin:" calls. One gives the application's identity
 * read from the context. One passes subscriptions and emits to the shared EventHub. One closes
 * entries of the host's resource table. Each returns false for a command it does not know, and
 * true once it has answered, argument errors included.
 */
#include "shell/core_plugins.hpp"

#include <fmt/format.h>

namespace zt::shell {
namespace {

// A required argument of the given JSON kind, or an error answer naming it.
const nlohmann::json* argument(const nlohmann::json& args, const char* key, nlohmann::json::value_t kind,
                               const Responder& respond) {
  // nlohmann keeps a non-negative integer as number_unsigned, so for that kind a negative number,
  // a float or text such as "x" fails; other kinds must match the type exactly. A failure answers
  // the error and returns nullptr, so the caller must not answer again.
  const auto it = args.find(key);
  const bool number_wanted = kind == nlohmann::json::value_t::number_unsigned;
  if (it == args.end() || (number_wanted ? !it->is_number_unsigned() : it->type() != kind)) {
    respond(answer_error(fmt::format("invalid args: missing or invalid `{}`", key)));
    return nullptr;
  }
  return &*it;
}

}  // namespace

bool AppPlugin::call(std::string_view command, const nlohmann::json& args, PluginHost& host,
                     Responder respond) {
  const AppContext& context = host.context;
  if (command == "name") {
    respond(answer_value(context.package.name));
  } else if (command == "version") {
    respond(answer_value(context.package.version.text()));
  } else if (command == "identifier") {
    respond(answer_value(context.config.identifier));
  } else if (command == "shell_version") {
    respond(answer_value(shell_version_));
  } else if (command == "bundle_type") {
    respond(answer_value(nullptr));  // not installed from a package
  } else if (command == "supports_multiple_windows") {
    respond(answer_value(true));
  } else {
    return false;
  }
  return true;
}

bool EventPlugin::call(std::string_view command, const nlohmann::json& args, PluginHost& host,
                       Responder respond) {
  using Kind = nlohmann::json::value_t;
  if (command == "listen") {
    const auto* event = argument(args, "event", Kind::string, respond);
    // `handler` is checked only after `event` passed, so a call with both wrong gets one error
    // answer, naming `event`.
    const auto* handler = event ? argument(args, "handler", Kind::number_unsigned, respond) : nullptr;
    if (handler) {
      respond(answer_value(
          hub_.listen(host.window_label, event->get<std::string>(), handler->get<std::uint64_t>())));
    }
  } else if (command == "unlisten") {
    const auto* event = argument(args, "event", Kind::string, respond);
    const auto* id = event ? argument(args, "eventId", Kind::number_unsigned, respond) : nullptr;
    if (id) {
      hub_.unlisten(host.window_label, event->get<std::string>(), id->get<std::uint64_t>());
      // Answered with null whether or not a subscription matched.
      respond(answer_value(nullptr));
    }
  } else if (command == "emit" || command == "emit_to") {
    const auto* event = argument(args, "event", Kind::string, respond);
    if (!event) return true;
    // A missing payload becomes the text "null"; the hub parses it again before any delivery.
    const std::string payload = args.value("payload", nlohmann::json()).dump();
    if (command == "emit") {
      hub_.emit(event->get<std::string>(), payload);
    } else {
      // The target is a window label, or an object that holds one.
      const nlohmann::json target = args.value("target", nlohmann::json());
      const nlohmann::json label = target.is_object() ? target.value("label", nlohmann::json()) : target;
      if (!label.is_string()) {
        respond(answer_error("invalid args: missing or invalid `target`"));
        return true;
      }
      hub_.emit_to(label.get<std::string>(), event->get<std::string>(), payload);
    }
    // This answer only says the event was handed to the hub; with the main-loop poster the
    // delivery comes later.
    respond(answer_value(nullptr));
  } else {
    return false;
  }
  return true;
}

bool ResourcesPlugin::call(std::string_view command, const nlohmann::json& args, PluginHost& host,
                           Responder respond) {
  if (command != "close") return false;
  const auto* rid = argument(args, "rid", nlohmann::json::value_t::number_unsigned, respond);
  if (!rid) return true;
  // A number the table does not hold makes close return false, answered by an error that names it.
  if (!host.resources.close(rid->get<std::uint64_t>())) {
    respond(answer_error(fmt::format("no resource with id {}", rid->get<std::uint64_t>())));
  } else {
    respond(answer_value(nullptr));
  }
  return true;
}

}  // namespace zt::shell
