/*
 * Builds the recognition, translation and speech engines for a run, then warms up the ones that
 * run as local worker processes. start_engines calls the three start_ helpers in turn, and each
 * returns its error before anything asynchronous happens. It then wraps one warm-up call per
 * worker in warm_up, which bounds the call with rt::with_deadline and turns a failure into a
 * logged warning. Paths are resolved through project_path, and each engine gets the runtime's
 * executor or its blocking pool.
 */
#include "app/engine_startup.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/experimental/parallel_group.hpp>

#include "app/project_path.hpp"
#include "app/service_settings.hpp"
#include "app/tts_voice_choice.hpp"
#include "core/asr-worker-client/python_asr_worker.hpp"
#include "core/runtime/deadline.hpp"
#include "core/support/log.hpp"
#include "core/support/log_targets.hpp"
#include "core/support/utf8.hpp"
#include "core/translation-llm-client/llm_translator.hpp"
#include "core/translation-worker-client/python_translation_worker.hpp"
#include "core/tts-kokoro-worker-client/kokoro_tts.hpp"
#include "core/tts-piper/piper_tts.hpp"

namespace zt {
namespace {

// Relative to the project root via project_path; the ASR and translation workers share one
// interpreter, while Kokoro has its own.
constexpr std::string_view kWorkerPython = "python-workers/.venv/bin/python";
constexpr std::string_view kAsrScript = "python-workers/asr/worker_asr.py";
constexpr std::string_view kTranslationScript = "python-workers/translation/worker_translate.py";
constexpr std::string_view kKokoroPython = "python-workers/.venv-kokoro/bin/python";
constexpr std::string_view kKokoroScript = "python-workers/tts_kokoro/worker_tts_kokoro.py";
constexpr std::string_view kPiperExe = "models/piper/piper";
constexpr std::string_view kPiperVoices = "models/piper-voices";

constexpr std::size_t kAsrWarmUpSamples = 128000;  // 8 s of silence
// At this rate the 128000 samples last 128000 / 16000 = 8 s.
constexpr std::uint32_t kAsrWarmUpRate = 16000;
constexpr std::string_view kTranslationWarmUp =
    "This is a warm-up sentence long enough to exercise the same code path a real translated segment would "
    "use.";
constexpr std::string_view kSpeechWarmUp =
    "This is a warm-up sentence long enough to exercise the same code path a real spoken segment would use.";

// Puts the step before the whole error text, giving e.g. "failed to start ASR worker: failed to
// spawn ASR python worker: ...".
Error start_failure(std::string_view context, const Error& error) {
  return Error(fmt::format("{}: {}", context, error.full_text()));
}

// The speech branch's result.
struct Speech {
  std::shared_ptr<TtsEngine> tts;
  std::string voice;
  // Set true only on the Kokoro path, the one speech engine here that is a worker process.
  bool needs_warm_up = false;
};

Result<std::shared_ptr<AsrEngine>> start_recognition(rt::Runtime& runtime, const EngineSettings& s) {
  auto worker = PythonAsrWorker::spawn(runtime.executor(), project_path(kWorkerPython),
                                       project_path(kAsrScript), s.asr_model);
  if (!worker) return start_failure("failed to start ASR worker", worker.error());
  return std::shared_ptr<AsrEngine>(std::move(worker).value());
}

Result<std::shared_ptr<Translator>> start_translation(rt::Runtime& runtime, const EngineSettings& s,
                                                      const EngineStartOptions& options) {
  if (s.translation_engine == "llm") {
    LlmSettings llm = load_llm_settings();
    // A key of only white space counts as none, so the start fails here before any client is
    // built.
    if (trim_white_space(llm.api_key).empty()) {
      return Error("LLM translation engine selected but no API key is saved (Settings -> LLM)");
    }
    return std::shared_ptr<Translator>(
        std::make_shared<LlmTranslator>(runtime.blocking_pool(), std::move(llm.base_url),
                                        std::move(llm.model), std::move(llm.api_key), options.llm_client));
  }
  auto worker = PythonTranslationWorker::spawn(runtime.executor(), project_path(kWorkerPython),
                                               project_path(kTranslationScript));
  if (!worker) return start_failure("failed to start translation worker", worker.error());
  return std::shared_ptr<Translator>(std::move(worker).value());
}

Result<Speech> start_speech(rt::Runtime& runtime, const EngineSettings& s,
                            const EngineStartOptions& options) {
  if (s.tts_engine == "elevenlabs") {
    ElevenLabsSettings eleven = load_elevenlabs_settings();
    if (trim_white_space(eleven.api_key).empty()) {
      return Error("ElevenLabs TTS engine selected but no API key is saved (Settings -> ElevenLabs)");
    }
    // A voice chosen for the run wins over the saved voice_id; the ElevenLabs engine gets no
    // warm-up.
    std::string voice = s.tts_voice.value_or(eleven.voice_id);
    auto tts = std::make_shared<ElevenLabsTts>(runtime.blocking_pool(), std::move(eleven.api_key),
                                               std::move(eleven.model_id), options.elevenlabs);
    return Speech{std::move(tts), std::move(voice), false};
  }
  // The choice may name a different engine than the one requested, e.g. Piper for a target with no
  // Kokoro voice; its error is returned without a start_failure prefix.
  Result<TtsVoiceChoice> choice = choose_tts_voice(s.tts_engine, s.target_lang, s.tts_voice);
  if (!choice) return std::move(choice).error();
  if (choice->engine == "kokoro") {
    auto worker =
        KokoroTts::spawn(runtime.executor(), project_path(kKokoroPython), project_path(kKokoroScript));
    if (!worker) return start_failure("failed to start Kokoro TTS worker", worker.error());
    return Speech{std::move(worker).value(), std::move(choice->voice), true};
  }
  // Neither path is looked at before the first synthesis.
  auto piper = std::make_shared<PiperTts>(project_path(kPiperExe), project_path(kPiperVoices),
                                          runtime.blocking_pool());
  return Speech{std::move(piper), std::move(choice->voice), false};
}

// Runs one warm-up call; its failure or overrun is only logged.
net::awaitable<void> warm_up(net::awaitable<Status> call, std::string_view warning,
                             std::chrono::steady_clock::duration limit) {
  // An empty optional means the limit passed first; a present one holds the call's own Status.
  std::optional<Status> done = co_await rt::with_deadline(std::move(call), limit);
  if (done && *done) co_return;
  // The limit is printed in seconds, so 1500 ms reads "timed out after 1.5 s".
  const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(limit).count();
  const Error failure = done ? std::move(*done).error() : Error(fmt::format("timed out after {} s", seconds));
  log::warn(log::kFrontendTarget, fmt::format("{}{}", warning, failure.full_text()));
}

// The engine is taken by value so the coroutine frame keeps it alive while it waits; only failure
// matters, and the transcript is discarded.
net::awaitable<Status> transcribe_silence(std::shared_ptr<AsrEngine> asr) {
  const std::vector<float> silence(kAsrWarmUpSamples, 0.0f);
  Result<Transcription> heard = co_await asr->transcribe(silence, kAsrWarmUpRate, std::nullopt);
  if (!heard) co_return std::move(heard).error();
  co_return Status{};
}

net::awaitable<Status> translate_sentence(std::shared_ptr<Translator> translator) {
  // English to English: the sentence only exercises the worker, and its output is thrown away.
  Result<std::string> translated =
      co_await translator->translate(std::string(kTranslationWarmUp), "en", "en");
  if (!translated) co_return std::move(translated).error();
  co_return Status{};
}

// Both arguments are copied into the coroutine frame, so nothing refers to the caller's Speech
// while the synthesis waits.
net::awaitable<Status> speak_sentence(std::shared_ptr<TtsEngine> tts, std::string voice) {
  Result<std::vector<std::uint8_t>> wav =
      co_await tts->synthesize(std::string(kSpeechWarmUp), std::move(voice));
  if (!wav) co_return std::move(wav).error();
  co_return Status{};
}

// Stands in for a warm-up that is not needed, so both arms of each conditional below are
// awaitable<void> and the parallel group always has three branches.
net::awaitable<void> nothing() { co_return; }

}  // namespace

net::awaitable<Result<Engines>> start_engines(rt::Runtime& runtime, EngineSettings settings,
                                              EngineStartOptions options) {
  // Every failure of a branch comes before its first wait, so the branches start one after another and the
  // first failure returns before a later branch has begun; what was built is released on the way out.
  Result<std::shared_ptr<AsrEngine>> asr = start_recognition(runtime, settings);
  if (!asr) co_return std::move(asr).error();
  Result<std::shared_ptr<Translator>> translator = start_translation(runtime, settings, options);
  if (!translator) co_return std::move(translator).error();
  // The LLM translator is an HTTP client and gets no warm-up; only the translation worker does.
  const bool translator_is_worker = settings.translation_engine != "llm";
  Result<Speech> speech = start_speech(runtime, settings, options);
  if (!speech) co_return std::move(speech).error();

  // The warm-ups interleave on this task's own strand, each worker busy in its own process meanwhile.
  const auto here = co_await net::this_coro::executor;
  // The awaitables are lazy: creating them here runs nothing until they are spawned in the group
  // below.
  auto asr_warm_up =
      warm_up(transcribe_silence(*asr),
              "ASR warm-up failed (non-fatal, will retry on first real segment): ", options.warm_up_limit);
  auto translation_warm_up =
      translator_is_worker
          ? warm_up(translate_sentence(*translator),
                    "translation warm-up failed (non-fatal, will retry on first real segment): ",
                    options.warm_up_limit)
          : nothing();
  auto speech_warm_up = speech->needs_warm_up
                            ? warm_up(speak_sentence(speech->tts, speech->voice),
                                      "Kokoro warm-up failed (non-fatal, will retry on first real segment): ",
                                      options.warm_up_limit)
                            : nothing();
  // With net::deferred none of the three co_spawns starts until async_wait launches them together,
  // and wait_for_all resumes this task only when all three have finished, whatever their outcome.
  auto group = net::experimental::make_parallel_group(
      net::co_spawn(here, std::move(asr_warm_up), net::deferred),
      net::co_spawn(here, std::move(translation_warm_up), net::deferred),
      net::co_spawn(here, std::move(speech_warm_up), net::deferred));
  co_await group.async_wait(net::experimental::wait_for_all(), net::use_awaitable);

  // Moved out only after every warm-up has finished; the voice given to the speech warm-up is the
  // same one every synthesis of the run gets.
  Engines engines{std::move(asr).value(), std::move(translator).value(), std::move(speech->tts),
                  std::move(speech->voice)};
  co_return engines;
}

}  // namespace zt
