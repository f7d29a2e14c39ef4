#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/support/result.hpp"

namespace zt {

// Where a calling page comes from: the application's own embedded page, or anything else.
enum class PageOrigin { local, remote };

// One permission of a catalogue: the commands it allows or denies, and an address scope for the opener.
struct Permission {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  std::optional<nlohmann::json> scope;
};

// The permissions of one shell part or plugin, and its named sets (each a list of permission identifiers;
// "core:path:default" names the set of another catalogue).
struct PermissionCatalogue {
  std::string name;
  std::map<std::string, Permission> permissions;
  std::map<std::string, std::vector<std::string>> sets;
};

struct CommandGrant {
  PageOrigin origin = PageOrigin::local;
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  std::optional<std::string> scope;
};

struct CommandScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

// The catalogues and the grant resolved from them, keyed by "plugin:<catalogue>|<command>".
struct PermissionTable {
  std::vector<PermissionCatalogue> catalogues;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
  std::map<std::string, CommandScope, std::less<>> global_scopes;  // by catalogue
};

// The application's one capability: the default sets of the shell core and of the opener, process and
// updater plugins, granted to the window "main" for its own page.
PermissionTable granted_permissions();

// Whether a page call may run. Names that do not start with "plugin:" are the application's own commands
// and always pass; a plugin command passes only with a grant for `origin` whose window pattern matches
// `window_label`, and no denial.
Status judge_call(const PermissionTable& table, std::string_view command, PageOrigin origin,
                  std::string_view window_label);

// Whether the opener may open `url`: it matches a pattern of the opener's allow list and none of its denials.
bool opener_may_open(const PermissionTable& table, std::string_view url);

}  // namespace zt
