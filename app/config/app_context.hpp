#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/config/page_assets.hpp"
#include "app/config/permissions.hpp"
#include "app/config/semver.hpp"

namespace zt {

// The window settings this shell knows; the defaults are the shell's.
struct WindowConfig {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";  // below the page root
  std::string title = "zorvik-translator";
  double width = 800.0;  // logical pixels
  double height = 600.0;
  bool center = false;
  std::optional<double> x, y;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool fullscreen = false;
  bool maximized = false;
  bool visible = true;
  bool focus = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;
  bool javascript_disabled = false;
};

struct DevServerUrl {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  std::string path;
};

struct SecurityConfig {
  std::optional<std::string> csp;    // none: the shell adds no policy
  bool isolation = false;            // the page's calls go straight to the handler
  bool asset_protocol = false;       // no files from disk, only the embedded ones
  std::vector<std::string> headers;  // no extra response headers
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  DevServerUrl dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  nlohmann::json plugins;  // {"updater": {"endpoints": [...], "pubkey": "..."}}
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

// Raw pixels, four bytes per pixel (red, green, blue, alpha), rows from the top.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Everything the shell needs to open the window, serve the page, configure the updater and judge calls.
// Built from constants only.
struct AppContext {
  AppConfig config;
  PackageInfo package;
  PageAssets assets;
  Icon default_window_icon;
  PermissionTable permissions;
};

// The packaged context over `assets`; fails only if one of its constant texts does not parse.
Result<AppContext> generated_context(PageAssets assets);
// Called on the context-building thread at start-up.
Result<AppContext> generated_context_entry(PageAssets assets);

// The compiled-in update endpoint and verification key (build settings).
std::string default_update_endpoint();
std::string default_update_pubkey();
// This build's release time, unix seconds (a build setting): an update must be signed later.
std::int64_t build_release_time();

}  // namespace zt
