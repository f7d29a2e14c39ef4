#pragma once

#include <string>
#include <string_view>

namespace zt::http {

// `text` as exactly one path segment of an address: every byte outside RFC 3986's segment characters
// (unreserved, sub-delims, ':' and '@') percent-encoded, "/", "?", "#" and "%" among them; a segment of
// only "." or ".." has its dots encoded too, so that no address parser takes it for a step up the path.
std::string path_segment(std::string_view text);

}  // namespace zt::http
