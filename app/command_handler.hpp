#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/event_emitter.hpp"

namespace zt {

namespace rt {
class Runtime;
}

struct AppState;
struct RunOptions;

// The shell's answer to a name the handler does not take; the name as called stands for "{}".
inline constexpr std::string_view kCommandNotFound = "Command {} not found";
// kCommandNotFound with `name` in place.
std::string command_not_found(std::string_view name);

// The answer to one page call: a JSON value as text when `ok`, else one error text.
struct CommandAnswer {
  bool ok = false;
  std::string text;
};

// Called exactly once per handled call: before `handle` returns for the synchronous commands, later and
// from a runtime thread for the asynchronous ones (the shell moves the answer to its main loop itself).
using Responder = std::function<void(CommandAnswer)>;

// The page's ten commands, independent of any web view.
class CommandHandler {
 public:
  // `state` is the one managed state; `events` is where run events go. The runtime must outlive every task
  // the handler spawns.
  CommandHandler(rt::Runtime& runtime, std::shared_ptr<AppState> state, std::shared_ptr<EventEmitter> events);
  // The same with a start's test settings (a shorter warm-up bound, a capture of the test's own).
  CommandHandler(rt::Runtime& runtime, std::shared_ptr<AppState> state, std::shared_ptr<EventEmitter> events,
                 const RunOptions& options);
  ~CommandHandler();

  // False when `name` is none of the ten (compared whole and case-sensitively); `respond` is then not called.
  // `args_json` is the call's arguments as JSON text.
  bool handle(std::string_view name, std::string_view args_json, Responder respond);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zt
