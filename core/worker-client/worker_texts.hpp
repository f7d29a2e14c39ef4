#pragma once

#include <string_view>

#include "core/support/log_targets.hpp"

namespace zt::worker {

// The fixed texts that tell one kind of worker's failures and log lines apart.
struct WorkerTexts {
  std::string_view spawn_failed;    // context of a failed start, the system's error beneath it
  std::string_view no_stdin;        // the new process has no standard input
  std::string_view no_stdout;       // ... no standard output
  std::string_view closed_stdout;   // end of file where a reply was due
  std::string_view reply_too_long;  // a reply line past kMaxReplyLine
  std::string_view log_target;      // target of the forwarded error output
  std::string_view stderr_prefix;   // put before each forwarded line
};

inline constexpr WorkerTexts kAsrWorkerTexts{
    "failed to spawn ASR python worker",
    "no stdin on ASR worker",
    "no stdout on ASR worker",
    "ASR worker closed its stdout (process likely crashed)",
    "ASR worker reply exceeds 64 MiB",
    log::kAsrWorkerTarget,
    "ASR worker stderr: ",
};

inline constexpr WorkerTexts kTranslationWorkerTexts{
    "failed to spawn translation python worker",
    "no stdin on translation worker",
    "no stdout on translation worker",
    "translation worker closed its stdout (process likely crashed)",
    "translation worker reply exceeds 64 MiB",
    log::kTranslationWorkerTarget,
    "translation worker stderr: ",
};

inline constexpr WorkerTexts kKokoroWorkerTexts{
    "failed to spawn Kokoro python worker",
    "no stdin on Kokoro worker",
    "no stdout on Kokoro worker",
    "Kokoro worker closed its stdout (process likely crashed)",
    "Kokoro worker reply exceeds 64 MiB",
    log::kKokoroTarget,
    "Kokoro worker stderr: ",
};

}  // namespace zt::worker
