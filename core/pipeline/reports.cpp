#include "core/pipeline/reports.hpp"

#include <exception>
#include <string>

#include "core/support/log.hpp"

namespace zt {

void deliver(const EventCallback& on_event, PipelineEvent event) {
  try {
    (*on_event)(std::move(event));
  } catch (const std::exception& e) {
    log::error("pipeline", "an event callback failed: " + std::string(e.what()));
  } catch (...) {
    log::error("pipeline", "an event callback failed: unknown exception");
  }
}

}  // namespace zt
