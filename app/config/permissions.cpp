/*
 * Turns a fixed list of command catalogues into the permission table and answers two questions
 * from it: whether a page call may run, and whether the opener may open an address. Each catalogue
 * spec yields an allow and a deny permission per command plus a "default" set, and a separate
 * "core" catalogue's default set names other catalogues' sets. granted_permissions walks four
 * top-level default sets recursively and records one grant, for the local page in window "main",
 * under each command key it reaches. judge_call and opener_may_open only read the finished table.
 */
#include "app/config/permissions.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <set>

#include <fmt/format.h>

namespace zt {
namespace {

// Only default_commands land in the catalogue's "default" set; other_commands get permissions that
// no resolved set reaches.
struct CatalogueSpec {
  std::string_view name;
  std::initializer_list<std::string_view> default_commands;
  std::initializer_list<std::string_view> other_commands;  // defined, but outside the default set
};

// What this shell and its plugins offer, catalogue by catalogue.
const CatalogueSpec kCatalogues[] = {
    {"core:app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version", "shell_version"},
     {"app_hide", "app_show", "default_window_icon", "set_app_theme"}},
    {"core:event", {"emit", "emit_to", "listen", "unlisten"}, {}},
    {"core:image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}},
    {"core:menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"},
     {}},
    {"core:path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
     {}},
    {"core:resources", {"close"}, {}},
    {"core:tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
      "set_visible"},
     {}},
    {"core:webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
     {"clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
      "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
      "webview_hide", "webview_show"}},
    {"core:window",
     {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
      "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
      "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
      "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
      "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
      "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
      "scale_factor",       "scene_identifier",   "theme",           "title"},
     {"center",
      "close",
      "create",
      "destroy",
      "hide",
      "maximize",
      "minimize",
      "request_user_attention",
      "set_always_on_top",
      "set_decorations",
      "set_focus",
      "set_fullscreen",
      "set_icon",
      "set_position",
      "set_resizable",
      "set_size",
      "set_title",
      "show",
      "start_dragging",
      "toggle_maximize",
      "unmaximize",
      "unminimize"}},
    {"opener", {"open_url", "reveal_item_in_dir"}, {"open_path"}},
    {"process", {"exit", "restart"}, {}},
    {"updater", {"check", "download", "download_and_install", "install"}, {}},
};

// Permission names use dashes: "set_size" becomes "set-size", as in "allow-set-size".
std::string kebab(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

PermissionCatalogue build_catalogue(const CatalogueSpec& spec) {
  PermissionCatalogue catalogue{std::string(spec.name), {}, {}};
  std::vector<std::string>& default_set = catalogue.sets["default"];
  // Each command gets both permissions, named with dashes but holding the command with
  // underscores, which is the spelling judge_call's keys use.
  const auto add = [&](std::string_view command, bool in_default) {
    catalogue.permissions["allow-" + kebab(command)] = Permission{{std::string(command)}, {}, std::nullopt};
    catalogue.permissions["deny-" + kebab(command)] = Permission{{}, {std::string(command)}, std::nullopt};
    if (in_default) default_set.push_back("allow-" + kebab(command));
  };
  for (std::string_view command : spec.default_commands) add(command, true);
  for (std::string_view command : spec.other_commands) add(command, false);
  // Only the opener gets a permission with a scope: four address patterns, put into its default
  // set so that they reach the table's global scopes.
  if (spec.name == "opener") {
    nlohmann::json allow = nlohmann::json::array();
    for (const char* url : {"mailto:*", "tel:*", "http://*", "https://*"}) allow.push_back({{"url", url}});
    catalogue.permissions["allow-default-urls"] = Permission{{}, {}, nlohmann::json{{"allow", allow}}};
    default_set.push_back("allow-default-urls");
  }
  return catalogue;
}

// ("core:window", "title") gives "plugin:window|title"; ("opener", "open_url") gives
// "plugin:opener|open_url".
std::string command_key(std::string_view catalogue, std::string_view command) {
  if (catalogue.starts_with("core:")) catalogue.remove_prefix(5);
  return fmt::format("plugin:{}|{}", catalogue, command);
}

bool glob_matches(const std::string& pattern, std::string_view text) {
  return fnmatch(pattern.c_str(), std::string(text).c_str(), 0) == 0;
}

}  // namespace

