/*
 * Sends one text per request to an OpenAI-style chat-completion endpoint and returns the reply as
 * the translation. translate builds the address and a compact JSON body by hand, posts it through
 * the shared HTTP client, then checks in turn the transfer, the status, the body's read and the
 * JSON shape. The decoders read only choices[].message.content through json::decode_record, and
 * translate keeps the first choice, trimmed of Unicode white space.
 */
#include "core/translation-llm-client/llm_translator.hpp"

#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/http/status_error.hpp"
#include "core/support/json_read.hpp"
#include "core/support/json_write.hpp"
#include "core/support/utf8.hpp"

namespace zt {
namespace {

std::string chat_address(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return std::string(base_url) + "/chat/completions";
}

std::string chat_request(const std::string& model, const std::string& text, const std::string& source_lang,
                         const std::string& target_lang) {
  const std::string prompt = fmt::format(
      "You are a professional translation engine. Translate the user's text from language code '{}' to "
      "language code '{}'. Respond with ONLY the translation -- no explanations, no quotes, no commentary.",
      source_lang, target_lang);
  std::string body;
  body.reserve(prompt.size() + text.size() + 128);
  // Each value goes through json::append_string, so quotes and newlines in the text or prompt
  // cannot end a JSON string early; the tests compare these exact bytes.
  body += R"({"model":)";
  json::append_string(body, model);
  body += R"(,"temperature":)";
  json::append_f32(body, 0.0f);
  body += R"(,"messages":[{"role":"system","content":)";
  json::append_string(body, prompt);
  body += R"(},{"role":"user","content":)";
  json::append_string(body, text);
  body += "}]}";
  return body;
}

Result<std::string> message_content(const nlohmann::json& v) {
  std::string content;
  // content is required and must be a string; a missing one fails as "missing field `content`",
  // and other keys of the message are not read.
  const std::array<json::FieldSpec, 1> fields{{{"content", true, json::into(content, json::string_field)}}};
  Status decoded = json::decode_record(v, "ChatResponseMessage", fields);
  if (!decoded) return std::move(decoded).error();
  return content;
}

Result<std::string> choice_content(const nlohmann::json& v) {
  std::string content;
  auto message = [&content](const nlohmann::json& m) -> Status {
    Result<std::string> decoded = message_content(m);
    if (!decoded) return std::move(decoded).error();
    content = std::move(*decoded);
    return {};
  };
  const std::array<json::FieldSpec, 1> fields{{{"message", true, message}}};
  Status decoded = json::decode_record(v, "ChatChoice", fields);
  if (!decoded) return std::move(decoded).error();
  return content;
}

// The content of every choice, in order: a ChatResponse with nothing else read.
Result<std::vector<std::string>> chat_response_contents(std::string_view body) {
  Result<nlohmann::json> doc = json::parse_strict(body);
  if (!doc) return std::move(doc).error();
  std::vector<std::string> contents;
  auto choices = [&contents](const nlohmann::json& v) -> Status {
    // An object here fails as "invalid type: map, expected a sequence", and the first bad choice
    // stops the whole decode.
    if (!v.is_array()) return Error(fmt::format("invalid type: {}, expected a sequence", json::describe(v)));
    for (const auto& choice : v) {
      Result<std::string> content = choice_content(choice);
      if (!content) return std::move(content).error();
      contents.push_back(std::move(*content));
    }
    return {};
  };
  const std::array<json::FieldSpec, 1> fields{{{"choices", true, choices}}};
  Status decoded = json::decode_record(*doc, "ChatResponse", fields);
  if (!decoded) return std::move(decoded).error();
  return contents;
}

}  // namespace

LlmTranslator::LlmTranslator(net::thread_pool& blocking_pool, std::string base_url, std::string model,
                             std::string api_key, http::ClientOptions client_options)
    : base_url_(std::move(base_url)),
      model_(std::move(model)),
      api_key_(std::move(api_key)),
      client_(blocking_pool, std::move(client_options)) {}

net::awaitable<Result<std::string>> LlmTranslator::translate(std::string text, std::string source_lang,
                                                             std::string target_lang) {
  http::Request request{
      chat_address(base_url_),
      {{"Authorization", "Bearer " + api_key_, true}, {"Content-Type", "application/json"}},
      chat_request(model_, text, source_lang, target_lang),
      kLlmMaxBody,
  };
  Result<http::Response> response = co_await client_.post(std::move(request));
  // Failures before any response, such as a bad address, a refused connection or a header value
  // the client will not send, get this context.
  if (!response) co_return std::move(response).error().context("LLM translation request failed");

  // The status is judged before body_error, so a non-success reply is reported by its status even
  // when its body overran kLlmMaxBody or broke off.
  if (auto failed = http::status_error(*response, "LLM translation endpoint")) co_return std::move(*failed);
  if (response->body_error) {
    co_return std::move(*response->body_error).context("failed to parse LLM translation response");
  }
  Result<std::vector<std::string>> contents = chat_response_contents(response->body);
  if (!contents) co_return std::move(contents).error().context("failed to parse LLM translation response");
  if (contents->empty()) co_return Error("LLM translation response had no choices");
  // Only the first choice is used; white space around it is cut while inner spacing stays, so " \n
  // Hallo  Welt \n " gives "Hallo  Welt".
  co_return std::string(trim_white_space(contents->front()));
}

}  // namespace zt
