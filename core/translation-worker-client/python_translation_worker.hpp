#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/pipeline/translator.hpp"
#include "core/runtime/net.hpp"
#include "core/support/result.hpp"
#include "core/worker-client/worker_client.hpp"

namespace zt {

// Translation by the local NLLB-200 worker process, one JSON line each way per text.
class PythonTranslationWorker final : public Translator,
                                      public std::enable_shared_from_this<PythonTranslationWorker> {
 public:
  // Starts `interpreter` with `script` as its only argument; waits for nothing. `ex` is the runtime's
  // executor. Dropping the last handle kills the worker.
  static Result<std::shared_ptr<PythonTranslationWorker>> spawn(net::any_io_executor ex,
                                                                const std::string& interpreter,
                                                                const std::string& script);

  net::awaitable<Result<std::string>> translate(std::string text, std::string source_lang,
                                                std::string target_lang) override;
  std::string_view name() const override { return "PythonTranslationWorker(NLLB-200)"; }

 private:
  explicit PythonTranslationWorker(std::unique_ptr<worker::WorkerClient> worker)
      : worker_(std::move(worker)) {}

  std::unique_ptr<worker::WorkerClient> worker_;
};

}  // namespace zt
