#pragma once

#include <string_view>

namespace zt::worker {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `text` (valid UTF-8) without the Unicode White_Space characters at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace zt::worker
