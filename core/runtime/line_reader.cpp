#include "core/runtime/line_reader.hpp"

#include <algorithm>
#include <utility>

#include "core/runtime/io_error.hpp"

namespace zt::rt {

LineReader::LineReader(net::posix::stream_descriptor stream)
    : stream_(std::move(stream)), chunk_(buffer_size) {}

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

    auto [ec, n] = co_await stream_.async_read_some(net::buffer(chunk_), net::as_tuple(net::use_awaitable));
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
