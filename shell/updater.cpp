/*
 * Serves the updater plugin's commands. "check" fetches each configured endpoint's manifest over
 * HTTPS until one answers. It offers a newer version only after the minisign signature's trusted
 * comment verifies against the configured key and binds the offer to this platform, to the
 * downloaded file's name and to a time after this build's release. An accepted offer is stored as
 * a PendingUpdate in the host's resource table, and its id goes back as "rid". "download",
 * "install" and "download_and_install" look that id up: the download is verified again over its
 * full bytes before it is kept, and install writes only those kept bytes over the install path.
 * All network and file work runs on the options' background runner, which answers through the
 * responder.
 */
#include "shell/updater.hpp"

#include <curl/curl.h>
#include <sys/stat.h>

#include <charconv>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "core/http/https_get.hpp"
#include "core/support/base64.hpp"
#include "core/support/log.hpp"
#include "core/support/log_targets.hpp"
#include "core/support/replace_file.hpp"
#include "shell/minisign.hpp"
#include "shell/process.hpp"
#include "shell/update_manifest.hpp"

namespace zt::shell {
namespace {

// Caps on fetched bytes: 1 << 20 is 1,048,576 bytes for a manifest, and 1 << 30 is 1,073,741,824
// bytes for the executable, which is held whole in memory.
constexpr std::size_t kManifestLimit = 1 << 20;
constexpr std::size_t kDownloadLimit = std::size_t{1} << 30;

// Shared through the resource table between the check that creates it and later download and
// install jobs; it lives as long as any of them holds the shared pointer.
struct PendingUpdate {
  UpdateManifest manifest;
  std::mutex mutex;  // one download or install at a time
  // Set only after a full download passes verified_download. Install refuses while it is empty, so
  // a separate "install" command works only after an earlier "download" of the same id.
  std::optional<std::vector<std::uint8_t>> verified;
};

struct Settings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of the minisign public-key file
};

// Read from the context's plugin configuration on every call, so changed endpoints or a changed
// key take effect at the next command. Non-string entries of "endpoints" are skipped. Zero string
// entries, or a "pubkey" that is absent or not a string, fail the whole command.
Result<Settings> settings_of(const AppContext& context) {
  const nlohmann::json updater = context.config.plugins.value("updater", nlohmann::json::object());
  Settings settings;
  for (const auto& endpoint : updater.value("endpoints", nlohmann::json::array())) {
    if (endpoint.is_string()) settings.endpoints.push_back(endpoint.get<std::string>());
  }
  if (settings.endpoints.empty()) return Error("the updater has no endpoint configured");
  const auto pubkey = updater.find("pubkey");
  if (pubkey == updater.end() || !pubkey->is_string())
    return Error("the updater has no public key configured");
  settings.pubkey = pubkey->get<std::string>();
  return settings;
}

// A view over the same bytes, valid only while the vector lives; callers copy it into a string
// before the vector goes.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The two files of the signature check, as the configuration and the manifest give them in base64.
struct SignatureTexts {
  std::string key;
  std::string signature;
};

// Decodes the configured key first, then the manifest's signature; the error context tells which
// of the two was not valid base64.
Result<SignatureTexts> signature_texts(const UpdateManifest& manifest, const std::string& pubkey) {
  auto key = decode_base64(pubkey);
  if (!key) return std::move(key).error().context("invalid update public key");
  auto signature = decode_base64(manifest.signature);
  if (!signature) return std::move(signature).error().context("invalid update signature");
  return SignatureTexts{std::string(as_text(*key)), std::string(as_text(*signature))};
}

// The name of the file an address downloads: the last segment of its path, percent-decoded.
Result<std::string> download_file_name(const std::string& url) {
  const auto invalid = [&url] { return Error(fmt::format("the update address {} names no file", url)); };
  // The URL handle is freed by the unique_ptr on every return path, including the early ones.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  char* path = nullptr;
  // An address curl cannot parse, or one without a path, gets the same message as a path that
  // names no file.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_PATH, &path, 0) != CURLUE_OK) {
    return invalid();
  }
  const std::string whole(path);
  curl_free(path);
  // Keeps what follows the last slash: for the path "/v0.2.0/zorvik-translator-0.2.0-linux-x86_64"
  // that is "zorvik-translator-0.2.0-linux-x86_64". A path ending in "/" leaves an empty segment,
  // which is refused below.
  const std::string segment = whole.substr(whole.rfind('/') + 1);
  int length = 0;
  // Percent-decodes the segment, so "a%20b" becomes "a b", and the comparison with the signed name
  // is made on decoded text.
  char* decoded = curl_easy_unescape(nullptr, segment.data(), static_cast<int>(segment.size()), &length);
  if (decoded == nullptr) return invalid();
  std::string name(decoded, static_cast<std::size_t>(length));
  curl_free(decoded);
  if (name.empty()) return invalid();
  return name;
}

