#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/support/result.hpp"

namespace zt {

struct ReplaceMode {
  mode_t if_new = 0666;  // a new file's permissions, under the umask
  mode_t added = 0;      // added to an existing file's permissions, which are kept
};

// Writes `bytes` to a new file beside `path`, flushes it to disk and renames it over `path`: a reader sees
// the old file or the new one, never a part, and a crash or a full disk midway leaves the old file whole. The
// folder is not created. Temporary files of this name that a process killed midway left behind are removed
// on the way. A failure is the system's error alone.
Status replace_file(const std::string& path, std::string_view bytes, ReplaceMode mode = {});

}  // namespace zt
