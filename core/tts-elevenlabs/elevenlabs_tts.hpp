#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/http_client.hpp"
#include "core/pipeline/tts_engine.hpp"
#include "core/runtime/net.hpp"
#include "core/support/result.hpp"

namespace zt {

// The ElevenLabs service's public API base.
inline constexpr std::string_view kElevenLabsApiBase = "https://api.elevenlabs.io/v1";

// The longest response body taken: 32 MiB of 24 kHz 16-bit mono audio is over eleven minutes of speech,
// where a spoken segment lasts seconds.
inline constexpr std::size_t kElevenLabsMaxBody = std::size_t{32} << 20;

// Where the engine sends its requests; tests point it at a loopback server.
struct ElevenLabsEndpoint {
  std::string api_base{kElevenLabsApiBase};
  http::ClientOptions client;
  std::size_t max_body = kElevenLabsMaxBody;
};

// Speech from the ElevenLabs text-to-speech service: raw 24 kHz 16-bit mono PCM over HTTPS, wrapped into
// a WAV file.
class ElevenLabsTts final : public TtsEngine {
 public:
  // For engine start-up: `api_key` and `model_id` are the saved ElevenLabsSettings' fields as they are (the
  // key untrimmed; refuse to build the engine when it is blank; no warm-up call is made). The voice comes
  // with each call. The transfers run on `blocking_pool`, the runtime's; the HTTP client made here lives as
  // long as the engine and keeps its connections for the run. `endpoint` is for tests only.
  ElevenLabsTts(net::thread_pool& blocking_pool, std::string api_key, std::string model_id,
                ElevenLabsEndpoint endpoint = {});

  // Takes no lock: a replay may overlap live speech on the shared client. An abandoned call ends its
  // request.
  net::awaitable<Result<std::vector<std::uint8_t>>> synthesize(std::string text, std::string voice) override;
  std::string_view name() const override { return "ElevenLabsTts"; }

 private:
  std::string api_key_;
  std::string model_id_;
  std::string api_base_;
  std::size_t max_body_;
  http::Client client_;
};

}  // namespace zt
