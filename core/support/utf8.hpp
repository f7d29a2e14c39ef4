#pragma once

#include <string>
#include <string_view>

namespace zt {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text, each maximal invalid part replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// `text` without the Unicode White_Space characters at either end; bytes that are no UTF-8 count as text.
std::string_view trim_white_space(std::string_view text);

}  // namespace zt
