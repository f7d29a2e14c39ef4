/*
 * Turns the process ids of streams on the default output into one capturable entry per
 * application. Each id is walked up its parent chain in a process snapshot to the highest ancestor
 * whose parent is not a launcher in SYSTEM_PROCESS_NAMES. list_audio_sessions asks the sound
 * server for the stream ids first and reads the process table second, then hands both to
 * audio_session_entries. That function skips id 0, folds ids sharing a root into the first one
 * seen, and names each root as lossy UTF-8.
 */
#include "core/audio-capture/audio_sessions.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/audio-capture/pulse/pulse_sessions.hpp"
#include "core/support/utf8.hpp"

namespace zt {
namespace {

bool is_system_process_name(std::string_view raw) {
  // Lower-casing with the root locale lets a parent named ZSH or Bash match the lower-case table.
  icu::UnicodeString name = icu::UnicodeString::fromUTF8(icu::StringPiece(raw.data(), raw.size()));
  std::string lower;
  name.toLower(icu::Locale::getRoot()).toUTF8String(lower);
  return std::find(SYSTEM_PROCESS_NAMES.begin(), SYSTEM_PROCESS_NAMES.end(), lower) !=
         SYSTEM_PROCESS_NAMES.end();
}

}  // namespace

std::string process_name_lossy(std::string_view raw) { return utf8_lossy(raw); }

std::uint32_t root_process_id(const ProcessSnapshot& snapshot, std::uint32_t pid) {
  std::uint32_t current = pid;
  std::unordered_set<std::uint32_t> visited{current};
  for (;;) {
    auto entry = snapshot.processes.find(current);
    // A process missing from the snapshot, or one without a parent id, is its own root.
    if (entry == snapshot.processes.end() || !entry->second.parent) return current;
    std::uint32_t parent_id = *entry->second.parent;
    auto parent = snapshot.processes.find(parent_id);
    if (parent == snapshot.processes.end()) return current;
    // For systemd > bash > browser > renderer, the walk from renderer stops at browser, whose
    // parent is bash.
    if (is_system_process_name(parent->second.name)) return current;
    // A cycle ends the walk before it repeats: starting at 60 where 60 and 61 are each other's
    // parents, 61 is returned.
    if (!visited.insert(parent_id).second) return current;
    current = parent_id;
  }
}

std::vector<AudioSessionEntry> audio_session_entries(const std::vector<std::uint32_t>& session_pids,
                                                     const ProcessSnapshot& snapshot) {
  std::unordered_set<std::uint32_t> listed;
  std::vector<AudioSessionEntry> entries;
  for (std::uint32_t pid : session_pids) {
    if (pid == 0) continue;
    std::uint32_t root = root_process_id(snapshot, pid);
    if (!listed.insert(root).second) continue;
    auto process = snapshot.processes.find(root);
    // A root absent from the snapshot is named by its id, as in "pid 4000".
    std::string name = process == snapshot.processes.end() ? fmt::format("pid {}", root)
                                                           : process_name_lossy(process->second.name);
    entries.push_back(AudioSessionEntry{root, std::move(name)});
  }
  return entries;
}

Result<std::vector<AudioSessionEntry>> list_audio_sessions() {
  auto session_pids = pulse::default_sink_stream_pids();
  if (!session_pids) return std::move(session_pids).error();
  auto snapshot = take_process_snapshot();
  if (!snapshot) return std::move(snapshot).error();
  return audio_session_entries(*session_pids, *snapshot);
}

}  // namespace zt
