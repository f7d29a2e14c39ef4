/*
 * Pins the resolved permission table: the catalogue order, exactly which commands are granted and
 * to whom, and the opener's address scope. It also checks how judge_call and opener_may_open
 * decide particular calls and addresses.
 */
#include "app/config/permissions.hpp"

#include <gtest/gtest.h>

namespace zt {
namespace {

TEST(Permissions, GrantsExactlyTheDefaultSetsToTheMainWindow) {
  const PermissionTable table = granted_permissions();
  // Thirteen catalogues: the forwarding "core" one first, then the twelve specs in their declared
  // order.
  ASSERT_EQ(table.catalogues.size(), 13u);
  const char* names[] = {"core",      "core:app",       "core:event", "core:image",   "core:menu",
                         "core:path", "core:resources", "core:tray",  "core:webview", "core:window",
                         "opener",    "process",        "updater"};
  for (std::size_t i = 0; i < 13; ++i) {
    EXPECT_EQ(table.catalogues[i].name, names[i]);
    EXPECT_TRUE(table.catalogues[i].sets.contains("default")) << names[i];
  }
  EXPECT_TRUE(table.catalogues[0].permissions.empty());

  // No deny permission is in any default set, so nothing is denied. 100 is the default commands of
  // the twelve specs: 8+4+5+22+8+1+12+4+28+2+2+4.
  EXPECT_EQ(table.allowed.size(), 100u);
  EXPECT_TRUE(table.denied.empty());
  // Keys sort as plain strings, so "plugin:app|…" comes first and "plugin:window|title" last.
  EXPECT_EQ(table.allowed.begin()->first, "plugin:app|bundle_type");
  EXPECT_EQ(table.allowed.rbegin()->first, "plugin:window|title");
  std::map<std::string, int> per_catalogue;
  for (const auto& [key, grants] : table.allowed) {
    // Offset 7 skips "plugin:", leaving the catalogue name up to the '|'.
    ++per_catalogue[key.substr(7, key.find('|') - 7)];
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_EQ(grants[0].origin, PageOrigin::local);
    EXPECT_EQ(grants[0].window_patterns, std::vector<std::string>{"main"});
    EXPECT_TRUE(grants[0].webview_patterns.empty());
    // Each key holds the single grant granted_permissions builds: local origin, window "main", no
    // webview patterns and no scope.
    EXPECT_FALSE(grants[0].scope);
  }
  EXPECT_EQ(per_catalogue, (std::map<std::string, int>{{"app", 8},
                                                       {"event", 4},
                                                       {"image", 5},
                                                       {"menu", 22},
                                                       {"opener", 2},
                                                       {"path", 8},
                                                       {"process", 2},
                                                       {"resources", 1},
                                                       {"tray", 12},
                                                       {"updater", 4},
                                                       {"webview", 4},
                                                       {"window", 28}}));

  ASSERT_EQ(table.global_scopes.size(), 1u);
  const CommandScope& opener = table.global_scopes.at("opener");
  EXPECT_EQ(nlohmann::json(opener.allow).dump(),
            R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])");
  EXPECT_TRUE(opener.deny.empty());
}

TEST(Permissions, JudgesCalls) {
  const PermissionTable table = granted_permissions();
  struct Case {
    const char* command;
    PageOrigin origin;
    const char* window;
    bool allowed;
  };
  const auto local = PageOrigin::local;
  const auto remote = PageOrigin::remote;
  // internal_toggle_maximize passes although set_size does not, because only the first is in
  // core:window's default set. Keys are matched exactly, so a trailing space or a capital letter
  // misses the allowed map. "main2" fails because the pattern "main" has no wildcard and fnmatch
  // must match the whole label.
  for (const Case& c : {
           // What the page calls.
           Case{"plugin:event|listen", local, "main", true},
           Case{"plugin:event|unlisten", local, "main", true},
           Case{"plugin:updater|check", local, "main", true},
           Case{"plugin:updater|download_and_install", local, "main", true},
           Case{"plugin:process|restart", local, "main", true},
           Case{"plugin:resources|close", local, "main", true},
           Case{"plugin:window|internal_toggle_maximize", local, "main", true},
           // The application's own commands pass from anywhere.
           Case{"start_pipeline", local, "other", true},
           Case{"list_audio_sources", remote, "main", true},
           // Changing the window, other web view commands, unknown and look-alike keys.
           Case{"plugin:window|set_size", local, "main", false},
           Case{"plugin:window|set_title", local, "main", false},
           Case{"plugin:window|close", local, "main", false},
           Case{"plugin:webview|create_webview", local, "main", false},
           Case{"plugin:opener|open_path", local, "main", false},
           Case{"plugin:shell|execute", local, "main", false},
           Case{"plugin:event|listen ", local, "main", false},
           Case{"plugin:Event|listen", local, "main", false},
           // Another window or another origin.
           Case{"plugin:event|listen", local, "other", false},
           Case{"plugin:event|listen", local, "main2", false},
           Case{"plugin:updater|check", remote, "main", false},
       }) {
    const Status verdict = judge_call(table, c.command, c.origin, c.window);
    EXPECT_EQ(verdict.ok(), c.allowed) << c.command << " in " << c.window;
  }
  // A local refusal's message ends right after the window label, with no origin suffix.
  EXPECT_EQ(judge_call(table, "plugin:window|set_size", local, "main").error().message(),
            "plugin:window|set_size not allowed on window \"main\"");
}

TEST(Permissions, OpenerScopeAllowsFourKindsOfAddress) {
  const PermissionTable table = granted_permissions();
  for (const char* url : {"https://example.org/a?b#c", "http://localhost:8080/", "mailto:someone@example.org",
                          "tel:+4912345"}) {
    EXPECT_TRUE(opener_may_open(table, url)) << url;
  }
  for (const char* url :
       {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.org/", "app://localhost/",
        "HTTPS://example.org", "/usr/bin/xterm", "smb://host/share", "https:/x"}) {
    EXPECT_FALSE(opener_may_open(table, url)) << url;
  }
}

}  // namespace
}  // namespace zt
