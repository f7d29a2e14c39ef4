#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/http/http_client.hpp"
#include "core/pipeline/asr_engine.hpp"
#include "core/pipeline/translator.hpp"
#include "core/pipeline/tts_engine.hpp"
#include "core/runtime/net.hpp"
#include "core/runtime/runtime.hpp"
#include "core/support/result.hpp"
#include "core/tts-elevenlabs/elevenlabs_tts.hpp"

namespace zt {

// How long a worker may take to answer its warm-up. A first start can download models for minutes; a worker
// that never answers must not hold the start (and the AppState lock with it) for ever.
inline constexpr std::chrono::seconds kWarmUpLimit{300};

// A run's engine settings as start_pipeline resolved them.
struct EngineSettings {
  std::string asr_model;
  std::string translation_engine;  // "llm": the chat-completion translator; else the translation worker
  std::string tts_engine;          // "elevenlabs"; else the voice choice decides between Piper and Kokoro
  std::string target_lang;
  std::optional<std::string> tts_voice;
};

// What tests change about a start: a shorter warm-up bound, the cloud services at a loopback server.
struct EngineStartOptions {
  std::chrono::steady_clock::duration warm_up_limit = kWarmUpLimit;
  http::ClientOptions llm_client;
  ElevenLabsEndpoint elevenlabs;
};

// What engine start-up gives a run.
struct Engines {
  std::shared_ptr<AsrEngine> asr;
  std::shared_ptr<Translator> translator;
  std::shared_ptr<TtsEngine> tts;
  std::string voice;  // given to every synthesis of the run
};

// Builds the three engines, starting their workers in the order recognition, translation, speech, then warms
// the fresh workers up concurrently. The first failure (all of them come before any warm-up) ends the start
// with the text the page shows, and everything built so far is released, so no worker outlives it. A warm-up
// that fails or overruns its bound is only a warning: the run retries with its first real segment.
// The runtime's executor hosts the workers and its blocking pool the Piper runs and the HTTPS transfers; it
// must outlive the engines.
net::awaitable<Result<Engines>> start_engines(rt::Runtime& runtime, EngineSettings settings,
                                              EngineStartOptions options = {});

}  // namespace zt
