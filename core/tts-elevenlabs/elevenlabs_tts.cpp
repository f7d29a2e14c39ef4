/*
 * Turns a text into WAV audio with one HTTPS POST to the ElevenLabs text-to-speech endpoint. The
 * constructor keeps the key, model, base address and body limit, and builds the HTTP client that
 * all calls share. synthesize builds the request, awaits the client's post, and wraps the raw 24
 * kHz PCM reply into a WAV with pcm16_wav. Errors are checked in a fixed order: transport failure
 * first, then a failing status, then a body read error.
 */
#include "core/tts-elevenlabs/elevenlabs_tts.hpp"

#include <utility>

#include <fmt/format.h>

#include "core/http/path_segment.hpp"
#include "core/http/status_error.hpp"
#include "core/support/json_write.hpp"
#include "core/tts-elevenlabs/pcm_wav.hpp"

namespace zt {
namespace {

// Must match the pcm_24000 format asked for in the request address; otherwise the WAV header would
// play the samples at the wrong speed.
constexpr std::uint32_t kSampleRate = 24000;

// json::append_string quotes and escapes each value, so quotes and newlines in the text stay
// inside its JSON string.
std::string speech_request(const std::string& text, const std::string& model_id) {
  std::string body;
  body.reserve(text.size() + model_id.size() + 32);
  body += R"({"text":)";
  json::append_string(body, text);
  body += R"(,"model_id":)";
  json::append_string(body, model_id);
  body += '}';
  return body;
}

}  // namespace

ElevenLabsTts::ElevenLabsTts(net::thread_pool& blocking_pool, std::string api_key, std::string model_id,
                             ElevenLabsEndpoint endpoint)
    : api_key_(std::move(api_key)),
      model_id_(std::move(model_id)),
      api_base_(std::move(endpoint.api_base)),
      max_body_(endpoint.max_body),
      client_(blocking_pool, std::move(endpoint.client)) {}

net::awaitable<Result<std::vector<std::uint8_t>>> ElevenLabsTts::synthesize(std::string text,
                                                                            std::string voice) {
  // The voice goes through path_segment, so any voice fills exactly one path segment.
  http::Request request{
      api_base_ + "/text-to-speech/" + http::path_segment(voice) + "?output_format=pcm_24000",
      {{"xi-api-key", api_key_, true}, {"Content-Type", "application/json"}},
      speech_request(text, model_id_),
      max_body_,
  };
  Result<http::Response> response = co_await client_.post(std::move(request));
  if (!response) co_return std::move(response).error().context("ElevenLabs TTS request failed");

  // The status is checked before body_error, so a failing status is reported even when its body
  // broke off.
  if (auto failed = http::status_error(*response, "ElevenLabs TTS endpoint")) co_return std::move(*failed);
  if (response->body_error) {
    co_return std::move(*response->body_error).context("failed to read ElevenLabs audio response");
  }
  co_return pcm16_wav(response->body, 1, kSampleRate);
}

}  // namespace zt
