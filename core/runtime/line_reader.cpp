#include "core/runtime/line_reader.hpp"

#include <algorithm>
#include <utility>

#include "core/runtime/io_error.hpp"

namespace zt::rt {

LineReader::LineReader(net::posix::stream_descriptor stream, std::size_t max_line, Ends ends)
    : stream_(std::move(stream)), max_line_(max_line), ends_(ends), chunk_(buffer_size) {
  // Lets read_some say "would block" instead of waiting; a failure only loses the shortcut below.
  boost::system::error_code ignored;
  stream_.non_blocking(true, ignored);
}

std::size_t LineReader::find_end(std::size_t from) const {
  return ends_ == Ends::lf ? pending_.find('\n', from) : pending_.find_first_of("\n\r", from);
}

std::string LineReader::take(std::size_t end) {
  std::string line;
  if (begin_ == 0 && end > max_kept_line) {
    // Moved out rather than copied, and its memory goes with it; the few bytes after it stay.
    std::string rest = pending_.substr(end);
    line = std::move(pending_);
    line.resize(end);
    pending_ = std::move(rest);
    begin_ = 0;
  } else {
    // Copied, so that the buffer keeps its capacity: growing it again from nothing for the next long line
    // costs far more than the copy, in reallocations and fresh pages.
    line = pending_.substr(begin_, end - begin_);
    begin_ = end;
  }
  scanned_ = begin_;
  return line;
}

std::optional<LineReader::Line> LineReader::buffered_line(const CutLineSink* sink) {
  for (;;) {
    if (after_cr_ && begin_ < pending_.size()) {
      if (pending_[begin_] == '\n') ++begin_;
      after_cr_ = false;
    }
    const std::size_t end = find_end(std::max(begin_, scanned_));
    if (cut_) {
      const std::size_t stop = end == std::string::npos ? pending_.size() : end;
      if (sink && stop > begin_) (*sink)(std::string_view(pending_).substr(begin_, stop - begin_));
      if (end == std::string::npos) {
        pending_.clear();
        begin_ = 0;
        scanned_ = 0;
        return std::nullopt;
      }
      after_cr_ = pending_[end] == '\r';
      begin_ = end + 1;
      scanned_ = begin_;
      return std::exchange(cut_, std::nullopt);
    }
    if (end != std::string::npos && end - begin_ <= max_line_) {
      after_cr_ = pending_[end] == '\r';
      return Line{take(end + 1), false};
    }
    if (end == std::string::npos && pending_.size() - begin_ <= max_line_) {
      pending_.erase(0, begin_);
      begin_ = 0;
      scanned_ = pending_.size();
      return std::nullopt;
    }
    cut_ = Line{take(begin_ + max_line_), true};
    if (sink) (*sink)(cut_->bytes);
  }
}

net::awaitable<Result<std::optional<LineReader::Line>>> LineReader::read_line(const CutLineSink* sink) {
  for (;;) {
    std::optional<Line> line = buffered_line(sink);
    if (line) co_return std::move(line);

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
      std::optional<Line> last = buffered_line(sink);
      if (last) co_return std::move(last);
      if (cut_) co_return std::exchange(cut_, std::nullopt);  // it ends at the end of file
      if (pending_.size() == begin_) co_return std::optional<Line>();
      co_return std::optional<Line>(Line{take(pending_.size()), false});
    }
    throw_if_aborted(ec);
    if (ec) co_return io_error(ec);
  }
}

}  // namespace zt::rt
