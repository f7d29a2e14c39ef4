#include "core/worker-client/worker_client.hpp"

#include <optional>

#include "core/runtime/io_error.hpp"
#include "core/support/error.hpp"
#include "core/support/utf8.hpp"
#include "core/worker-client/stderr_forwarding.hpp"

namespace zt::worker {

static_assert(kMaxReplyLine == std::size_t{64} << 20, "the reply_too_long texts name 64 MiB");

Result<std::unique_ptr<WorkerClient>> WorkerClient::launch(net::any_io_executor ex, const WorkerTexts& texts,
                                                           const std::string& program,
                                                           const std::vector<std::string>& args,
                                                           ReplyFilter is_reply, CutLineFilter is_cut_reply,
                                                           std::size_t max_reply) {
  Result<std::unique_ptr<rt::ChildProcess>> spawned = rt::ChildProcess::spawn(ex, program, args);
  if (!spawned) return Error::wrap(std::string(texts.spawn_failed), std::move(spawned).error());
  std::unique_ptr<rt::ChildProcess> child = std::move(*spawned);

  std::optional<net::posix::stream_descriptor> in = child->take_stdin();
  if (!in) return Error(std::string(texts.no_stdin));
  std::optional<net::posix::stream_descriptor> out = child->take_stdout();
  if (!out) return Error(std::string(texts.no_stdout));
  if (std::optional<net::posix::stream_descriptor> err = child->take_stderr()) {
    net::co_spawn(net::make_strand(ex), forward_worker_stderr(std::move(*err), texts), net::detached);
  }

  WorkerPipes pipes{rt::LineReader(std::move(*out), max_reply), std::move(*in)};
  return std::unique_ptr<WorkerClient>(new WorkerClient(texts, std::move(is_reply), std::move(is_cut_reply),
                                                        std::move(child), std::move(pipes)));
}

WorkerClient::WorkerClient(const WorkerTexts& texts, ReplyFilter is_reply, CutLineFilter is_cut_reply,
                           std::unique_ptr<rt::ChildProcess> child, WorkerPipes pipes)
    : texts_(texts),
      is_reply_(std::move(is_reply)),
      is_cut_reply_(std::move(is_cut_reply)),
      child_(std::move(child)),
      pipes_(std::move(pipes)) {}

WorkerClient::~WorkerClient() = default;

net::awaitable<Result<std::string>> WorkerClient::send_and_receive(std::string request) {
  // First what callers that gave up left behind: the rest of a line the worker has begun, then the replies
  // it owes them. A line of which nothing went out is simply dropped.
  if (line_sent_ == 0) line_ = std::string();
  Status rest = co_await send_rest_of_line();
  if (!rest) co_return std::move(rest).error();
  while (replies_due_ > 0) {
    const std::size_t due = replies_due_;
    Result<std::string> stale = co_await read_reply();
    if (replies_due_ == due) co_return std::move(stale).error();  // nothing could be read
  }

  line_ = std::move(request);
  line_sent_ = 0;
  Status sent = co_await send_rest_of_line();
  if (!sent) co_return std::move(sent).error();
  co_return co_await read_reply();
}

net::awaitable<Status> WorkerClient::send_rest_of_line() {
  while (line_sent_ < line_.size()) {
    auto rest = net::buffer(line_.data() + line_sent_, line_.size() - line_sent_);
    auto [ec, n] = co_await pipes_.stdin_pipe.async_write_some(rest, net::as_tuple(net::use_awaitable));
    // Booked before anything else, so that an abandonment from here on leaves the right state behind.
    if (n > 0 && line_sent_ == 0) ++replies_due_;
    line_sent_ += n;
    rt::throw_if_aborted(ec);
    if (ec) co_return rt::io_error(ec);
    if (n == 0) co_return Error("write zero");
  }
  line_ = std::string();
  line_sent_ = 0;
  co_return Status();
}

net::awaitable<Result<std::string>> WorkerClient::read_reply() {
  for (;;) {
    Result<std::optional<rt::LineReader::Line>> read = co_await pipes_.stdout_reader.read_line();
    if (!read) co_return std::move(read).error();
    if (!*read) co_return Error(std::string(texts_.closed_stdout));
    std::string& raw = (*read)->bytes;
    // A line too long to hold ends the exchange it answers when it is a reply, and is skipped like any other
    // line when it is not: counted as a reply, a line that is none would pair every later reply with the
    // request before. The reader skips the rest of it. A line that is no UTF-8 ends the exchange.
    if ((*read)->cut && is_cut_reply_ && !is_cut_reply_(raw)) continue;
    if ((*read)->cut) {
      if (replies_due_ > 0) --replies_due_;
      co_return Error(std::string(texts_.reply_too_long));
    }
    if (!is_valid_utf8(raw)) {
      if (replies_due_ > 0) --replies_due_;
      co_return Error("stream did not contain valid UTF-8");
    }
    const std::string_view line = trim_white_space(raw);
    if (!is_reply_ || is_reply_(line)) {
      if (replies_due_ > 0) --replies_due_;
      // A reply can be megabytes long: copied only when there was white space to cut.
      if (line.size() == raw.size()) co_return std::move(raw);
      co_return std::string(line);
    }
  }
}

}  // namespace zt::worker