// Whether `file` is named for `platform`: the platform key is one of its dash-separated words, the last of
// which may carry an extension ("zorvik-translator-0.2.0-linux-x86_64", "...-linux-x86_64.AppImage").
bool named_for(std::string_view file, std::string_view platform) {
  // Tries every occurrence, not just the first, since a match inside a longer word may be followed
  // later by a whole-word match.
  for (std::size_t at = file.find(platform); at != std::string_view::npos; at = file.find(platform, at + 1)) {
    const std::size_t end = at + platform.size();
    const bool starts_word = at == 0 || file[at - 1] == '-';
    // With platform "linux-x86_64": "zorvik-translator-xlinux-x86_64" fails starts_word because
    // 'x' precedes the match. "zorvik-translator-linux-x86_640" fails ends_word because '0'
    // follows it. "zorvik-translator-linux-x86_64.AppImage" passes because a '.' may end the word.
    const bool ends_word = end == file.size() || file[end] == '-' || file[end] == '.';
    if (starts_word && ends_word) return true;
  }
  return false;
}

// The manifest is not signed, the signature's trusted comment is: minisign writes
// "timestamp:<unix seconds>\tfile:<file name>" there (and more fields after a tab). An update counts only if
// it was signed after this build's release, for a file named for this platform and for the file the offer
// downloads, so that an older release, another platform's or another file signed with the same key cannot be
// offered as this one.
Status check_signed_release(std::string_view comment, const UpdateManifest& manifest,
                            std::string_view platform, std::int64_t release_time) {
  // Only the first field of each kind counts; a repeated "timestamp:" or "file:" later in the
  // comment is ignored.
  std::optional<std::int64_t> timestamp;
  std::optional<std::string_view> file;
  // Splits the comment at tabs. For "timestamp:1800000000\tfile:x" the first field is
  // "timestamp:1800000000". Then rest becomes "file:x", which has no tab, so that field is the
  // last.
  for (std::string_view rest = comment;;) {
    const auto tab = rest.find('\t');
    const std::string_view field = rest.substr(0, tab);
    if (field.starts_with("timestamp:") && !timestamp) {
      const std::string_view digits = field.substr(10);
      std::int64_t value = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      // The whole text after the prefix must be digits that fit in int64. For "1800000000x",
      // parsing stops at 'x', so timestamp stays unset and the signature is reported as carrying
      // no timestamp.
      if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty()) timestamp = value;
    } else if (field.starts_with("file:") && !file) {
      file = field.substr(5);
    }
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  if (!timestamp) return Error("the update's signature carries no timestamp");
  // Equal times are refused too: with a release time of 1700000000, a signature at 1700000000
  // fails just as one at 1600000000 does.
  if (*timestamp <= release_time) {
    return Error(fmt::format("the update was signed at {}, not after this build's release at {}", *timestamp,
                             release_time));
  }
  // The download name is derived before the file field is checked, so an address naming no file is
  // reported ahead of a comment that names none.
  auto name = download_file_name(manifest.url);
  if (!name) return std::move(name).error();
  if (!file) return Error("the update's signature names no file");
  if (!named_for(*file, platform)) {
    return Error(
        fmt::format("the update's signature is for the file {}, which is not named for {}", *file, platform));
  }
  // Compares the signed name with the decoded last segment of the manifest's address, so the same
  // bytes signed as "name.exe" cannot be offered under "name".
  if (*file != *name) {
    return Error(fmt::format("the update's signature is for the file {}, not for {}", *file, *name));
  }
  return {};
}

