#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/config/semver.hpp"
#include "core/support/result.hpp"

namespace zt::shell {

// The release manifest ("latest.json"):
// {"version": "0.2.0", "notes": "...", "pub_date": "2026-12-01T10:00:00Z",
//  "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 of the .minisig file>"}}}
struct UpdateManifest {
  SemVer version;
  std::string notes;
  std::string pub_date;
  std::string url;        // of the new executable, for this platform
  std::string signature;  // base64 of its minisign signature file
  nlohmann::json raw;
};

// The manifest's entry for `platform`; a version may carry a leading "v".
Result<UpdateManifest> parse_update_manifest(std::string_view text, std::string_view platform);

// "linux-<machine>", such as "linux-x86_64".
std::string update_platform();

}  // namespace zt::shell
