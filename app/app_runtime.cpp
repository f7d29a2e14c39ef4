/*
 * Creates the application runtime with the worker and blocking pool sizes set in its header.
 */
#include "app/app_runtime.hpp"

namespace zt {

std::unique_ptr<rt::Runtime> make_app_runtime() {
  return std::make_unique<rt::Runtime>(kAppWorkerThreads, kAppBlockingThreads);
}

}  // namespace zt
