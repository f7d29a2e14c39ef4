/*
 * Reads a whole file through an owned descriptor, appending 16 KiB chunks until read returns zero.
 * Open and read failures are wrapped with the path.
 */
#include "core/support/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/support/unique_fd.hpp"

namespace zt {

Result<std::string> read_file(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Error::wrap(fmt::format("failed to open {}", path), Error::os(errno));
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // An interrupted read has transferred nothing, so it is retried rather than reported.
      if (errno == EINTR) continue;
      return Error::wrap(fmt::format("failed to read {}", path), Error::os(errno));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace zt
