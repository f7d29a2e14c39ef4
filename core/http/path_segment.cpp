/*
 * Percent-encodes text as one path segment, keeping only RFC 3986 segment characters. For "." or
 * ".." every dot is encoded too, so ".." becomes "%2E%2E" and "a/b" becomes "a%2Fb".
 */
#include "core/http/path_segment.hpp"

namespace zt::http {
namespace {

bool is_segment_char(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const bool dots_only = text == "." || text == "..";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (is_segment_char(c) && !dots_only) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace zt::http
