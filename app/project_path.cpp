#include "app/project_path.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#ifndef ZT_BUILD_PROJECT_DIR
#error "ZT_BUILD_PROJECT_DIR must name the project directory of the build"
#endif

namespace zt {
namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is none (overlong forms, surrogates
// and code points past U+10FFFF included); `invalid_length` is then the maximal prefix of a sequence it
// began.
std::size_t utf8_sequence(std::string_view s, std::size_t& invalid_length) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t b0 = byte(0);
  invalid_length = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= s.size()) return 0;
    const std::uint8_t b = byte(i);
    const bool ok = i == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) return 0;
    invalid_length = i + 1;
  }
  return need;
}

std::optional<std::string> valid_utf8(const char* text) {
  std::string_view s(text);
  for (std::size_t i = 0; i < s.size();) {
    std::size_t bad;
    const std::size_t n = utf8_sequence(s.substr(i), bad);
    if (n == 0) return std::nullopt;
    i += n;
  }
  return std::string(s);
}

// Each maximal invalid part becomes one U+FFFD.
std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t bad;
    const std::size_t n = utf8_sequence(s.substr(i), bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(s, i, n);
      i += n;
    }
  }
  return out;
}

std::string project_root() {
  if (const char* env = std::getenv("ZORVIKTRANSLATOR_ROOT")) {
    if (auto root = valid_utf8(env)) return *root;
  }
  std::error_code ec;
  if (std::filesystem::is_directory("../../models", ec)) return "../..";
  return ZT_BUILD_PROJECT_DIR;
}

}  // namespace

std::string project_path(std::string_view relative) {
  std::string path = project_root();
  if (!path.empty() && path.back() != '/') path += '/';
  path += relative;
  return lossy_utf8(path);
}

}  // namespace zt
