#pragma once

#include <cstdint>
#include <string>

namespace zt {

// The settings of one run; the defaults are those of a run that replaces nothing.
struct PipelineConfig {
  std::string source_lang = "en";
  std::string target_lang = "en";
  std::string tts_voice = "default";
  std::uint64_t silence_ms = 600;
  std::uint64_t min_segment_ms = 900;
  std::uint64_t max_segment_ms = 8000;
  float min_threshold = 0.002f;
};

}  // namespace zt
