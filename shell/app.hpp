#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "app/config/app_context.hpp"
#include "core/support/result.hpp"
#include "shell/bridge.hpp"
#include "shell/event_hub.hpp"
#include "shell/plugin.hpp"

namespace zt::shell {

struct ShellOptions {
  // A web context that keeps nothing on disk (for tests; the window's `incognito` setting does the same).
  bool ephemeral_web_context = false;
  // The page's console messages go to standard output (for tests).
  bool page_console_to_stdout = false;
};

class App;

// Assembles the shell: plugins in the order registered, the state kept for the life of the process, and the
// handler of the application's own commands.
class Builder {
 public:
  Builder();

  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& manage(std::shared_ptr<void> state);
  Builder& invoke_handler(Dispatcher dispatch);
  Builder& options(ShellOptions options);

  // Where the application's events go; usable before the app is built (until a window listens, nothing is
  // delivered).
  std::shared_ptr<EventHub> events() const { return events_; }

  // Needs GTK initialised, on the main thread. Opens every window whose record asks for it.
  Result<std::unique_ptr<App>> build(AppContext context) &&;

 private:
  friend class App;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::vector<std::shared_ptr<void>> managed_;
  Dispatcher dispatch_;
  ShellOptions options_;
  std::shared_ptr<EventHub> events_;
};

// The running shell: its windows, the page bridge and the plugins.
class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The GTK main loop, until the last window is closed or quit() is called. Jobs handed to the main loop
  // after that are dropped.
  void run();
  void quit();

  const AppContext& context() const;

  struct Impl;

 private:
  friend class Builder;
  explicit App(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zt::shell
