#include "app/run_control.hpp"

#include <optional>
#include <utility>

namespace zt {

net::awaitable<Status> start_pipeline(std::shared_ptr<AppState> state, RunContext context,
                                      StartConfig config) {
  co_return Error("start_pipeline is not available in this build yet");
}

net::awaitable<void> stop_pipeline(std::shared_ptr<AppState> state) {
  auto guard = co_await state->lock.lock();
  std::optional<RunningPipeline> run = std::exchange(state->running, std::nullopt);
  if (!run) co_return;
  run->stop_flag->store(true);
  try {
    co_await run->run_task.join();
  } catch (...) {
    // A run task that ended abnormally has ended all the same.
  }
  release(std::move(*run));
}

net::awaitable<void> jump_to_live(std::shared_ptr<AppState> state) {
  auto guard = co_await state->lock.lock();
  if (state->running) state->running->jump_signal->notify_one();
}

}  // namespace zt
