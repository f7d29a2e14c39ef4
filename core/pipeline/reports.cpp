/*
 * Delivers pipeline events to the shared callback, logging and swallowing whatever it throws, so a
 * failing callback cannot end the stage that reported.
 */
#include "core/pipeline/reports.hpp"

#include <exception>
#include <string>

#include "core/support/log.hpp"
#include "core/support/log_targets.hpp"

namespace zt {

void pass_to_callback(const EventCallback& on_event, PipelineEvent event) {
  try {
    (*on_event)(std::move(event));
  } catch (const std::exception& e) {
    log::error(log::kPipelineTarget, "an event callback failed: " + std::string(e.what()));
  } catch (...) {
    log::error(log::kPipelineTarget, "an event callback failed: unknown exception");
  }
}

}  // namespace zt
