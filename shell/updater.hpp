#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/support/result.hpp"
#include "shell/plugin.hpp"

namespace zt::shell {

// Runs a blocking job away from the main loop.
using BackgroundRunner = std::function<void(std::function<void()>)>;

struct UpdaterOptions {
  BackgroundRunner background;
  std::string install_path;  // the executable an update replaces; empty: the running one
  std::string ca_file;       // certificates to trust instead of the system's (tests)
  std::string platform;      // manifest key; empty: update_platform()
  // Unix seconds an update must be signed after; none: this build's release time.
  std::optional<std::int64_t> release_time;
};

// "plugin:updater|...": checks the endpoint's manifest for a newer version than the package's, downloads its
// build for this platform, installs it only when its minisign signature verifies against the configured key.
// The signature's trusted comment binds the file to the offer: a release is offered and installed only if it
// was signed after this build's release time and for the file name its address ends in. Endpoint and key come
// from the context's updater settings; only HTTPS is spoken.
class UpdaterPlugin final : public Plugin {
 public:
  explicit UpdaterPlugin(UpdaterOptions options);
  std::string_view name() const override { return "updater"; }
  bool call(std::string_view command, const nlohmann::json& args, PluginHost& host,
            Responder respond) override;

 private:
  UpdaterOptions options_;
};

// The body of an HTTPS GET (redirects followed, HTTPS only), at most `max_bytes`.
Result<std::vector<std::uint8_t>> https_get(const std::string& url, const std::string& ca_file,
                                            std::size_t max_bytes);

// Replaces `target` with an executable file holding `bytes`, atomically: a reader sees the old file or the
// new one, never a part.
Status replace_executable(const std::string& target, std::span<const std::uint8_t> bytes);

}  // namespace zt::shell
