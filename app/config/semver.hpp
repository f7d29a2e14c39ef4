#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/result.hpp"

namespace zt {

// A semantic version: MAJOR.MINOR.PATCH with an optional pre-release ("-rc.1") and build metadata ("+abc").
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers; empty for a release
  std::string build;             // ignored by the ordering

  std::string text() const;
  bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
  // Precedence: the numbers, then a release above its pre-releases, then the pre-release identifiers
  // (numeric ones numerically and below alphanumeric ones, a shorter list first).
  std::strong_ordering operator<=>(const SemVer& other) const;
};

// Fails with "invalid version `{text}`" on anything that is not a semantic version (a leading "v" included).
Result<SemVer> parse_semver(std::string_view text);

}  // namespace zt
