// The program's entry: start-up of the application over the web-view shell.
#include <gtk/gtk.h>
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include <fmt/format.h>

#include "app/app_runtime.hpp"
#include "app/app_state.hpp"
#include "app/command_handler.hpp"
#include "app/config/app_context.hpp"
#include "app/run_control.hpp"
#include "core/runtime/task.hpp"
#include "core/support/log.hpp"
#include "shell/app.hpp"
#include "shell/opener.hpp"
#include "shell/process.hpp"
#include "shell/updater.hpp"

#ifdef ZT_EVENT_FEED
#include "program/testing/event_feed.hpp"
#endif
#ifdef ZT_WEBDRIVER
#include "program/testing/stop_answer_hold.hpp"
#endif

namespace zt {
namespace {

constexpr int kFatalStatus = 101;

[[noreturn]] void fatal(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::_Exit(kFatalStatus);
}

// The packaged context, built on a thread of its own with an 8 MiB stack while the caller waits.
AppContext build_context() {
  struct Job {
    std::optional<Result<AppContext>> context;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, std::size_t{8} << 20);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto* result = static_cast<Job*>(data);
        try {
          result->context.emplace(generated_context_entry(embedded_page_assets()));
        } catch (...) {
          result->context.reset();  // an abnormal end: reported by the waiting thread
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) fatal(fmt::format("unable to create thread with 8MiB stack: {}", os_error_text(created)));
  pthread_join(thread, nullptr);
  if (!job.context) fatal("the generated context failed during creation");
  if (!*job.context)
    fatal(fmt::format("the generated context failed during creation: {}", job.context->error().full_text()));
  return std::move(*job.context).value();
}

void run() {
  std::signal(SIGPIPE, SIG_IGN);
  log::init();

  // The runtime of the asynchronous commands, the pipeline and the updater's transfers.
  std::unique_ptr<rt::Runtime> runtime = make_app_runtime();

  shell::Builder builder;
  builder.plugin(std::make_unique<shell::OpenerPlugin>());
  shell::UpdaterOptions updater;
  updater.background = [&pool = runtime->blocking_pool()](std::function<void()> job) {
    net::post(pool, std::move(job));
  };
  builder.plugin(std::make_unique<shell::UpdaterPlugin>(std::move(updater)));

  auto state = std::make_shared<AppState>();
  builder.manage(state);

  // A restart replaces the process: the run ends first, as a stop ends it, so that its workers and a Piper
  // call in progress (with its private folder) do not outlive it.
  auto end_run = [&runtime = *runtime, state] {
    try {
      rt::spawn(runtime.executor(), stop_pipeline(state)).wait();
    } catch (...) {
      // Only a runtime that shuts down ends the stop early, and it ends the run's tasks with it.
    }
  };
  builder.plugin(std::make_unique<shell::ProcessPlugin>(std::string(), std::move(end_run)));

  CommandHandler handler(*runtime, state, builder.events());
  shell::Dispatcher dispatch = [&handler](std::string_view name, std::string_view args, Responder respond) {
    return handler.handle(name, args, std::move(respond));
  };
#ifdef ZT_WEBDRIVER
  // At the end-to-end test's asking, a Stop's answer waits for the page's next command: the test's Start then
  // always comes before it, whatever the machine's timing.
  if (std::getenv("ZT_E2E_HOLD_STOP_ANSWER") != nullptr)
    dispatch = testing::hold_stop_answers(std::move(dispatch));
#endif
  builder.invoke_handler(std::move(dispatch));

#ifdef ZT_EVENT_FEED
  if (const char* fifo = std::getenv("ZT_E2E_EVENT_FIFO")) testing::start_event_feed(builder.events(), fifo);
#endif

  AppContext context = build_context();

  if (!gtk_init_check(nullptr, nullptr))
    fatal("error while running the application: cannot open the display");
  auto app = std::move(builder).build(std::move(context));
  if (!app) fatal(fmt::format("error while running the application: {}", app.error().full_text()));
  (*app)->run();

  // The window is closed: the process ends now, whatever is still running, and nothing is torn down.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace
}  // namespace zt

int main() { zt::run(); }