// Before an update is offered: its signature's trusted comment verifies and binds it to the offer.
Status check_offer(const UpdateManifest& manifest, const std::string& pubkey, const UpdaterOptions& options) {
  // Runs at check time, before any download, and verifies only the signature file and its trusted
  // comment. Bytes that differ from the signed ones therefore pass the offer and are caught later
  // by verified_download.
  auto texts = signature_texts(manifest, pubkey);
  if (!texts) return std::move(texts).error();
  auto comment = verify_trusted_comment(texts->signature, texts->key);
  if (!comment) return std::move(comment).error();
  // release_time is dereferenced without a check because the constructor always fills it.
  return check_signed_release(*comment, manifest, options.platform, *options.release_time);
}

Result<std::vector<std::uint8_t>> fetch(const std::string& url, std::size_t max_bytes,
                                        std::chrono::milliseconds deadline, const UpdaterOptions& options) {
  // Every fetch uses the options' CA file, a byte cap and a deadline; the tests show that a plain
  // http address fails with an answer mentioning HTTPS only.
  return http::https_get({url, options.ca_file, max_bytes, deadline, "zorvik-translator-updater"});
}

Result<std::vector<std::uint8_t>> verified_download(const PendingUpdate& update, const std::string& pubkey,
                                                    const UpdaterOptions& options) {
  // The full bytes are downloaded before anything is checked, under the larger cap and the
  // download deadline.
  auto bytes = fetch(update.manifest.url, kDownloadLimit, options.download_deadline, options);
  if (!bytes) return std::move(bytes).error().context("failed to download the update");
  auto texts = signature_texts(update.manifest, pubkey);
  if (!texts) return std::move(texts).error();
  // Here the signature is checked against the downloaded bytes themselves, and the trusted comment
  // it yields is bound to the offer again, as at check time.
  auto comment = verify_minisign(*bytes, texts->signature, texts->key);
  if (!comment) return std::move(comment).error();
  if (Status bound = check_signed_release(*comment, update.manifest, options.platform, *options.release_time);
      !bound) {
    return std::move(bound).error();
  }
  return bytes;
}

}  // namespace

// The tests show that a target of mode 0750 keeps 0750 after the swap and that no temporary file
// remains beside it.
Status replace_executable(const std::string& target, std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (Status replaced = replace_file(target, text, {0755, S_IXUSR}); !replaced) {
    return std::move(replaced).error().context(fmt::format("failed to replace {}", target));
  }
  return {};
}

// Empty or unset options are filled once here, so every later use of install_path, platform and
// release_time sees a value.
UpdaterPlugin::UpdaterPlugin(UpdaterOptions options) : options_(std::move(options)) {
  if (options_.install_path.empty()) options_.install_path = current_executable();
  if (options_.platform.empty()) options_.platform = update_platform();
  if (!options_.release_time) options_.release_time = build_release_time();
}

