/*
 * Talks to a translation worker process over a line protocol: each call writes one JSON object
 * with the text and language codes and turns the one-line JSON reply into a translation or an
 * error. spawn launches the process through WorkerClient, and translate hands the request and
 * parse_reply to the client's exchange.
 */
#include "core/translation-worker-client/python_translation_worker.hpp"

#include <array>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/support/json_read.hpp"
#include "core/support/json_write.hpp"
#include "core/support/utf8.hpp"

namespace zt {
namespace {

std::string request_line(const std::string& text, const std::string& source_lang,
                         const std::string& target_lang) {
  // json::append_string escapes newlines and control characters, so the request stays one line
  // ending in the single "\n".
  std::string line;
  line.reserve(128);
  line += R"({"text":)";
  json::append_string(line, text);
  line += R"(,"source_lang":)";
  json::append_string(line, source_lang);
  line += R"(,"target_lang":)";
  json::append_string(line, target_lang);
  line += "}\n";
  return line;
}

struct TranslateResponse {
  bool ok = false;
  std::optional<std::string> translation;
  std::optional<std::string> error;
};

Result<TranslateResponse> decode_response(std::string_view reply) {
  Result<nlohmann::json> doc = json::parse_strict(reply);
  if (!doc) return std::move(doc).error();
  TranslateResponse r;
  const std::array<json::FieldSpec, 3> fields{{
      {"ok", true, json::into(r.ok, json::bool_field)},
      {"translation", false, json::into(r.translation, json::optional_string_field)},
      {"error", false, json::into(r.error, json::optional_string_field)},
  }};
  Status decoded = json::decode_record(*doc, "TranslateResponse", fields);
  if (!decoded) return std::move(decoded).error();
  return r;
}

Result<std::string> parse_reply(std::string_view reply) {
  Result<TranslateResponse> response = decode_response(reply);
  if (!response) return std::move(response).error().context("invalid translation worker response");
  // With ok false the error text is cut to kMaxOutsideText: a 5000-byte message keeps 4096 bytes
  // and notes 904 cut; a missing error leaves nothing after the colon.
  if (!response->ok)
    return Error(
        fmt::format("translation worker error: {}", shorten_outside_text(response->error.value_or(""))));
  // ok true without a translation gives an empty translation, and any error field is ignored.
  return std::move(response->translation).value_or("");
}

}  // namespace

Result<std::shared_ptr<PythonTranslationWorker>> PythonTranslationWorker::spawn(
    net::any_io_executor ex, const std::string& interpreter, const std::string& script) {
  const std::vector<std::string> args{script};
  Result<std::unique_ptr<worker::WorkerClient>> worker =
      worker::WorkerClient::launch(std::move(ex), worker::kTranslationWorkerTexts, interpreter, args);
  if (!worker) return std::move(worker).error();
  // The constructor is private, so std::make_shared could not reach it and the handle is built
  // with new.
  return std::shared_ptr<PythonTranslationWorker>(new PythonTranslationWorker(std::move(*worker)));
}

net::awaitable<Result<std::string>> PythonTranslationWorker::translate(std::string text,
                                                                       std::string source_lang,
                                                                       std::string target_lang) {
  // self keeps the object, and so worker_, alive until exchange finishes, even if the caller drops
  // its handle while the coroutine is suspended.
  auto self = shared_from_this();  // the worker outlives a call whose caller drops its handle
  std::string request = request_line(text, source_lang, target_lang);
  co_return co_await worker_->exchange(std::move(request), &parse_reply);
}

}  // namespace zt
