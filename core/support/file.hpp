#pragma once

#include <string>

#include "core/support/result.hpp"

namespace zt {

// The whole file at `path`, or why it could not be read ("failed to open <path>" or "failed to read <path>",
// with the system's error). Plain system calls: a stream that meets a read error (a folder in place of the
// file) throws from its buffer, whatever its exception mask.
Result<std::string> read_file(const std::string& path);

}  // namespace zt
