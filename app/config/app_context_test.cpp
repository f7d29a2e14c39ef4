/*
 * Checks the context built over test_page_assets: its identity, the window's defaults, the icon's
 * size, the permission count, and the updater settings down to the decoded key text. The endpoint
 * and key come from build settings, so their checks cover only length and fixed framing.
 */
#include "app/config/app_context.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

namespace zt {
PageAssets test_page_assets();

namespace {

TEST(AppContext, HoldsTheWindowIdentityAndIcon) {
  auto built = generated_context_entry(test_page_assets());
  ASSERT_TRUE(built) << built.error().full_text();
  const AppContext& context = *built;
  EXPECT_EQ(context.config.product_name, "zorvikTranslator");
  EXPECT_EQ(context.config.version, "0.1.0");
  EXPECT_EQ(context.config.identifier.size(), 36u);
  EXPECT_EQ(context.package.version, *parse_semver("0.1.0"));
  EXPECT_TRUE(context.package.version.pre.empty());
  EXPECT_EQ(context.package.name, "zorvikTranslator");
  EXPECT_EQ(context.package.description.size(), 11u);
  EXPECT_EQ(context.config.dev_url.port, 1420);
  EXPECT_EQ(context.config.bundle_icons.size(), 5u);

  ASSERT_EQ(context.config.windows.size(), 1u);
  const WindowConfig& window = context.config.windows[0];
  EXPECT_EQ(window.label, "main");
  EXPECT_TRUE(window.create);
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "zorvikTranslator");
  EXPECT_EQ(window.width, 800.0);
  EXPECT_EQ(window.height, 600.0);
  EXPECT_FALSE(window.center);
  EXPECT_TRUE(window.resizable && window.decorations && window.visible);
  EXPECT_FALSE(window.fullscreen || window.maximized || window.always_on_top);
  EXPECT_EQ(WindowConfig{}.title, "zorvik-translator");  // the shell's placeholder

  EXPECT_FALSE(context.config.security.csp);
  EXPECT_EQ(context.default_window_icon.width, 32u);
  EXPECT_EQ(context.default_window_icon.height, 32u);
  EXPECT_EQ(context.default_window_icon.rgba.size(), 4096u);
  // 100 is the sum of the per-catalogue grant counts asserted in the permissions tests.
  EXPECT_EQ(context.permissions.allowed.size(), 100u);
  EXPECT_TRUE(context.assets.get("/index.html"));
}

TEST(AppContext, UpdaterSettingsHoldTheEndpointAndKeyOnly) {
  const AppContext context = *generated_context(test_page_assets());
  const nlohmann::json& plugins = context.config.plugins;
  ASSERT_EQ(plugins.size(), 1u);
  const nlohmann::json& updater = plugins.at("updater");
  ASSERT_EQ(updater.size(), 2u);
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  const std::string endpoint = updater["endpoints"][0];
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_TRUE(endpoint.ends_with("/releases/latest/download/latest.json"));
  EXPECT_EQ(endpoint.size(), 85u);

  const std::string pubkey = updater.at("pubkey");
  ASSERT_EQ(pubkey.size(), 152u);
  // Decoded bytes are never more than the base64 text, so a buffer of the text's length is enough;
  // length then receives the real size for the resize.
  std::string file(pubkey.size(), '\0');
  std::size_t length = 0;
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), pubkey.data(),
                              pubkey.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  file.resize(length);
  // The key setting is itself base64: it decodes to a text whose first line is a comment and which
  // has a later line starting "RW".
  EXPECT_TRUE(file.starts_with("untrusted comment: "));
  EXPECT_NE(file.find("\nRW"), std::string::npos);
}

}  // namespace
}  // namespace zt
