/*
 * Checks choose_tts_voice against every language in either table on both engine paths, the
 * English-only override, the exact failure text for languages in neither table, and the per-engine
 * functions' own override rule.
 */
#include "app/tts_voice_choice.hpp"

#include <gtest/gtest.h>

namespace zt {
namespace {

// For one target: the expected result when the engine is "kokoro", and when it is any other name.
struct ConsequenceRow {
  const char* target;
  TtsVoiceChoice kokoro;
  TtsVoiceChoice other;
};

TEST(ChooseTtsVoice, ConsequenceTableWithoutAVoice) {
  // "ja" resolves to Kokoro in both columns because Piper lacks it; "ko", "de" and "ru" resolve to
  // Piper in both because Kokoro lacks them.
  const ConsequenceRow rows[] = {
      {"en", {"kokoro", "am_michael"}, {"piper", "en_US-norman-medium"}},
      {"zh", {"kokoro", "zf_xiaoxiao"}, {"piper", "zh_CN-huayan-medium"}},
      {"zh-tw", {"kokoro", "zf_xiaoxiao"}, {"piper", "zh_CN-huayan-medium"}},
      {"ja", {"kokoro", "jf_alpha"}, {"kokoro", "jf_alpha"}},
      {"ko", {"piper", "ko_KR-kss-medium"}, {"piper", "ko_KR-kss-medium"}},
      {"fr", {"kokoro", "ff_siwis"}, {"piper", "fr_FR-siwis-medium"}},
      {"de", {"piper", "de_DE-thorsten-medium"}, {"piper", "de_DE-thorsten-medium"}},
      {"es", {"kokoro", "ef_dora"}, {"piper", "es_ES-davefx-medium"}},
      {"ru", {"piper", "ru_RU-irina-medium"}, {"piper", "ru_RU-irina-medium"}},
  };
  for (const auto& row : rows) {
    // A voice sent for any target but "en" is ignored.
    const std::optional<std::string> voice =
        std::string_view(row.target) == "en" ? std::nullopt : std::optional<std::string>("af_bella");
    auto kokoro = choose_tts_voice("kokoro", row.target, voice);
    ASSERT_TRUE(kokoro) << row.target;
    EXPECT_EQ(*kokoro, row.kokoro) << row.target;
    // "Kokoro" is here because the engine compare is case-sensitive.
    for (const char* engine : {"piper", "elevenlabs", "", "Kokoro"}) {
      auto other = choose_tts_voice(engine, row.target, voice);
      ASSERT_TRUE(other) << row.target << " " << engine;
      EXPECT_EQ(*other, row.other) << row.target << " " << engine;
    }
  }
}

TEST(ChooseTtsVoice, VoiceSentForEnglishIsUsedAsIs) {
  EXPECT_EQ(*choose_tts_voice("kokoro", "en", "af_bella"), (TtsVoiceChoice{"kokoro", "af_bella"}));
  EXPECT_EQ(*choose_tts_voice("piper", "en", "af_bella"), (TtsVoiceChoice{"piper", "af_bella"}));
  // An engaged optional holding "" still counts as an override and is returned as is.
  EXPECT_EQ(*choose_tts_voice("piper", "en", ""), (TtsVoiceChoice{"piper", ""}));
}

TEST(ChooseTtsVoice, LanguageWithoutAnyVoiceFails) {
  // "EN" fails because of the case-sensitive compare, and "" matches no row.
  for (const char* target : {"it", "EN", ""}) {
    for (const char* engine : {"kokoro", "piper"}) {
      auto choice = choose_tts_voice(engine, target, std::nullopt);
      ASSERT_FALSE(choice) << target;
      EXPECT_EQ(
          choice.error().full_text(),
          std::string("no TTS voice available for target language '") + target +
              "' with either Piper or Kokoro -- add one in models/download-models.ps1/.sh (Piper) or pick a "
              "Kokoro voice for it (see tolvane/Kokoro-82M/VOICES.md), or use the ElevenLabs engine instead");
    }
  }
  // Only "en" carries the voice: a voice sent for a language without one does not rescue it.
  EXPECT_FALSE(choose_tts_voice("kokoro", "it", "af_bella"));
}

TEST(VoiceTables, OverrideWinsEvenWhereTheTableHasNoLanguage) {
  // Unlike choose_tts_voice, these functions take the override for any language.
  EXPECT_EQ(kokoro_voice_for("de", "x"), (TtsVoiceChoice{"kokoro", "x"}));
  EXPECT_EQ(piper_voice_for("ja", "y"), (TtsVoiceChoice{"piper", "y"}));
  EXPECT_EQ(kokoro_voice_for("de", std::nullopt), std::nullopt);
  EXPECT_EQ(piper_voice_for("ja", std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace zt
