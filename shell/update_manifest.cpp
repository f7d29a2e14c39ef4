/*
 * Parses an update manifest: strict JSON with a semver version, optional notes and date, and the
 * url and signature of the build for one platform. update_platform forms the platform name from
 * the kernel's machine type.
 */
#include "shell/update_manifest.hpp"

#include <sys/utsname.h>

#include <fmt/format.h>

#include "core/support/json_read.hpp"

namespace zt::shell {
namespace {

Result<std::string> string_member(const nlohmann::json& object, const char* key, bool required) {
  const auto it = object.find(key);
  // A null member counts as absent, so an optional one becomes an empty string.
  if (it == object.end() || it->is_null()) {
    if (required) return Error(fmt::format("missing field `{}`", key));
    return std::string();
  }
  return json::string_field(*it);
}

}  // namespace

std::string update_platform() {
  utsname name{};
  uname(&name);
  // For example, "linux-x86_64" on an x86_64 machine.
  return fmt::format("linux-{}", name.machine);
}

Result<UpdateManifest> parse_update_manifest(std::string_view text, std::string_view platform) {
  const auto fail = [](Error e) { return std::move(e).context("invalid update manifest"); };
  auto parsed = json::parse_strict(text);
  if (!parsed) return fail(std::move(parsed).error());
  if (!parsed->is_object()) return fail(Error("expected an object"));
  UpdateManifest manifest;
  // The whole parsed document is kept, including members not read below.
  manifest.raw = *parsed;

  auto version = string_member(*parsed, "version", true);
  if (!version) return fail(std::move(version).error());
  std::string_view version_text = *version;
  // One leading 'v' is dropped, so "v1.4.0" parses as "1.4.0".
  if (version_text.starts_with('v')) version_text.remove_prefix(1);
  auto semver = parse_semver(version_text);
  if (!semver) return fail(std::move(semver).error());
  manifest.version = std::move(semver).value();

  auto notes = string_member(*parsed, "notes", false);
  if (!notes) return fail(std::move(notes).error());
  manifest.notes = std::move(notes).value();
  auto date = string_member(*parsed, "pub_date", false);
  if (!date) return fail(std::move(date).error());
  manifest.pub_date = std::move(date).value();

  const auto platforms = parsed->find("platforms");
  if (platforms == parsed->end() || !platforms->is_object()) return fail(Error("missing field `platforms`"));
  // The lookup is by exact key, so a manifest listing only "linux-x86_64" has no entry for
  // "linux-aarch64".
  const auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end() || !entry->is_object()) {
    // Returned without the invalid-manifest context, since the manifest is well formed but has no
    // build for this platform.
    return Error(fmt::format("the update has no build for {}", platform));
  }
  auto url = string_member(*entry, "url", true);
  if (!url) return fail(std::move(url).error());
  auto signature = string_member(*entry, "signature", true);
  if (!signature) return fail(std::move(signature).error());
  manifest.url = std::move(url).value();
  manifest.signature = std::move(signature).value();
  return manifest;
}

}  // namespace zt::shell
