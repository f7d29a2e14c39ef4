#include "core/tts-kokoro-worker-client/kokoro_tts.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/support/base64.hpp"
#include "core/support/json_read.hpp"
#include "core/support/json_write.hpp"
#include "core/support/log.hpp"
#include "core/support/log_targets.hpp"
#include "core/support/utf8.hpp"

namespace zt {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Response {
  bool ok = false;
  std::optional<std::string> audio_b64;
  std::optional<std::string> error;
};

// The bytes of the first UTF-8 character; empty for an empty text.
std::string_view first_character(std::string_view text) {
  if (text.empty()) return text;
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return text.substr(0, std::min(length, text.size()));
}

std::string request_line(const std::string& text, const std::string& voice) {
  std::string line;
  line.reserve(128);
  line += R"({"text":)";
  json::append_string(line, text);
  line += R"(,"voice":)";
  json::append_string(line, voice);
  line += R"(,"lang_code":)";
  json::append_string(line, first_character(voice));
  line += "}\n";
  return line;
}

std::optional<Response> decode_response(std::string_view line) {
  Result<nlohmann::json> doc = json::parse_strict(line);
  if (!doc) return std::nullopt;
  Response r;
  // The audio text is moved out of the document once it is valid, not copied: it is most of the line.
  const nlohmann::json* audio = nullptr;
  auto find_audio = [&audio](const nlohmann::json& v) -> Status {
    if (!v.is_null() && !v.is_string()) return json::optional_string_field(v).error();
    audio = v.is_string() ? &v : nullptr;
    return Status();
  };
  const std::array<json::FieldSpec, 3> fields{{
      {"ok", true, json::into(r.ok, json::bool_field)},
      {"audio_b64", false, find_audio},
      {"error", false, json::into(r.error, json::optional_string_field)},
  }};
  if (!json::decode_record(*doc, "KokoroResponse", fields)) return std::nullopt;
  if (audio) r.audio_b64 = std::move(const_cast<nlohmann::json*>(audio)->get_ref<std::string&>());
  return r;
}

Result<Bytes> decode_audio(const Result<std::string>& audio) {
  if (!audio) return audio.error();
  Result<Bytes> wav = decode_base64(*audio);
  if (!wav) return std::move(wav).error().context("invalid base64 audio from Kokoro worker");
  return wav;
}

}  // namespace

struct KokoroTts::LastResponse {
  std::optional<Response> response;
};

Result<std::shared_ptr<KokoroTts>> KokoroTts::spawn(net::any_io_executor ex, const std::string& interpreter,
                                                    const std::string& script) {
  auto last = std::make_unique<LastResponse>();
  // Whatever the worker prints that is no response is skipped; a stale reply owed to an abandoned call is a
  // response, so the client reads past it by count.
  worker::WorkerClient::ReplyFilter is_response = [last = last.get()](std::string_view line) {
    last->response = decode_response(line);
    if (!last->response) {
      log::warn(log::kKokoroTarget,
                fmt::format("ignoring non-JSON line from Kokoro worker: {}", shorten_outside_text(line)));
    }
    return last->response.has_value();
  };
  // Of a line too long to hold only its start is known: one that cannot begin a JSON object is no response.
  worker::WorkerClient::CutLineFilter is_cut_response = [](std::string_view start) {
    if (trim_white_space(start).starts_with('{')) return true;
    log::warn(log::kKokoroTarget,
              fmt::format("ignoring non-JSON line from Kokoro worker: {}\u2026 (line cut at 64 MiB)",
                          utf8_lossy(utf8_prefix(start, kMaxOutsideText))));
    return false;
  };
  const std::vector<std::string> args{script};
  Result<std::unique_ptr<worker::WorkerClient>> worker =
      worker::WorkerClient::launch(std::move(ex), worker::kKokoroWorkerTexts, interpreter, args,
                                   std::move(is_response), std::move(is_cut_response));
  if (!worker) return std::move(worker).error();
  return std::shared_ptr<KokoroTts>(new KokoroTts(std::move(*worker), std::move(last)));
}

KokoroTts::KokoroTts(std::unique_ptr<worker::WorkerClient> worker, std::unique_ptr<LastResponse> last)
    : last_(std::move(last)), worker_(std::move(worker)) {}

KokoroTts::~KokoroTts() = default;

Result<std::string> KokoroTts::take_audio() {
  Response response = std::move(*last_->response);
  last_->response.reset();
  if (!response.ok)
    return Error(fmt::format("Kokoro worker error: {}", shorten_outside_text(response.error.value_or(""))));
  if (!response.audio_b64) return Error("Kokoro worker response missing audio");
  return std::move(*response.audio_b64);
}

net::awaitable<Result<Bytes>> KokoroTts::synthesize(std::string text, std::string voice) {
  auto self = shared_from_this();  // the worker outlives a call whose caller drops its handle
  std::string request = request_line(text, voice);
  // The filter has decoded the reply line already.
  auto parse = [this](std::string_view) { return take_audio(); };
  Result<std::string> audio = co_await worker_->exchange(std::move(request), parse);
  // Decoded outside the lock: the next caller need not wait for it.
  co_return decode_audio(audio);
}

}  // namespace zt
