#include "shell/main_loop.hpp"

#include <glib.h>

#include <deque>
#include <mutex>

namespace zt::shell {
namespace {

// The jobs waiting for the main loop, and the one source on the main context that runs them. The queue is
// process-wide like that context, and never destroyed: other threads may still hand over jobs while the
// process exits.
struct Queue {
  std::mutex mutex;
  bool open = true;
  std::deque<std::function<void()>> waiting;
  GSource* source = nullptr;  // main thread only
};

Queue& queue() {
  static Queue* const q = new Queue;
  return *q;
}

bool has_jobs() {
  std::lock_guard lock(queue().mutex);
  return !queue().waiting.empty();
}

gboolean prepare(GSource*, gint* timeout) {
  *timeout = -1;
  return has_jobs();
}

gboolean check(GSource*) { return has_jobs(); }

// The jobs waiting when the dispatch starts, one at a time: a job that runs a loop of its own lets the later
// ones run in it, and those handed over meanwhile wait for the next iteration.
gboolean dispatch(GSource*, GSourceFunc, gpointer) {
  std::size_t count = 0;
  {
    std::lock_guard lock(queue().mutex);
    count = queue().waiting.size();
  }
  for (; count > 0; --count) {
    std::function<void()> job;
    {
      std::lock_guard lock(queue().mutex);
      if (queue().waiting.empty()) break;
      job = std::move(queue().waiting.front());
      queue().waiting.pop_front();
    }
    job();
  }
  return G_SOURCE_CONTINUE;
}

GSourceFuncs kJobSource = {prepare, check, dispatch, nullptr, nullptr, nullptr};

}  // namespace

void run_on_main_loop(std::function<void()> job) {
  bool queued = false;
  {
    std::lock_guard lock(queue().mutex);
    queued = queue().open;
    if (queued) queue().waiting.push_back(std::move(job));
  }
  if (queued) {
    // Only a wake-up: nothing of the context's own state is touched from this thread.
    g_main_context_wakeup(nullptr);
    return;
  }
  // Dropped here, outside the lock: what the job holds may hand over jobs of its own as it goes.
  job = nullptr;
}

MainLoopRun::MainLoopRun() {
  {
    std::lock_guard lock(queue().mutex);
    queue().open = true;
  }
  queue().source = g_source_new(&kJobSource, sizeof(GSource));
  g_source_set_priority(queue().source, G_PRIORITY_DEFAULT);
  g_source_set_can_recurse(queue().source, TRUE);
  g_source_attach(queue().source, nullptr);
}

MainLoopRun::~MainLoopRun() {
  g_source_destroy(queue().source);
  g_source_unref(queue().source);
  queue().source = nullptr;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(queue().mutex);
    queue().open = false;
    dropped.swap(queue().waiting);
  }
}

}  // namespace zt::shell
