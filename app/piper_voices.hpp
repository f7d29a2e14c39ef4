#pragma once

#include <string>
#include <vector>

#include "core/support/result.hpp"

namespace zt {

// The voice ids in `dir`: every entry (of any kind) whose extension after the last dot is exactly "onnx",
// that extension removed, invalid UTF-8 replaced by U+FFFD, sorted by bytes. Fails with the system's text
// "<message> (os error N)" when the directory cannot be opened; an entry that cannot be read is skipped.
Result<std::vector<std::string>> piper_voice_ids(const std::string& dir);

// The body of the list_piper_voices command: the ids in the project's "models/piper-voices" as a JSON
// array of strings, or the error text.
Result<std::string> list_piper_voices();

}  // namespace zt
