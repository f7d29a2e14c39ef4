#pragma once

#include <chrono>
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
  // Each fetch ends by then, whatever the server sends: the manifest is small, the file may be large and the
  // line slow.
  std::chrono::milliseconds manifest_deadline = std::chrono::seconds(30);
  std::chrono::milliseconds download_deadline = std::chrono::minutes(10);
};

// "plugin:updater|...": checks the endpoint's manifest for a newer version than the package's, downloads its
// build for this platform, installs it only when its minisign signature verifies against the configured key.
// The signature's trusted comment binds the file to the offer: a release is offered and installed only if it
// was signed after this build's release time, for a file named for this platform (the platform key one of
// the name's dash-separated words) and for the file name its address ends in. Endpoint and key come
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

// Replaces `target` with an executable file holding `bytes`, atomically: a reader sees the old file or the
// new one, never a part.
Status replace_executable(const std::string& target, std::span<const std::uint8_t> bytes);

}  // namespace zt::shell
