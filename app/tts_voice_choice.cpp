/*
 * Maps a target language to a Kokoro or Piper voice through two fixed tables, with an optional
 * override voice. choose_tts_voice tries the requested engine's table first, then the other
 * engine's table, and accepts the override only for target "en".
 */
#include "app/tts_voice_choice.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace zt {
namespace {

using VoiceTable = std::pair<std::string_view, std::string_view>;

// The zh-tw entries reuse the zh voice. Lookups are exact, case-sensitive compares, so "EN"
// matches nothing.
constexpr std::array<VoiceTable, 6> kKokoroVoices{{
    {"en", "am_michael"},
    {"ja", "jf_alpha"},
    {"zh", "zf_xiaoxiao"},
    {"zh-tw", "zf_xiaoxiao"},
    {"fr", "ff_siwis"},
    {"es", "ef_dora"},
}};

constexpr std::array<VoiceTable, 8> kPiperVoices{{
    {"en", "en_US-norman-medium"},
    {"zh", "zh_CN-huayan-medium"},
    {"zh-tw", "zh_CN-huayan-medium"},
    {"ko", "ko_KR-kss-medium"},
    {"fr", "fr_FR-siwis-medium"},
    {"de", "de_DE-thorsten-medium"},
    {"es", "es_ES-davefx-medium"},
    {"ru", "ru_RU-irina-medium"},
}};

template <size_t N>
std::optional<TtsVoiceChoice> voice_for(std::string_view engine, const std::array<VoiceTable, N>& table,
                                        std::string_view target_lang,
                                        const std::optional<std::string>& override_voice) {
  // An override returns before the table is read, so it wins even for a language the table lacks.
  if (override_voice) return TtsVoiceChoice{engine, *override_voice};
  for (const auto& [lang, voice] : table) {
    if (lang == target_lang) return TtsVoiceChoice{engine, std::string(voice)};
  }
  return std::nullopt;
}

}  // namespace

std::optional<TtsVoiceChoice> kokoro_voice_for(std::string_view target_lang,
                                               const std::optional<std::string>& override_voice) {
  return voice_for("kokoro", kKokoroVoices, target_lang, override_voice);
}

std::optional<TtsVoiceChoice> piper_voice_for(std::string_view target_lang,
                                              const std::optional<std::string>& override_voice) {
  return voice_for("piper", kPiperVoices, target_lang, override_voice);
}

Result<TtsVoiceChoice> choose_tts_voice(std::string_view tts_engine, std::string_view target_lang,
                                        const std::optional<std::string>& tts_voice) {
  // For any other target the override is dropped: "ja" with "af_bella" gives jf_alpha.
  const std::optional<std::string> override_voice = target_lang == "en" ? tts_voice : std::nullopt;
  std::optional<TtsVoiceChoice> choice;
  // Every engine name except exactly "kokoro" takes the Piper-first path, including "elevenlabs",
  // "" and "Kokoro".
  if (tts_engine == "kokoro") {
    choice = kokoro_voice_for(target_lang, override_voice);
    // The fallback passes no override, so the override never reaches the other engine. For
    // example, "kokoro" with "de" finds no Kokoro entry and gets de_DE-thorsten-medium.
    if (!choice) choice = piper_voice_for(target_lang, std::nullopt);
  } else {
    choice = piper_voice_for(target_lang, override_voice);
    if (!choice) choice = kokoro_voice_for(target_lang, std::nullopt);
  }
  if (choice) return std::move(*choice);
  return Error(
      fmt::format("no TTS voice available for target language '{}' with either Piper or Kokoro -- add one in "
                  "models/download-models.ps1/.sh (Piper) or pick a Kokoro voice for it (see "
                  "tolvane/Kokoro-82M/VOICES.md), "
                  "or use the ElevenLabs engine instead",
                  target_lang));
}

}  // namespace zt
