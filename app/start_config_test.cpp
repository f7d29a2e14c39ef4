/*
 * Checks `decode_start_config` on parsed JSON: the object and array forms, optional fields given,
 * set to null or left out, the edge values of `pid`, and the exact message for each kind of bad
 * input. Each input is parsed with nlohmann::json first, so object keys reach the decoder in
 * ascending order. That order decides which error is reported when an input has several faults.
 */
#include "app/start_config.hpp"

#include <gtest/gtest.h>

namespace zt {
namespace {

// Arguments reach the decoder parsed, with their keys in ascending order.
Result<StartConfig> decode(const char* text) { return decode_start_config(nlohmann::json::parse(text)); }

TEST(StartConfig, DecodesObjectAndArrayForms) {
  const StartConfig full{4242, "ja", "en", "balanced", "small", "piper", "en_US-norman-medium", "llm"};
  // Only the three required strings are set here; every optional field is absent.
  const StartConfig minimal{std::nullopt, "ja",         "en",         "ultra-low",
                            std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  // The first object lists its keys in reverse order and still decodes to the full config. Null
  // optionals and unknown keys decode the same as leaving them out.
  const std::pair<const char*, StartConfig> cases[] = {
      {R"({"translation_engine":"llm","tts_voice":"en_US-norman-medium","tts_engine":"piper","asr_model":"small",
           "latency_mode":"balanced","target_lang":"en","source_lang":"ja","pid":4242})",
       full},
      {R"([4242,"ja","en","balanced","small","piper","en_US-norman-medium","llm"])", full},
      {R"({"source_lang":"ja","target_lang":"en","latency_mode":"ultra-low"})", minimal},
      {R"({"pid":null,"source_lang":"ja","target_lang":"en","latency_mode":"ultra-low","asr_model":null,
           "tts_engine":null,"tts_voice":null,"translation_engine":null,"extra":{"any":[1,2]}})",
       minimal},
      {R"([null,"ja","en","ultra-low",null,null,null,null])", minimal},
      {R"({"pid":0,"source_lang":"","target_lang":"xx","latency_mode":"","asr_model":"","tts_voice":""})",
       {0, "", "xx", "", "", std::nullopt, "", std::nullopt}},
      {R"({"pid":4294967295,"source_lang":"ja","target_lang":"en","latency_mode":"ultra-low"})",
       {4294967295u, "ja", "en", "ultra-low", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const auto& [text, expected] : cases) {
    auto config = decode(text);
    ASSERT_TRUE(config) << text << ": " << config.error().full_text();
    EXPECT_EQ(*config, expected) << text;
  }
}

TEST(StartConfig, DecodingErrors) {
  // -1 and 4294967296 fall outside the u32 range, while "1234" and 1.5 have the wrong type. Arrays
  // must hold exactly eight elements; a short array reports its length, and a long one reports
  // only that it has too many elements.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"pid":"1234","source_lang":"ja","target_lang":"en","latency_mode":"balanced"})",
       R"(invalid type: string "1234", expected u32)"},
      {R"({"pid":-1,"source_lang":"ja","target_lang":"en","latency_mode":"balanced"})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"pid":4294967296,"source_lang":"ja","target_lang":"en","latency_mode":"balanced"})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"pid":1.5,"source_lang":"ja","target_lang":"en","latency_mode":"balanced"})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"target_lang":"en"})", "missing field `source_lang`"},
      {R"({"source_lang":"ja","target_lang":"en"})", "missing field `latency_mode`"},
      {R"({"source_lang":null,"target_lang":"en","latency_mode":"balanced"})",
       "invalid type: null, expected a string"},
      // Keys are visited in ascending order: asr_model fails before pid, and before any missing field.
      {R"({"pid":"x","asr_model":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"tts_voice":["v"],"source_lang":"ja","target_lang":"en","latency_mode":"balanced"})",
       "invalid type: sequence, expected a string"},
      {R"([1,"ja","en","balanced",null,null,null])",
       "invalid length 7, expected struct StartConfig with 8 elements"},
      {R"([])", "invalid length 0, expected struct StartConfig with 8 elements"},
      {R"([1,"ja","en","balanced",null,null,null,null,null])",
       "invalid length 9, expected fewer elements in array"},
      {R"([1,"ja",5,"balanced",null,null,null,null])", "invalid type: integer `5`, expected a string"},
      {R"("config")", R"(invalid type: string "config", expected struct StartConfig)"},
      {"null", "invalid type: null, expected struct StartConfig"},
      {"7", "invalid type: integer `7`, expected struct StartConfig"},
  };
  // Each case must fail and give exactly its message, with no prefix added.
  for (const auto& [text, message] : cases) {
    auto config = decode(text);
    ASSERT_FALSE(config) << text;
    EXPECT_EQ(config.error().full_text(), message) << text;
  }
}

}  // namespace
}  // namespace zt
