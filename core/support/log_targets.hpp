#pragma once

#include <string_view>

// The targets the program logs under, each named once. ZORVIKTRANSLATOR_LOG filters by these names, so a
// name, once released, stays.
namespace zt::log {

// The window and what serves its page: the page bridge, the events, the command handler, the updater.
inline constexpr std::string_view kFrontendTarget = "frontend_lib";
// The run loop and its stages.
inline constexpr std::string_view kPipelineTarget = "pipeline";
// The async runtime.
inline constexpr std::string_view kRuntimeTarget = "runtime";
// The capture thread.
inline constexpr std::string_view kCaptureTarget = "audio_capture_windows";
// The recognition worker's client (its forwarded error output).
inline constexpr std::string_view kAsrWorkerTarget = "asr_worker_client";
// The translation worker's client (its forwarded error output).
inline constexpr std::string_view kTranslationWorkerTarget = "translation_worker_client";
// The Kokoro speech worker's client.
inline constexpr std::string_view kKokoroTarget = "tts_kokoro_worker_client";

}  // namespace zt::log
