#pragma once

#include <cstddef>
#include <thread>
#include <vector>

#include "core/runtime/net.hpp"

namespace zt::rt {

// The async runtime: one io_context run by several worker threads, and a separate pool for blocking work.
// Every task gets its own strand (see spawn): Asio's per-operation cancellation is not safe across threads.
class Runtime {
 public:
  explicit Runtime(std::size_t worker_threads = 4, std::size_t blocking_threads = 4);
  // Stops the io_context and the pool and joins their threads; a blocking job that is running is waited for.
  ~Runtime();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  net::any_io_executor executor();
  net::thread_pool& blocking_pool() { return pool_; }
  net::strand<net::any_io_executor> new_strand();

 private:
  // Declared first so that it outlives the pool: pool jobs hold handlers bound to it.
  net::io_context io_;
  net::executor_work_guard<net::io_context::executor_type> work_;
  net::thread_pool pool_;
  std::vector<std::thread> workers_;
};

}  // namespace zt::rt
