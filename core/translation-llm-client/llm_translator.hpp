#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/http/http_client.hpp"
#include "core/pipeline/translator.hpp"
#include "core/runtime/net.hpp"
#include "core/support/result.hpp"

namespace zt {

// The longest response body taken: the chat completion of one segment's translation is a few KB of JSON.
inline constexpr std::size_t kLlmMaxBody = std::size_t{4} << 20;

// Translation by an OpenAI-compatible chat-completion service, one HTTPS request per text.
class LlmTranslator final : public Translator {
 public:
  // For engine start-up: `base_url`, `model` and `api_key` are the saved LlmSettings' fields as they are (the
  // key untrimmed; build the translator only when it is not blank; no warm-up call is made). The transfers
  // run on `blocking_pool`, the runtime's; the HTTP client made here lives as long as the translator and
  // keeps its connections for the run. `client_options` is for tests only (the authority of a loopback
  // server).
  LlmTranslator(net::thread_pool& blocking_pool, std::string base_url, std::string model, std::string api_key,
                http::ClientOptions client_options = {});

  // Takes no lock: calls may overlap on the shared client. An abandoned call ends its request.
  net::awaitable<Result<std::string>> translate(std::string text, std::string source_lang,
                                                std::string target_lang) override;
  std::string_view name() const override { return "LlmTranslator"; }

 private:
  std::string base_url_;
  std::string model_;
  std::string api_key_;
  http::Client client_;
};

}  // namespace zt
