#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/net.hpp"
#include "core/support/result.hpp"

namespace zt::rt {

// Reads lines from a stream it owns through an 8192-byte buffer, keeping bytes read past a line for the next
// call. A line longer than its limit is cut, and the rest of it is skipped a buffer at a time: a peer that
// never ends its line costs one limit of memory, not more.
class LineReader {
 public:
  static constexpr std::size_t buffer_size = 8192;
  static constexpr std::size_t no_limit = std::numeric_limits<std::size_t>::max();
  // Lines up to this long are copied out of the buffer, which keeps its capacity for the next one; a longer
  // line takes the buffer with it. A Kokoro reply of a minute of speech is about 4 MB.
  static constexpr std::size_t max_kept_line = std::size_t{8} << 20;

  enum class Ends {
    lf,        // a line ends at '\n'
    lf_or_cr,  // ... or at '\r', where a '\n' right after it belongs to the same line end
  };

  struct Line {
    std::string bytes;  // the line with its end; of a cut line, its first max_line bytes
    bool cut = false;   // longer than max_line; the rest has been read past, through its end
  };

  // Sees every byte of a cut line but its end, the kept ones first, as the reader reads past them.
  using CutLineSink = std::function<void(std::string_view bytes)>;

  // `max_line` counts the bytes before the line end.
  explicit LineReader(net::posix::stream_descriptor stream, std::size_t max_line = no_limit,
                      Ends ends = Ends::lf);

  // The bytes up to and including the next line end, or up to end of file when none follows; nullopt at end
  // of file before any byte. A cut line is handed out once its end has been read, its bytes given to `sink`
  // on the way (it must outlive the call, and be the same for the next call when this one is cancelled).
  // A read error is the system's error text. Cancellable: a cancelled read ends with operation_aborted
  // thrown (so a deadline sees it), loses no byte, and the reader stays usable.
  net::awaitable<Result<std::optional<Line>>> read_line(const CutLineSink* sink = nullptr);

 private:
  // The next line from what is buffered, if it holds one.
  std::optional<Line> buffered_line(const CutLineSink* sink);
  std::size_t find_end(std::size_t from) const;
  // pending_[begin_, end), handed out.
  std::string take(std::size_t end);

  net::posix::stream_descriptor stream_;
  std::size_t max_line_;
  Ends ends_;
  std::vector<char> chunk_;
  std::string pending_;  // read, not yet handed out, from begin_
  std::size_t begin_ = 0;
  std::size_t scanned_ = 0;  // pending_ up to here holds no line end
  bool last_read_full_ = false;
  std::optional<Line> cut_;  // a cut line whose rest is being read past
  bool after_cr_ = false;    // the last line ended at '\r' (Ends::lf_or_cr): a '\n' next is part of it
};

}  // namespace zt::rt
