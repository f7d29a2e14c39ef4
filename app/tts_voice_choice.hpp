#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/support/result.hpp"

namespace zt {

// Which of the two local speech engines runs, and with which voice.
struct TtsVoiceChoice {
  std::string_view engine;  // "kokoro" or "piper"
  std::string voice;
  bool operator==(const TtsVoiceChoice&) const = default;
};

// ("kokoro", the override) when one is given, else the Kokoro voice of `target_lang`, if any.
std::optional<TtsVoiceChoice> kokoro_voice_for(std::string_view target_lang,
                                               const std::optional<std::string>& override_voice);
// ("piper", the override) when one is given, else the Piper voice of `target_lang`, if any.
std::optional<TtsVoiceChoice> piper_voice_for(std::string_view target_lang,
                                              const std::optional<std::string>& override_voice);

// The requested engine's voice for the target language, falling back to the other engine's table; the page's
// voice counts only for target "en". Fails with the no-voice message when neither table has the language.
Result<TtsVoiceChoice> choose_tts_voice(std::string_view tts_engine, std::string_view target_lang,
                                        const std::optional<std::string>& tts_voice);

}  // namespace zt
