#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/runtime/async_mutex.hpp"
#include "core/runtime/child_process.hpp"
#include "core/runtime/net.hpp"
#include "core/support/json_shape.hpp"
#include "core/support/result.hpp"
#include "core/worker-client/worker_pipes.hpp"
#include "core/worker-client/worker_texts.hpp"

namespace zt::worker {

// The longest reply line taken, its line end not counted. The largest real reply is Kokoro's: a WAV of a
// minute of 24 kHz 16-bit mono speech is under 4 MB in base64, far below this. A longer reply line fails its
// exchange with the worker's reply_too_long text once the rest of it has been read past.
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
  // A line the worker printed, as a reply rule sees it.
  struct PrintedLine {
    std::string_view text;                     // without white space at either end; of a cut line, its start
    bool utf8 = true;                          // the line is valid UTF-8
    const json::RecordShape* shape = nullptr;  // of a cut line: the whole line followed as a reply record
  };

  // Tells a worker's replies from the other lines it prints among them, which are skipped whatever their
  // length or encoding: counted as a reply, a line that is none would pair every later reply with the
  // request before. Only a reply that is cut or no UTF-8 fails its exchange. Without a rule every line is a
  // reply.
  struct ReplyRule {
    std::span<const std::string_view> fields;  // of the reply record
    std::function<bool(const PrintedLine&)> is_reply;
  };

  // Starts `program` with `args` (no shell), inheriting the environment and working directory, and forwards
  // its error output to the log on a detached task on a new strand of `ex`, the runtime's executor.
  // `max_reply` is for tests only.
  static Result<std::unique_ptr<WorkerClient>> launch(net::any_io_executor ex, const WorkerTexts& texts,
                                                      const std::string& program,
                                                      const std::vector<std::string>& args,
                                                      ReplyRule rule = {},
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
  WorkerClient(const WorkerTexts& texts, ReplyRule rule, std::unique_ptr<rt::ChildProcess> child,
               WorkerPipes pipes);

  // These run with the lock held.
  net::awaitable<Result<std::string>> send_and_receive(std::string request);
  net::awaitable<Status> send_rest_of_line();
  net::awaitable<Result<std::string>> read_reply();
  bool is_reply(const rt::LineReader::Line& line, bool utf8);

  WorkerTexts texts_;
  ReplyRule rule_;
  std::unique_ptr<rt::ChildProcess> child_;
  rt::AsyncMutex lock_;

  // Guarded by lock_.
  WorkerPipes pipes_;
  std::string line_;             // the request line being written
  std::size_t line_sent_ = 0;    // how much of it the worker has; once above 0 the rest is owed to it
  std::size_t replies_due_ = 0;  // for lines the worker has (in part), not read yet
  std::optional<json::RecordShape> cut_shape_;  // of the cut line being read past
  rt::LineReader::CutLineSink follow_cut_line_;
};

}  // namespace zt::worker
