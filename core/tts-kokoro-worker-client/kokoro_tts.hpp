#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/pipeline/tts_engine.hpp"
#include "core/runtime/net.hpp"
#include "core/support/result.hpp"
#include "core/worker-client/worker_client.hpp"

namespace zt {

// Speech by the long-running Kokoro worker process, one JSON line each way per text; the WAV comes back in
// base64. One exchange at a time: overlapping calls wait in turn.
class KokoroTts final : public TtsEngine, public std::enable_shared_from_this<KokoroTts> {
 public:
  // Starts `interpreter` (project_path("python-workers/.venv-kokoro/bin/python")) with `script`
  // (project_path("python-workers/tts_kokoro/worker_tts_kokoro.py")) as its only argument and returns at
  // once, waiting for no ready line; `ex` is the runtime's executor, which also forwards the worker's error
  // output to the log:
  //   Result<std::shared_ptr<KokoroTts>> tts = KokoroTts::spawn(runtime.executor(), interpreter, script);
  // The error of a failed start is "failed to spawn Kokoro python worker" with the system's error beneath.
  // Dropping the last handle kills the worker.
  static Result<std::shared_ptr<KokoroTts>> spawn(net::any_io_executor ex, const std::string& interpreter,
                                                  const std::string& script);

  // `voice` is the Kokoro voice id ("am_michael"); its first character is the language code.
  net::awaitable<Result<std::vector<std::uint8_t>>> synthesize(std::string text, std::string voice) override;
  std::string_view name() const override { return "KokoroTts"; }

  ~KokoroTts() override;

 private:
  explicit KokoroTts(std::unique_ptr<worker::WorkerClient> worker);

  std::unique_ptr<worker::WorkerClient> worker_;
};

}  // namespace zt
