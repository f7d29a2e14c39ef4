#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/pipeline/asr_engine.hpp"
#include "core/runtime/net.hpp"
#include "core/support/result.hpp"
#include "core/worker-client/worker_client.hpp"

namespace zt {

// Speech recognition by the faster-whisper worker process, one JSON line each way per segment.
class PythonAsrWorker final : public AsrEngine, public std::enable_shared_from_this<PythonAsrWorker> {
 public:
  // Starts `interpreter` with `script` and `model` as its arguments; waits for nothing. `ex` is the runtime's
  // executor. Dropping the last handle kills the worker.
  static Result<std::shared_ptr<PythonAsrWorker>> spawn(net::any_io_executor ex,
                                                        const std::string& interpreter,
                                                        const std::string& script, const std::string& model);

  net::awaitable<Result<Transcription>> transcribe(std::span<const float> samples, std::uint32_t sample_rate,
                                                   std::optional<std::string> language_hint) override;
  std::string_view name() const override { return "PythonAsrWorker(faster-whisper)"; }

 private:
  explicit PythonAsrWorker(std::unique_ptr<worker::WorkerClient> worker) : worker_(std::move(worker)) {}

  std::unique_ptr<worker::WorkerClient> worker_;
};

}  // namespace zt
