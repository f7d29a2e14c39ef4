#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/net.hpp"
#include "core/support/result.hpp"

namespace zt::rt {

// Reads lines from a stream it owns through an 8192-byte buffer, keeping bytes read past a line for the next
// call.
class LineReader {
 public:
  static constexpr std::size_t buffer_size = 8192;

  explicit LineReader(net::posix::stream_descriptor stream);

  // The bytes up to and including the next '\n', or up to end of file when no '\n' follows; nullopt at end of
  // file before any byte. A read error is the system's error text. Cancellable: a cancelled read ends with
  // operation_aborted thrown (so a deadline sees it), loses no byte, and the reader stays usable.
  net::awaitable<Result<std::optional<std::string>>> read_line();

 private:
  net::posix::stream_descriptor stream_;
  std::vector<char> chunk_;
  std::string pending_;  // read, not yet handed out, from begin_
  std::size_t begin_ = 0;
  std::size_t scanned_ = 0;  // pending_ up to here holds no '\n'
  bool last_read_full_ = false;
};

}  // namespace zt::rt
