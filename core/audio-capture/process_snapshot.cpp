/*
 * Reads process identity and ancestry from Linux /proc: a name from each exe link or comm file,
 * and a parent id from each stat line. take_process_snapshot collects these for every numeric
 * directory at once, while process_exists, read_parent_id and in_process_tree read single stat
 * files live. All stat parsing starts after the last ')', since the command name inside the
 * parentheses may hold spaces and parentheses.
 */
#include "core/audio-capture/process_snapshot.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <string>
#include <unordered_set>

#include "core/support/file.hpp"

namespace zt {
namespace {

std::optional<std::uint32_t> parse_pid(std::string_view text) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits, so /proc entries such as self or . yield nothing.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string process_name(const std::string& dir) {
  char target[4096];
  // readlink adds no terminator, so only the first n bytes are used; it fails for processes
  // without an executable or that the caller may not inspect.
  ssize_t n = ::readlink((dir + "/exe").c_str(), target, sizeof target);
  if (n > 0) {
    std::string_view path(target, static_cast<std::size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    // The link of a replaced or removed executable ends in " (deleted)", which is not part of the
    // file name.
    if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
    auto slash = path.rfind('/');
    std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!file.empty()) return std::string(file);
  }
  // The fallback comm holds the kernel's short name with a trailing newline; when unreadable, the
  // name is empty.
  Result<std::string> read = read_file(dir + "/comm");
  std::string comm = read ? std::move(*read) : std::string();
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

}  // namespace

std::optional<std::uint32_t> parse_stat_parent(std::string_view stat) {
  auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  // " <state> <ppid> ..."
  auto field_start = [&rest](std::size_t from) {
    while (from < rest.size() && rest[from] == ' ') ++from;
    return from;
  };
  std::size_t state = field_start(0);
  std::size_t state_end = rest.find(' ', state);
  // Fails when nothing follows ')' or when the state is the last field.
  if (state >= rest.size() || state_end == std::string_view::npos) return std::nullopt;
  std::size_t ppid = field_start(state_end);
  std::size_t ppid_end = rest.find(' ', ppid);
  if (ppid_end == std::string_view::npos) ppid_end = rest.size();
  auto parent = parse_pid(rest.substr(ppid, ppid_end - ppid));
  // For "1 (systemd) S 0 1 1 0 -1" the field after S is 0, so no parent is returned.
  if (!parent || *parent == 0) return std::nullopt;
  return parent;
}

std::optional<std::uint32_t> read_parent_id(std::uint32_t pid) {
  auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  return parse_stat_parent(*stat);
}

bool process_exists(std::uint32_t pid) {
  const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  // A zombie has exited and plays nothing, though its parent has not reaped it yet.
  const auto close = stat->rfind(')');
  const auto state = close == std::string::npos ? std::string::npos : stat->find_first_not_of(' ', close + 1);
  // Z is a zombie and X a dead process; a text without ')' counts as live.
  return state == std::string::npos || ((*stat)[state] != 'Z' && (*stat)[state] != 'X');
}

bool in_process_tree(std::uint32_t pid, std::uint32_t root) {
  std::unordered_set<std::uint32_t> seen;
  std::optional<std::uint32_t> current = pid;
  // The seen set ends a loop in the chain; the walk also stops at a process whose parent cannot be
  // read.
  while (current && seen.insert(*current).second) {
    if (*current == root) return true;
    current = read_parent_id(*current);
  }
  return false;
}

Result<ProcessSnapshot> take_process_snapshot() {
  ProcessSnapshot snapshot;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return Error::wrap("failed to read the process table", Error::os(errno));
  while (dirent* entry = ::readdir(proc.get())) {
    auto pid = parse_pid(entry->d_name);
    if (!pid) continue;
    std::string dir = std::string("/proc/") + entry->d_name;
    auto stat = read_file(dir + "/stat");
    if (!stat) continue;  // exited since the directory was listed
    // A process without a parent, such as pid 1, is stored with an empty parent.
    snapshot.processes.emplace(*pid, ProcessInfo{process_name(dir), parse_stat_parent(*stat)});
  }
  return snapshot;
}

}  // namespace zt
