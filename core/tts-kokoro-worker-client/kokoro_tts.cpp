#include "core/tts-kokoro-worker-client/kokoro_tts.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/support/base64.hpp"
#include "core/support/json_read.hpp"
#include "core/support/json_shape.hpp"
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

constexpr std::array<std::string_view, 3> kResponseFields{"ok", "audio_b64", "error"};

// With the record rule (only a field given twice is refused), the rule a line too long to hold is judged by.
Result<Response> decode_response(std::string_view line) {
  Result<nlohmann::json> doc = json::parse_record(line, kResponseFields);
  if (!doc) return std::move(doc).error();
  Response r;
  // The audio text is moved out of the document once it is valid, not copied: it is most of the line.
  const nlohmann::json* audio = nullptr;
  auto find_audio = [&audio](const nlohmann::json& v) -> Status {
    if (!v.is_null() && !v.is_string()) return json::optional_string_field(v).error();
    audio = v.is_string() ? &v : nullptr;
    return Status();
  };
  const std::array<json::FieldSpec, 3> fields{{
      {kResponseFields[0], true, json::into(r.ok, json::bool_field)},
      {kResponseFields[1], false, find_audio},
      {kResponseFields[2], false, json::into(r.error, json::optional_string_field)},
  }};
  Status decoded = json::decode_record(*doc, "KokoroResponse", fields);
  if (!decoded) return std::move(decoded).error();
  if (audio) r.audio_b64 = std::move(const_cast<nlohmann::json*>(audio)->get_ref<std::string&>());
  return r;
}

// Whether decode_response would take a line too long to hold, judged from its shape: the follower reads it
// as parse_record does, and the fields' counts and kinds stand for their decoding. Its bytes that are no
// UTF-8 count as replaced, as for a line held whole.
bool is_response_shape(const json::RecordShape& shape) {
  using json::Kind;
  const json::RecordShape::Field& ok = shape.field(0);
  const json::RecordShape::Field& audio = shape.field(1);
  const json::RecordShape::Field& error = shape.field(2);
  auto optional_text = [](const json::RecordShape::Field& f) {
    return f.count == 0 || (f.count == 1 && (f.kind == Kind::string || f.kind == Kind::null));
  };
  if (!shape.well_formed() || ok.count != 1 || ok.kind != Kind::boolean) return false;
  if (!optional_text(audio) || !optional_text(error)) return false;
  // The array form gives every field, one element each.
  return shape.kind() == Kind::object || (shape.kind() == Kind::array && shape.size() == 3);
}

// Whether a line the worker printed is a response, whatever its length or encoding; the others are logged
// and skipped.
bool is_response(const worker::WorkerClient::PrintedLine& line) {
  if (line.shape) {
    if (is_response_shape(*line.shape)) return true;
    log::warn(log::kKokoroTarget,
              fmt::format("ignoring non-JSON line from Kokoro worker: {}\u2026 (line cut at 64 MiB)",
                          utf8_lossy(utf8_prefix(line.text, kMaxOutsideText))));
    return false;
  }
  // A line that is no UTF-8 is a response when it would be one with its bad bytes replaced.
  const std::string lossy = line.utf8 ? std::string() : utf8_lossy(line.text);
  const std::string_view text = line.utf8 ? line.text : std::string_view(lossy);
  if (decode_response(text)) return true;
  log::warn(log::kKokoroTarget,
            fmt::format("ignoring non-JSON line from Kokoro worker: {}", shorten_outside_text(text)));
  return false;
}

// The audio text of a response, or the call's failure.
Result<std::string> take_audio(std::string_view line) {
  Result<Response> response = decode_response(line);
  if (!response) return std::move(response).error().context("invalid Kokoro worker response");
  if (!response->ok)
    return Error(fmt::format("Kokoro worker error: {}", shorten_outside_text(response->error.value_or(""))));
  if (!response->audio_b64) return Error("Kokoro worker response missing audio");
  return std::move(*response->audio_b64);
}

Result<Bytes> decode_audio(const Result<std::string>& audio) {
  if (!audio) return audio.error();
  Result<Bytes> wav = decode_base64(*audio);
  if (!wav) return std::move(wav).error().context("invalid base64 audio from Kokoro worker");
  return wav;
}

}  // namespace

Result<std::shared_ptr<KokoroTts>> KokoroTts::spawn(net::any_io_executor ex, const std::string& interpreter,
                                                    const std::string& script) {
  // A stale reply owed to an abandoned call is a response too: the client reads past it by count.
  worker::WorkerClient::ReplyRule rule{kResponseFields, &is_response};
  const std::vector<std::string> args{script};
  Result<std::unique_ptr<worker::WorkerClient>> worker = worker::WorkerClient::launch(
      std::move(ex), worker::kKokoroWorkerTexts, interpreter, args, std::move(rule));
  if (!worker) return std::move(worker).error();
  return std::shared_ptr<KokoroTts>(new KokoroTts(std::move(*worker)));
}

KokoroTts::KokoroTts(std::unique_ptr<worker::WorkerClient> worker) : worker_(std::move(worker)) {}

KokoroTts::~KokoroTts() = default;

net::awaitable<Result<Bytes>> KokoroTts::synthesize(std::string text, std::string voice) {
  auto self = shared_from_this();  // the worker outlives a call whose caller drops its handle
  std::string request = request_line(text, voice);
  Result<std::string> audio = co_await worker_->exchange(std::move(request), &take_audio);
  // Decoded outside the lock: the next caller need not wait for it.
  co_return decode_audio(audio);
}

}  // namespace zt
