#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/runtime/async_mutex.hpp"
#include "core/runtime/child_process.hpp"
#include "core/runtime/net.hpp"
#include "core/support/result.hpp"
#include "core/worker-client/worker_pipes.hpp"
#include "core/worker-client/worker_texts.hpp"

namespace zt::worker {

// The longest reply line taken, its line end not counted. The largest real reply is Kokoro's: a WAV of a
// minute of 24 kHz 16-bit mono speech is under 4 MB in base64, far below this. A longer reply line fails its
// exchange with the worker's reply_too_long text, and the rest of it is skipped before the next reply.
inline constexpr std::size_t kMaxReplyLine = std::size_t{64} << 20;

// A running worker process and its request/reply exchanges, one at a time and first come first served.
// Destroying the client kills and reaps the worker.
//
// The protocol carries no request id, so a caller that gives up mid-exchange would leave its reply (or the
// rest of its request line) in the pipes. The client remembers both, and the next exchange first completes
// the line and reads past the replies still due before it sends its own request: every caller gets its own
// reply.
class WorkerClient {
 public:
  // Tells a reply from other lines a worker prints among them, which are skipped. Without one, every line is
  // a reply.
  using ReplyFilter = std::function<bool(std::string_view line)>;
  // Tells from its first max_reply bytes whether a line too long to hold is a reply, which fails its
  // exchange, or another line, which is skipped. Without one, every such line is a reply.
  using CutLineFilter = std::function<bool(std::string_view start)>;

  // Starts `program` with `args` (no shell), inheriting the environment and working directory, and forwards
  // its error output to the log on a detached task on a new strand of `ex`, the runtime's executor.
  // `max_reply` is for tests only.
  static Result<std::unique_ptr<WorkerClient>> launch(net::any_io_executor ex, const WorkerTexts& texts,
                                                      const std::string& program,
                                                      const std::vector<std::string>& args,
                                                      ReplyFilter is_reply = {},
                                                      CutLineFilter is_cut_reply = {},
                                                      std::size_t max_reply = kMaxReplyLine);

  WorkerClient(const WorkerClient&) = delete;
  WorkerClient& operator=(const WorkerClient&) = delete;
  ~WorkerClient();

  // Sends `request` (one line, line feed included) and gives its reply to `parse`, both under the lock.
  // The reply is valid UTF-8 without white space at either end. Abandoning the call releases the lock at
  // once.
  template <class Parse, class R = std::invoke_result_t<Parse&, std::string_view>>
  net::awaitable<R> exchange(std::string request, Parse parse) {
    auto guard = co_await lock_.lock();
    Result<std::string> reply = co_await send_and_receive(std::move(request));
    if (!reply) co_return std::move(reply).error();
    co_return parse(std::string_view(*reply));
  }

 private:
  WorkerClient(const WorkerTexts& texts, ReplyFilter is_reply, CutLineFilter is_cut_reply,
               std::unique_ptr<rt::ChildProcess> child, WorkerPipes pipes);

  // These run with the lock held.
  net::awaitable<Result<std::string>> send_and_receive(std::string request);
  net::awaitable<Status> send_rest_of_line();
  net::awaitable<Result<std::string>> read_reply();

  WorkerTexts texts_;
  ReplyFilter is_reply_;
  CutLineFilter is_cut_reply_;
  std::unique_ptr<rt::ChildProcess> child_;
  rt::AsyncMutex lock_;

  // Guarded by lock_.
  WorkerPipes pipes_;
  std::string line_;             // the request line being written
  std::size_t line_sent_ = 0;    // how much of it the worker has; once above 0 the rest is owed to it
  std::size_t replies_due_ = 0;  // for lines the worker has (in part), not read yet
};

}  // namespace zt::worker
