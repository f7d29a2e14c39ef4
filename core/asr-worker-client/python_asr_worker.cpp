/*
 * Turns audio into a transcription by one JSON line each way with a worker process. spawn launches
 * the interpreter with the script and model through a WorkerClient and wraps it in a shared
 * handle; transcribe builds the request line from the samples, sample rate and optional language
 * hint, then hands it to the client's exchange with parse_reply as the decoder of the reply line.
 * parse_reply parses strictly, decodes the fields into an AsrResponse, turns "ok": false into an
 * error and fills absent fields with empty text, empty language and zero confidence.
 */
#include "core/asr-worker-client/python_asr_worker.hpp"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "core/support/json_read.hpp"
#include "core/support/json_write.hpp"
#include "core/support/utf8.hpp"

namespace zt {
namespace {

// The reserve is only a start; the samples array grows the string. The final newline frames the
// request as one line.
std::string request_line(std::span<const float> samples, std::uint32_t sample_rate,
                         const std::optional<std::string>& language_hint) {
  std::string line;
  line.reserve(128);
  line += R"({"samples":)";
  json::append_f32_array(line, samples);
  line += R"(,"sample_rate":)";
  json::append_u64(line, sample_rate);
  line += R"(,"language_hint":)";
  json::append_optional_string(line, language_hint);
  line += "}\n";
  return line;
}

struct AsrResponse {
  bool ok = false;
  std::optional<std::string> text;
  std::optional<std::string> language;
  std::optional<float> confidence;
  std::optional<std::string> error;
};

Result<AsrResponse> decode_response(std::string_view reply) {
  Result<nlohmann::json> doc = json::parse_strict(reply);
  if (!doc) return std::move(doc).error();
  AsrResponse r;
  // Only "ok" is required; the other four fields may be absent.
  const std::array<json::FieldSpec, 5> fields{{
      {"ok", true, json::into(r.ok, json::bool_field)},
      {"text", false, json::into(r.text, json::optional_string_field)},
      {"language", false, json::into(r.language, json::optional_string_field)},
      {"confidence", false, json::into(r.confidence, json::optional_f32_field)},
      {"error", false, json::into(r.error, json::optional_string_field)},
  }};
  Status decoded = json::decode_record(*doc, "AsrResponse", fields);
  if (!decoded) return std::move(decoded).error();
  return r;
}

// {"ok":true,"text":"hi"} yields text "hi", language "" and confidence 0; {"ok":false} yields "ASR
// worker error: " with an empty message.
Result<Transcription> parse_reply(std::string_view reply) {
  Result<AsrResponse> response = decode_response(reply);
  if (!response) return std::move(response).error().context("invalid ASR worker response");
  if (!response->ok)
    return Error(fmt::format("ASR worker error: {}", shorten_outside_text(response->error.value_or(""))));
  Transcription t;
  t.text = std::move(response->text).value_or("");
  t.language = std::move(response->language).value_or("");
  t.confidence = response->confidence.value_or(0.0f);
  return t;
}

}  // namespace

Result<std::shared_ptr<PythonAsrWorker>> PythonAsrWorker::spawn(net::any_io_executor ex,
                                                                const std::string& interpreter,
                                                                const std::string& script,
                                                                const std::string& model) {
  // The script comes first, so the interpreter runs it with the model as its one argument.
  const std::vector<std::string> args{script, model};
  Result<std::unique_ptr<worker::WorkerClient>> worker =
      worker::WorkerClient::launch(std::move(ex), worker::kAsrWorkerTexts, interpreter, args);
  if (!worker) return std::move(worker).error();
  // The constructor is private, so the handle is built with new; being shared is what lets
  // transcribe call shared_from_this.
  return std::shared_ptr<PythonAsrWorker>(new PythonAsrWorker(std::move(*worker)));
}

net::awaitable<Result<Transcription>> PythonAsrWorker::transcribe(std::span<const float> samples,
                                                                  std::uint32_t sample_rate,
                                                                  std::optional<std::string> language_hint) {
  auto self = shared_from_this();  // the worker outlives a call whose caller drops its handle
  std::string request = request_line(samples, sample_rate, language_hint);
  // parse_reply is passed as a plain function pointer to decode the worker's reply line.
  co_return co_await worker_->exchange(std::move(request), &parse_reply);
}

}  // namespace zt
