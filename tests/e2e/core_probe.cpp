// The application core alone, without shell or page, for the end-to-end benchmarks: the same commands and
// events as in the window, over standard input and output.
//
//   in:  one call per line: the command's name, a space, its arguments as JSON ("{}" for none)
//   out: "answer <ok|error> <text>" per call, in the order the answers come, and "event <ms> <name>
//   <payload>"
//        per event, <ms> being the steady clock in milliseconds (fractions included)
// End of input ends the program (a run still going is stopped first).

#include <signal.h>

#include <chrono>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "app/app_runtime.hpp"
#include "app/app_state.hpp"
#include "app/command_handler.hpp"
#include "app/event_emitter.hpp"
#include "core/support/log.hpp"

namespace {

std::mutex out_mutex;

void print(const std::string& line) {
  std::lock_guard<std::mutex> lock(out_mutex);
  std::cout << line << '\n' << std::flush;
}

double now_ms() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration<double, std::milli>(since).count();
}

class PrintingEmitter final : public zt::EventEmitter {
 public:
  void emit(std::string_view event, std::string payload) override {
    if (event == "level") return;
    print(fmt::format("event {:.3f} {} {}", now_ms(), event, payload));
  }
};

}  // namespace

int main() {
  ::signal(SIGPIPE, SIG_IGN);
  zt::log::init();
  std::unique_ptr<zt::rt::Runtime> runtime = zt::make_app_runtime();
  auto state = std::make_shared<zt::AppState>();
  auto handler = std::make_unique<zt::CommandHandler>(*runtime, state, std::make_shared<PrintingEmitter>());

  auto call = [&](const std::string& name, const std::string& args) {
    auto answered = std::make_shared<std::promise<void>>();
    const bool handled = handler->handle(name, args, [answered](zt::CommandAnswer answer) {
      print(fmt::format("answer {} {}", answer.ok ? "ok" : "error", answer.text));
      answered->set_value();
    });
    if (!handled) print(fmt::format("answer error {}", zt::command_not_found(name)));
    return handled ? answered->get_future() : std::future<void>();
  };

  for (std::string line; std::getline(std::cin, line);) {
    const auto space = line.find(' ');
    const std::string name = line.substr(0, space);
    const std::string args = space == std::string::npos ? "{}" : line.substr(space + 1);
    call(name, args);  // answers come in their own time
  }
  if (auto stopped = call("stop_pipeline", "{}"); stopped.valid()) stopped.wait();
  handler.reset();
  runtime.reset();
  return 0;
}
