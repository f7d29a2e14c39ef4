#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/support/result.hpp"

namespace zt {

struct ProcessInfo {
  std::string name;  // executable file name as the system stores it (bytes, not necessarily UTF-8)
  std::optional<std::uint32_t> parent;
};

// Every process of the system at one moment, by id.
struct ProcessSnapshot {
  std::unordered_map<std::uint32_t, ProcessInfo> processes;
};

// Reads /proc once: parent ids from each stat, names from the exe link's file name, else from comm.
Result<ProcessSnapshot> take_process_snapshot();

// The parent id in the text of /proc/<pid>/stat; the name field may itself hold ") ", so it is read after
// the last ")". Nothing for no parent (0) or an unreadable text.
std::optional<std::uint32_t> parse_stat_parent(std::string_view stat);

// Whether `pid` is a live process: one that has exited and waits to be reaped (a zombie) is not.
bool process_exists(std::uint32_t pid);

// The live parent id of one process, straight from /proc.
std::optional<std::uint32_t> read_parent_id(std::uint32_t pid);

// Whether `pid` is `root` or one of its descendants, by the live parent chain.
bool in_process_tree(std::uint32_t pid, std::uint32_t root);

}  // namespace zt
