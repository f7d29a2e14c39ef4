/*
 * Runs a worker process and pairs each request line written to its standard input with one reply
 * line read from its standard output. launch spawns the child, takes its pipes and hands error
 * output to a detached forwarding task. send_and_receive first finishes what an abandoned exchange
 * left, then writes the new line and reads its reply. line_, line_sent_ and replies_due_ carry
 * that unfinished work from one call to the next. cut_shape_ is filled by the reader's cut-line
 * sink and is taken by is_reply when a cut line comes back.
 */
#include "core/worker-client/worker_client.hpp"

#include <optional>
#include <utility>

#include "core/runtime/io_error.hpp"
#include "core/support/error.hpp"
#include "core/support/utf8.hpp"
#include "core/worker-client/stderr_forwarding.hpp"

namespace zt::worker {

// 64 << 20 is 67,108,864 bytes, the 64 MiB the texts name, so changing the limit without the texts
// stops the build.
static_assert(kMaxReplyLine == std::size_t{64} << 20, "the reply_too_long texts name 64 MiB");

Result<std::unique_ptr<WorkerClient>> WorkerClient::launch(net::any_io_executor ex, const WorkerTexts& texts,
                                                           const std::string& program,
                                                           const std::vector<std::string>& args,
                                                           ReplyRule rule, std::size_t max_reply) {
  Result<std::unique_ptr<rt::ChildProcess>> spawned = rt::ChildProcess::spawn(ex, program, args);
  if (!spawned) return Error::wrap(std::string(texts.spawn_failed), std::move(spawned).error());
  std::unique_ptr<rt::ChildProcess> child = std::move(*spawned);

  // Standard input and output are required and fail the launch when absent; standard error is only
  // forwarded when present.
  std::optional<net::posix::stream_descriptor> in = child->take_stdin();
  if (!in) return Error(std::string(texts.no_stdin));
  std::optional<net::posix::stream_descriptor> out = child->take_stdout();
  if (!out) return Error(std::string(texts.no_stdout));
  if (std::optional<net::posix::stream_descriptor> err = child->take_stderr()) {
    net::co_spawn(net::make_strand(ex), forward_worker_stderr(std::move(*err), texts), net::detached);
  }

  WorkerPipes pipes{rt::LineReader(std::move(*out), max_reply), std::move(*in)};
  return std::unique_ptr<WorkerClient>(
      new WorkerClient(texts, std::move(rule), std::move(child), std::move(pipes)));
}

WorkerClient::WorkerClient(const WorkerTexts& texts, ReplyRule rule, std::unique_ptr<rt::ChildProcess> child,
                           WorkerPipes pipes)
    : texts_(texts), rule_(std::move(rule)), child_(std::move(child)), pipes_(std::move(pipes)) {
  // A cut line is followed whole while the reader reads past it, also across an abandoned exchange.
  follow_cut_line_ = [this](std::string_view bytes) {
    // The shape is made on the first chunk of a cut line and fed each later one, so a line too
    // long to keep can still be judged.
    if (!cut_shape_) cut_shape_.emplace(rule_.fields);
    cut_shape_->feed(bytes);
  };
}

WorkerClient::~WorkerClient() = default;

net::awaitable<Result<std::string>> WorkerClient::send_and_receive(std::string request) {
  // First what callers that gave up left behind: the rest of a line the worker has begun, then the replies
  // it owes them. A line of which nothing went out is simply dropped.
  if (line_sent_ == 0) line_ = std::string();
  Status rest = co_await send_rest_of_line();
  if (!rest) co_return std::move(rest).error();
  // read_reply lowers replies_due_ for each reply it takes; if the count did not move, the read
  // failed, and looping again would repeat that failure.
  while (replies_due_ > 0) {
    const std::size_t due = replies_due_;
    Result<std::string> stale = co_await read_reply();
    if (replies_due_ == due) co_return std::move(stale).error();  // nothing could be read
  }

  // The request is stored before writing, so an abandonment mid-write leaves the rest for the next
  // call to send.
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
  // Without a rule the sink is null, cut lines are not followed, and every line counts as a reply.
  const rt::LineReader::CutLineSink* sink = rule_.is_reply ? &follow_cut_line_ : nullptr;
  for (;;) {
    Result<std::optional<rt::LineReader::Line>> read = co_await pipes_.stdout_reader.read_line(sink);
    if (!read) co_return std::move(read).error();
    if (!*read) co_return Error(std::string(texts_.closed_stdout));
    std::string& raw = (*read)->bytes;
    const bool cut = (*read)->cut;
    const bool utf8 = !cut && is_valid_utf8(raw);
    if (rule_.is_reply && !is_reply(**read, utf8)) continue;
    // Only lines taken as replies get here; the guard keeps the count from wrapping below zero.
    if (replies_due_ > 0) --replies_due_;
    // The rest of the cut line has been read past, so the next read starts at a fresh line.
    if (cut) co_return Error(std::string(texts_.reply_too_long));
    if (!utf8) co_return Error("stream did not contain valid UTF-8");
    const std::string_view line = trim_white_space(raw);
    // A reply can be megabytes long: copied only when there was white space to cut.
    if (line.size() == raw.size()) co_return std::move(raw);
    co_return std::string(line);
  }
}

bool WorkerClient::is_reply(const rt::LineReader::Line& line, bool utf8) {
  if (!line.cut) return rule_.is_reply(PrintedLine{trim_white_space(line.bytes), utf8});
  // If no chunk was fed, a fresh shape over the rule's fields stands in; the reset leaves the next
  // cut line to start anew.
  const json::RecordShape shape = std::move(cut_shape_).value_or(json::RecordShape(rule_.fields));
  cut_shape_.reset();
  return rule_.is_reply(PrintedLine{trim_white_space(line.bytes), false, &shape});
}

}  // namespace zt::worker
