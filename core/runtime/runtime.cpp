/*
 * Runs one io_context on worker threads that survive throwing handlers, beside a thread pool for
 * blocking jobs. A work guard keeps the workers in run() while no work is queued. The destructor
 * releases the guard and stops the context, joins the workers, and only then stops and joins the
 * pool.
 */
#include "core/runtime/runtime.hpp"

#include <exception>
#include <string>

#include "core/support/log.hpp"
#include "core/support/log_targets.hpp"

namespace zt::rt {

namespace {

std::size_t at_least_one(std::size_t n) { return n == 0 ? 1 : n; }

void run_worker(net::io_context& io) {
  // A handler that throws must not end the thread, nor the process.
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      log::error(log::kRuntimeTarget, "a handler threw", {log::field("error", std::string(e.what()))});
    } catch (...) {
      log::error(log::kRuntimeTarget, "a handler threw", {});
    }
  }
}

}  // namespace

Runtime::Runtime(std::size_t worker_threads, std::size_t blocking_threads)
    : io_(static_cast<int>(at_least_one(worker_threads))),
      work_(net::make_work_guard(io_)),
      pool_(at_least_one(blocking_threads)) {
  worker_threads = at_least_one(worker_threads);
  workers_.reserve(worker_threads);
  for (std::size_t i = 0; i < worker_threads; ++i) workers_.emplace_back([this] { run_worker(io_); });
}

Runtime::~Runtime() {
  // While the guard is held, run() would not return once idle; stop() also makes it return with
  // handlers still queued.
  work_.reset();
  io_.stop();
  for (auto& t : workers_) t.join();
  pool_.stop();
  pool_.join();
}

net::any_io_executor Runtime::executor() { return io_.get_executor(); }

net::strand<net::any_io_executor> Runtime::new_strand() { return net::make_strand(executor()); }

}  // namespace zt::rt
