#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zt {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text, each maximal invalid part replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Appends code point `cp` (at most U+10FFFF, no surrogate) in UTF-8.
void append_utf8(std::string& out, std::uint32_t cp);

// `text` without the Unicode White_Space characters at either end; bytes that are no UTF-8 count as text.
std::string_view trim_white_space(std::string_view text);

// The longest start of `text` of at most `max_bytes` bytes that does not end inside a UTF-8 character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// How much text from outside (a worker's output, a server's body) a log record or an error message holds.
inline constexpr std::size_t kMaxOutsideText = 4096;

// Outside text as a log record may hold it: whole up to `max_bytes` bytes, else its start up to a character
// boundary, marked "… (N bytes cut)".
std::string shorten_outside_text(std::string_view text, std::size_t max_bytes = kMaxOutsideText);

}  // namespace zt