bool UpdaterPlugin::call(std::string_view command, const nlohmann::json& args, PluginHost& host,
                         Responder respond) {
  // Any other command returns false without an answer. For the four commands handled here, respond
  // is always called, possibly later from the background job, and the method returns true.
  if (command != "check" && command != "download" && command != "install" &&
      command != "download_and_install") {
    return false;
  }
  auto settings = settings_of(host.context);
  if (!settings) {
    respond(answer_error(settings.error().full_text()));
    return true;
  }
  ResourceTable& resources = host.resources;
  // The background jobs below capture these references; they refer to the host's table and to the
  // plugin's own options, not to copies.
  const UpdaterOptions& options = options_;

  if (command == "check") {
    const SemVer current = host.context.package.version;
    // The settings are moved into the job and the current version is copied, so the job never
    // reads the context again.
    options.background([settings = std::move(settings).value(), current, &resources, &options, respond] {
      Error last("the update check found no endpoint that answered");
      // Endpoints are tried in order, but only a failed fetch moves on to the next one. A manifest
      // that does not parse, a version that is not newer, or a refused signature ends the check
      // with that answer.
      for (const std::string& endpoint : settings.endpoints) {
        auto body = fetch(endpoint, kManifestLimit, options.manifest_deadline, options);
        if (!body) {
          last = std::move(body).error();
          log::warn(log::kFrontendTarget, "update endpoint failed", {log::field("error", last.full_text())});
          continue;
        }
        auto manifest = parse_update_manifest(
            std::string_view(reinterpret_cast<const char*>(body->data()), body->size()), options.platform);
        if (!manifest) {
          respond(answer_error(manifest.error().full_text()));
          return;
        }
        // An equal version is not an update: with current 0.1.0, an offered 0.1.0 answers null.
        if (manifest->version <= current) {
          respond(answer_value(nullptr));
          return;
        }
        if (Status bound = check_offer(*manifest, settings.pubkey, options); !bound) {
          Error refused = std::move(bound).error().context("refusing the offered update");
          log::warn(log::kFrontendTarget, "update refused", {log::field("error", refused.full_text())});
          respond(answer_error(refused.full_text()));
          return;
        }
        nlohmann::json offer = {{"currentVersion", current.text()},
                                {"version", manifest->version.text()},
                                {"date", manifest->pub_date},
                                {"body", manifest->notes},
                                {"rawJson", manifest->raw}};
        auto pending = std::make_shared<PendingUpdate>();
        pending->manifest = std::move(manifest).value();
        // Only a verified offer enters the resource table, so every id a later command can find
        // belongs to a manifest whose signature comment passed check_offer.
        offer["rid"] = resources.add(pending);
        respond(answer_value(offer));
        return;
      }
      respond(answer_error(last.full_text()));
    });
    return true;
  }

  const auto rid = args.find("rid");
  // Only an unsigned JSON integer is looked up; a negative number or a string such as "1" is
  // treated like an unknown id.
  std::shared_ptr<PendingUpdate> pending = rid != args.end() && rid->is_number_unsigned()
                                               ? resources.get<PendingUpdate>(rid->get<std::uint64_t>())
                                               : nullptr;
  if (!pending) {
    respond(answer_error("no pending update with this id"));
    return true;
  }
  // "download" only downloads, "install" only installs bytes an earlier download kept, and
  // "download_and_install" does both in one job.
  const bool download = command != "install";
  const bool install = command != "download";
  options.background([pending, pubkey = settings->pubkey, &options, download, install, respond] {
    // Held for the whole job, so two commands for the same id run one after the other and an
    // install never sees a half-assigned verified.
    std::lock_guard lock(pending->mutex);
    if (download) {
      auto bytes = verified_download(*pending, pubkey, options);
      if (!bytes) {
        respond(answer_error(bytes.error().full_text()));
        return;
      }
      // The bytes stay stored after an install, so the same id can be installed again without a
      // new download.
      pending->verified = std::move(bytes).value();
    }
    if (install) {
      if (!pending->verified) {
        respond(answer_error("the update has not been downloaded"));
        return;
      }
      // A failed replace leaves the verified bytes in place, so the install can be retried.
      if (Status replaced = replace_executable(options.install_path, *pending->verified); !replaced) {
        respond(answer_error(replaced.error().full_text()));
        return;
      }
      log::info(log::kFrontendTarget, "update installed",
                {log::field("version", pending->manifest.version.text())});
    }
    respond(answer_value(nullptr));
  });
  return true;
}

}  // namespace zt::shell
