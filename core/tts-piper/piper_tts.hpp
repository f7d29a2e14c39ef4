#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/pipeline/tts_engine.hpp"
#include "core/runtime/net.hpp"
#include "core/support/result.hpp"

namespace zt {

// Speech by the Piper executable, one run per text: the text on its standard input, the WAV in a file that
// it writes into a private temporary directory.
class PiperTts final : public TtsEngine, public std::enable_shared_from_this<PiperTts> {
 public:
  // Takes the Piper executable (project_path("models/piper/piper")), the directory of the ".onnx" voice
  // models (project_path("models/piper-voices")) and the runtime's blocking pool, which reads and removes
  // Piper's output and must outlive the engine. Nothing is checked or started here:
  //   auto tts = std::make_shared<PiperTts>(exe, voices_dir, runtime.blocking_pool());
  // Hold it by shared_ptr (synthesize needs shared_from_this). Calls may overlap, each with its own Piper.
  PiperTts(std::string piper_exe, std::string voices_dir, net::thread_pool& blocking_pool);

  // Speaks `text` unchanged with the model "<voices_dir>/<voice>.onnx". Abandoning the call kills Piper and
  // removes its output.
  net::awaitable<Result<std::vector<std::uint8_t>>> synthesize(std::string text, std::string voice) override;
  std::string_view name() const override { return "PiperTts"; }

 private:
  const std::string piper_exe_;
  const std::string voices_dir_;
  net::thread_pool& blocking_pool_;
};

}  // namespace zt
