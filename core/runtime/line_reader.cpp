#include "core/runtime/line_reader.hpp"

#include <algorithm>
#include <utility>

#include "core/runtime/io_error.hpp"

namespace zt::rt {

LineReader::LineReader(net::posix::stream_descriptor stream)
    : stream_(std::move(stream)), chunk_(buffer_size) {
  // Lets read_some say "would block" instead of waiting; a failure only loses the shortcut below.
  boost::system::error_code ignored;
  stream_.non_blocking(true, ignored);
}

net::awaitable<Result<std::optional<std::string>>> LineReader::read_line() {
  for (;;) {
    auto newline = pending_.find('\n', std::max(begin_, scanned_));
    if (newline != std::string::npos) {
      std::string line = pending_.substr(begin_, newline + 1 - begin_);
      begin_ = newline + 1;
      scanned_ = begin_;
      co_return std::optional<std::string>(std::move(line));
    }
    pending_.erase(0, begin_);
    begin_ = 0;
    scanned_ = pending_.size();

    // After a read that filled the buffer more is likely waiting (a long reply): it is taken at once, not
    // after a trip through the reactor for every buffer.
    boost::system::error_code ec = net::error::would_block;
    std::size_t n = 0;
    if (last_read_full_) n = stream_.read_some(net::buffer(chunk_), ec);
    if (ec == net::error::would_block) {
      auto [async_ec, async_n] =
          co_await stream_.async_read_some(net::buffer(chunk_), net::as_tuple(net::use_awaitable));
      ec = async_ec;
      n = async_n;
    }
    last_read_full_ = !ec && n == chunk_.size();
    pending_.append(chunk_.data(), n);
    if (ec == net::error::eof) {
      if (pending_.empty()) co_return std::optional<std::string>();
      std::string rest = std::exchange(pending_, std::string());
      scanned_ = 0;
      co_return std::optional<std::string>(std::move(rest));
    }
    throw_if_aborted(ec);
    if (ec) co_return io_error(ec);
  }
}

}  // namespace zt::rt
