/*
 * Wraps a dispatcher so that an answer to "stop_pipeline" is parked in a shared HeldAnswer while
 * holding is set, and every command first releases it. holding is set before the stop is
 * dispatched and cleared by the next command's release, so an answer that comes after that release
 * goes straight through.
 */
#include "program/testing/stop_answer_hold.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zt::testing {
namespace {

struct HeldAnswer {
  std::mutex mutex;
  bool holding = false;  // a Stop is on its way and no command has come since
  Responder respond;
  std::optional<CommandAnswer> answer;

  void release() {
    std::unique_lock lock(mutex);
    holding = false;
    // The answer and responder are taken out under the lock and called after unlocking, so the
    // responder never runs with the mutex held.
    std::optional<CommandAnswer> held = std::exchange(answer, std::nullopt);
    Responder to = std::exchange(respond, nullptr);
    lock.unlock();
    if (held) to(std::move(*held));
  }
};

}  // namespace

shell::Dispatcher hold_stop_answers(shell::Dispatcher dispatch) {
  auto held = std::make_shared<HeldAnswer>();
  return [held, dispatch = std::move(dispatch)](std::string_view name, std::string_view args,
                                                Responder respond) {
    held->release();
    if (name != "stop_pipeline") return dispatch(name, args, std::move(respond));
    {
      std::lock_guard lock(held->mutex);
      held->holding = true;
    }
    Responder holding = [held, respond](CommandAnswer answer) {
      std::unique_lock lock(held->mutex);
      if (held->holding) {
        held->respond = respond;
        held->answer = std::move(answer);
        return;
      }
      lock.unlock();
      respond(std::move(answer));
    };
    return dispatch(name, args, std::move(holding));
  };
}

}  // namespace zt::testing