PermissionTable granted_permissions() {
  PermissionTable table;
  // This catalogue has no permissions of its own; its default set only forwards to nine core
  // default sets.
  table.catalogues.push_back(
      PermissionCatalogue{"core",
                          {},
                          {{"default",
                            {"core:path:default", "core:event:default", "core:window:default",
                             "core:webview:default", "core:app:default", "core:image:default",
                             "core:resources:default", "core:menu:default", "core:tray:default"}}}});
  for (const CatalogueSpec& spec : kCatalogues) table.catalogues.push_back(build_catalogue(spec));

  // The pointers stay valid because table.catalogues is not changed once resolution starts;
  // resolve writes only to the maps.
  const auto find_catalogue = [&](std::string_view name) -> const PermissionCatalogue* {
    for (const PermissionCatalogue& c : table.catalogues) {
      if (c.name == name) return &c;
    }
    return nullptr;
  };
  const CommandGrant grant{PageOrigin::local, {"main"}, {}, std::nullopt};
  // visited makes each identifier resolve once, so a set reached twice or a cycle of sets adds no
  // duplicate grants and cannot recurse forever.
  std::set<std::string> visited;
  // `identifier` is "<catalogue>:<permission or set>"; a set's entries without a catalogue are its own.
  std::function<void(const std::string&)> resolve = [&](const std::string& identifier) {
    if (!visited.insert(identifier).second) return;
    // The last colon splits catalogue from name: "core:path:default" gives catalogue "core:path"
    // and name "default".
    const auto colon = identifier.rfind(':');
    const PermissionCatalogue* catalogue = find_catalogue(identifier.substr(0, colon));
    // Unknown catalogues, like unknown permission names below, are skipped without an error.
    if (catalogue == nullptr) return;
    const std::string name = identifier.substr(colon + 1);
    if (const auto set = catalogue->sets.find(name); set != catalogue->sets.end()) {
      for (const std::string& entry : set->second) {
        // Inside core:event's set, "allow-emit" becomes "core:event:allow-emit"; an entry that
        // already has a colon, like "core:path:default", is used as it stands.
        resolve(entry.find(':') == std::string::npos ? catalogue->name + ":" + entry : entry);
      }
      return;
    }
    const auto permission = catalogue->permissions.find(name);
    if (permission == catalogue->permissions.end()) return;
    for (const std::string& command : permission->second.allow) {
      table.allowed[command_key(catalogue->name, command)].push_back(grant);
    }
    for (const std::string& command : permission->second.deny) {
      table.denied[command_key(catalogue->name, command)].push_back(grant);
    }
    // Scope entries are pooled per catalogue, not per command, and that pool is what
    // opener_may_open reads.
    if (const auto& scope = permission->second.scope) {
      CommandScope& global = table.global_scopes[catalogue->name];
      for (const auto& entry : scope->value("allow", nlohmann::json::array())) global.allow.push_back(entry);
      for (const auto& entry : scope->value("deny", nlohmann::json::array())) global.deny.push_back(entry);
    }
  };
  for (const char* set : {"core:default", "opener:default", "process:default", "updater:default"}) {
    resolve(set);
  }
  return table;
}

Status judge_call(const PermissionTable& table, std::string_view command, PageOrigin origin,
                  std::string_view window_label) {
  if (!command.starts_with("plugin:")) return {};
  const auto matches = [&](const std::vector<CommandGrant>& grants) {
    return std::any_of(grants.begin(), grants.end(), [&](const CommandGrant& g) {
      return g.origin == origin &&
             std::any_of(g.window_patterns.begin(), g.window_patterns.end(),
                         [&](const std::string& p) { return glob_matches(p, window_label); });
    });
  };
  // The string_view lookups need no conversion because the maps use std::less<>. A matching denial
  // beats any allowance. A command with no allowed entry is refused, and so is one whose grants
  // are for the other origin or whose window patterns miss the label.
  const auto denied = table.denied.find(command);
  const auto allowed = table.allowed.find(command);
  if ((denied == table.denied.end() || !matches(denied->second)) && allowed != table.allowed.end() &&
      matches(allowed->second)) {
    return {};
  }
  // A remote caller's message gains a suffix naming its page as foreign; a local refusal ends
  // after the window label.
  return Error(
      fmt::format("{} not allowed on window \"{}\"{}", command, window_label,
                  origin == PageOrigin::local ? "" : " for a page that is not the application's own"));
}

bool opener_may_open(const PermissionTable& table, std::string_view url) {
  const auto scope = table.global_scopes.find("opener");
  // Without an opener scope every address is refused.
  if (scope == table.global_scopes.end()) return false;
  const auto listed = [url](const std::vector<nlohmann::json>& entries) {
    return std::any_of(entries.begin(), entries.end(), [url](const nlohmann::json& e) {
      // Entries that are not objects with a string "url" never match, in either list.
      return e.is_object() && e.contains("url") && e["url"].is_string() &&
             glob_matches(e["url"].get<std::string>(), url);
    });
  };
  return listed(scope->second.allow) && !listed(scope->second.deny);
}

}  // namespace zt
