#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/audio-capture/process_snapshot.hpp"
#include "core/support/result.hpp"

namespace zt {

// One capturable application: the root process of a tree that plays on the default output.
struct AudioSessionEntry {
  std::uint32_t pid = 0;
  std::string name;
  bool operator==(const AudioSessionEntry&) const = default;
};

// Processes that launch user programs rather than being one, in lower case: a process whose parent is one of
// these is the root of its tree.
inline constexpr std::array<std::string_view, 28> SYSTEM_PROCESS_NAMES = {
    // init and service managers
    "systemd", "init",
    // desktop shells, compositors and session managers
    "gnome-shell", "gnome-session-binary", "plasmashell", "ksmserver", "kwin_wayland", "kwin_x11",
    "xfce4-session", "mate-session", "cinnamon-session", "lxqt-session", "lxsession", "sway", "weston",
    "xinit",
    // shells, logins and terminal multiplexers
    "sh", "bash", "dash", "zsh", "fish", "ksh", "tcsh", "login", "sshd", "tmux: server", "tmux", "screen"};

// Lists the applications with a stream on the default output, one entry per root process, in the order of
// each root's first stream.
Result<std::vector<AudioSessionEntry>> list_audio_sessions();

// The entries for the given session process ids, in that order (id 0 is skipped).
std::vector<AudioSessionEntry> audio_session_entries(const std::vector<std::uint32_t>& session_pids,
                                                     const ProcessSnapshot& snapshot);

// The root of the tree that `pid` belongs to: the walk up the parents stops below a system parent, at an
// unknown parent, or where the chain comes back on itself.
std::uint32_t root_process_id(const ProcessSnapshot& snapshot, std::uint32_t pid);

// The name as UTF-8, each invalid part replaced by U+FFFD.
std::string process_name_lossy(std::string_view raw);

}  // namespace zt
