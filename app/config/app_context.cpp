/*
 * Builds the single AppContext the shell starts from, entirely out of constants. These are a fixed
 * product name and version, a development server address, the updater endpoint and key from build
 * macros, an icon drawn in memory and the table from granted_permissions. generated_context parses
 * the development address and then the version text, and returns the first parse error unchanged,
 * so the config and package are assembled only once both have parsed. The build stops unless all
 * three update macros are defined.
 */
#include "app/config/app_context.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#ifndef ZT_UPDATE_ENDPOINT
#error "ZT_UPDATE_ENDPOINT must be set by the build"
#endif
#ifndef ZT_UPDATE_PUBKEY
#error "ZT_UPDATE_PUBKEY must be set by the build"
#endif
#ifndef ZT_RELEASE_TIME
#error "ZT_RELEASE_TIME must be set by the build"
#endif

namespace zt {
namespace {

constexpr const char* kProductName = "zorvikTranslator";
constexpr const char* kVersion = "0.1.0";

Result<DevServerUrl> parse_dev_url(std::string_view text) {
  const auto invalid = [text] { return Error(fmt::format("invalid development server address `{}`", text)); };
  DevServerUrl url;
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return invalid();
  url.scheme = std::string(text.substr(0, scheme_end));
  std::string_view rest = text.substr(scheme_end + 3);
  const auto path_start = rest.find('/');
  url.path = path_start == std::string_view::npos ? "/" : std::string(rest.substr(path_start));
  const std::string_view authority = rest.substr(0, path_start);
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return invalid();
  url.host = std::string(authority.substr(0, colon));
  const std::string_view port = authority.substr(colon + 1);
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), url.port);
  if (ec != std::errc() || end != port.data() + port.size()) return invalid();
  return url;
}

// Our default window icon: a teal disc with three white level bars, anti-aliased at the rim.
Icon default_icon() {
  constexpr std::uint32_t kSize = 32;
  Icon icon{kSize, kSize, std::vector<std::uint8_t>(kSize * kSize * 4)};
  // The centre falls between pixels 15 and 16. Alpha is full inside radius 14.5 and falls linearly
  // to zero at 15.5. Pixel (1, 15) lies about 14.51 away and gets alpha lround(252.7) = 253, while
  // pixel (0, 15), about 15.51 away, is fully transparent.
  const double centre = (kSize - 1) / 2.0;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const double distance = std::hypot(x - centre, y - centre);
      const double coverage = std::clamp(15.5 - distance, 0.0, 1.0);
      const bool bar = (x >= 9 && x <= 11 && y >= 12 && y <= 19) ||
                       (x >= 14 && x <= 17 && y >= 8 && y <= 23) ||
                       (x >= 20 && x <= 22 && y >= 11 && y <= 20);
      std::uint8_t* px = &icon.rgba[(y * kSize + x) * 4];
      // Off the bars, red and green grow down the rows: row 0 is (20, 120, 140) and row 31 is (82,
      // 151, 140). Bar pixels are white at whatever alpha the rim gives them.
      px[0] = bar ? 255 : static_cast<std::uint8_t>(20 + 2 * y);
      px[1] = bar ? 255 : static_cast<std::uint8_t>(120 + y);
      px[2] = bar ? 255 : 140;
      px[3] = static_cast<std::uint8_t>(std::lround(255 * coverage));
    }
  }
  return icon;
}

}  // namespace

std::string default_update_endpoint() { return ZT_UPDATE_ENDPOINT; }
std::string default_update_pubkey() { return ZT_UPDATE_PUBKEY; }
std::int64_t build_release_time() { return ZT_RELEASE_TIME; }

Result<AppContext> generated_context(PageAssets assets) {
  auto dev_url = parse_dev_url("http://localhost:1420/");
  if (!dev_url) return std::move(dev_url).error();
  auto version = parse_semver(kVersion);
  if (!version) return std::move(version).error();

  WindowConfig window;
  window.title = kProductName;

  AppConfig config{
      .product_name = kProductName,
      .version = kVersion,
      .identifier = "io.zorvikdevops.zorviktranslator.app",
      .windows = {window},
      .security = {},
      .dev_url = std::move(dev_url).value(),
      .frontend_dist = "../dist",
      .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                       "icons/icon.ico"},
      .plugins = {{"updater",
                   {{"endpoints", nlohmann::json::array({default_update_endpoint()})},
                    {"pubkey", default_update_pubkey()}}}},
  };
  PackageInfo package{kProductName, std::move(version).value(), "you", "A Shell App", "frontend"};
  return AppContext{std::move(config), std::move(package), std::move(assets), default_icon(),
                    granted_permissions()};
}

Result<AppContext> generated_context_entry(PageAssets assets) { return generated_context(std::move(assets)); }

}  // namespace zt
