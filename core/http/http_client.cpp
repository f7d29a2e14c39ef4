#include "core/http/http_client.hpp"

#include <curl/curl.h>

#include <atomic>
#include <climits>
#include <exception>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <boost/system/system_error.hpp>

#include "core/http/curl_init.hpp"

namespace zt::http {
namespace {

// An easy handle with a multi handle of its own. The multi keeps the connection cache, so a Connection used
// again reuses its open connections; only the call that holds it drives it, others may only wake its poll.
struct Connection {
  Connection() : multi(curl_multi_init()), easy(curl_easy_init()) {}
  ~Connection() {
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  CURLM* multi;
  CURL* easy = nullptr;
};

// The abandon signal of one call: set from the caller's executor, seen by the transfer on the pool.
class Abort {
 public:
  // False when the call was abandoned before its transfer began.
  bool attach(CURLM* multi) {
    std::lock_guard<std::mutex> lock(mutex_);
    multi_ = multi;
    return !fired_;
  }
  void detach() {
    std::lock_guard<std::mutex> lock(mutex_);
    multi_ = nullptr;
  }
  void fire() {
    std::lock_guard<std::mutex> lock(mutex_);
    fired_ = true;
    if (multi_) curl_multi_wakeup(multi_);
  }
  bool fired() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fired_;
  }

 private:
  mutable std::mutex mutex_;
  CURLM* multi_ = nullptr;
  bool fired_ = false;
};

// RFC 9110 field-value bytes: visible characters, space, tab and obs-text; never CR, LF or other controls,
// which would end the header line early.
bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// What the header callback learns: the final head's status, and whether that head is complete.
struct Exchange {
  CURL* easy = nullptr;
  std::string body;
  std::size_t max_body = 0;
  bool body_too_long = false;
  long status = 0;
  bool head_complete = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  if (n > exchange->max_body - exchange->body.size()) {
    exchange->body_too_long = true;
    return 0;  // ends the transfer, and with it its connection
  }
  exchange->body.append(data, n);
  return n;
}

// "32 MiB", "4 KiB" or "100 bytes".
std::string size_text(std::size_t bytes) {
  if (bytes != 0 && bytes % (std::size_t{1} << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  if (bytes != 0 && bytes % (std::size_t{1} << 10) == 0) return fmt::format("{} KiB", bytes >> 10);
  return fmt::format("{} bytes", bytes);
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(exchange->easy, CURLINFO_RESPONSE_CODE, &status);
    // The empty line after an interim 1xx head is not the end of the response's head.
    if (status >= 200) {
      exchange->status = status;
      exchange->head_complete = true;
    }
  }
  return size * count;
}

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string redacted(std::string text, const std::vector<Header>& headers) {
  for (const Header& h : headers) {
    if (!h.secret || h.value.empty()) continue;
    for (std::size_t at = text.find(h.value); at != std::string::npos; at = text.find(h.value, at)) {
      text.replace(at, h.value.size(), "[redacted]");
    }
  }
  return text;
}

struct Outcome {
  Result<Response> result;
  bool abandoned = false;
};

}  // namespace

struct Client::Pool {
  explicit Pool(ClientOptions o) : options(std::move(o)) {}

  std::unique_ptr<Connection> take() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!idle.empty()) {
        auto connection = std::move(idle.back());
        idle.pop_back();
        return connection;
      }
    }
    return std::make_unique<Connection>();
  }
  void give_back(std::unique_ptr<Connection> connection) {
    std::lock_guard<std::mutex> lock(mutex);
    idle.push_back(std::move(connection));
  }

  Outcome perform(Abort& abort, const Request& request);
  CURLcode drive(CURLM* multi, Abort& abort, bool& abandoned);

  const ClientOptions options;
  std::mutex mutex;
  std::vector<std::unique_ptr<Connection>> idle;
  std::set<Abort*> running;  // transfers on the pool, abandoned when the client goes
};

CURLcode Client::Pool::drive(CURLM* multi, Abort& abort, bool& abandoned) {
  for (;;) {
    if (abort.fired()) {
      abandoned = true;
      return CURLE_ABORTED_BY_CALLBACK;
    }
    int running_transfers = 0;
    CURLMcode code = curl_multi_perform(multi, &running_transfers);
    if (code != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    if (running_transfers == 0) break;
    // Woken at once by Abort::fire; the bound only caps the wait between curl's own timer checks.
    code = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    if (code != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE) return message->data.result;
  }
  return CURLE_OK;
}

Outcome Client::Pool::perform(Abort& abort, const Request& request) {
  std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
  const CURLUcode url_code = curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0);
  if (url_code != CURLUE_OK) {
    return {Error(fmt::format("invalid request address: {}", curl_url_strerror(url_code)))};
  }

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add_header = [&headers](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown) {
      (void)headers.release();
      headers.reset(grown);
    }
    return grown != nullptr;
  };
  for (const Header& h : request.headers) {
    if (!is_valid_header_value(h.value)) {
      return {Error(fmt::format("invalid value for the header {}", h.name))};
    }
    // "Name;" is curl's form for a header with an empty value ("Name:" would remove it).
    const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    if (!add_header(line)) return {Error("out of memory")};
  }
  // The body goes along with the head: waiting for a "100 Continue" only costs a round trip.
  if (!add_header("Expect:")) return {Error("out of memory")};

  std::unique_ptr<Connection> connection = take();
  CURL* easy = connection->easy;
  curl_easy_reset(easy);
  Exchange exchange;
  exchange.easy = easy;
  exchange.max_body = request.max_body;
  char error_text[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(easy, CURLOPT_CURLU, url.get());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // curl cannot switch its connect limit off; this one (24 days) never cuts a call short.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX));
  if (!options.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);

  bool abandoned = false;
  CURLcode code = CURLE_ABORTED_BY_CALLBACK;
  {
    std::lock_guard<std::mutex> lock(mutex);
    running.insert(&abort);
  }
  if (curl_multi_add_handle(connection->multi, easy) != CURLM_OK) {
    code = CURLE_OUT_OF_MEMORY;
  } else {
    if (abort.attach(connection->multi)) {
      code = drive(connection->multi, abort, abandoned);
    } else {
      abandoned = true;
    }
    abort.detach();
    // A transfer removed before its end closes its connection, so nothing of it reaches a later call.
    curl_multi_remove_handle(connection->multi, easy);
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    running.erase(&abort);
  }
  // The handle must not point at this frame's buffers once it is idle.
  curl_easy_reset(easy);
  give_back(std::move(connection));

  if (abandoned) return {Error("the call was abandoned"), true};
  if (code == CURLE_OK) return {Response{exchange.status, std::move(exchange.body), std::nullopt}};
  if (exchange.body_too_long) {
    Error error(fmt::format("response body exceeds {}", size_text(request.max_body)));
    return {Response{exchange.status, std::move(exchange.body), std::move(error)}};
  }
  std::string text = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  Error error(redacted(std::move(text), request.headers));
  if (exchange.head_complete) return {Response{exchange.status, std::move(exchange.body), std::move(error)}};
  return {std::move(error)};
}

Client::Client(net::thread_pool& blocking_pool, ClientOptions options)
    : blocking_pool_(blocking_pool), pool_(std::make_shared<Pool>(std::move(options))) {
  init_curl_once();
}

Client::~Client() {
  std::lock_guard<std::mutex> lock(pool_->mutex);
  for (Abort* abort : pool_->running) abort->fire();
}

net::awaitable<Result<Response>> Client::post(Request request) {
  using Delivered = std::optional<Result<Response>>;
  auto initiate = [this](auto handler, Request req) {
    auto abort = std::make_shared<Abort>();
    auto slot = net::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      slot.assign([abort](net::cancellation_type type) {
        if (type != net::cancellation_type::none) abort->fire();
      });
    }
    auto home = net::prefer(net::get_associated_executor(handler), net::execution::outstanding_work.tracked);
    auto job = [handler = std::move(handler), home, abort, pool = pool_, req = std::move(req)]() mutable {
      Outcome outcome = pool->perform(*abort, req);
      auto resume = [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
        net::get_associated_cancellation_slot(handler).clear();
        // A call that finished before the abandon reached it keeps its result.
        std::exception_ptr error;
        if (outcome.abandoned) {
          error = std::make_exception_ptr(boost::system::system_error(net::error::operation_aborted));
        }
        std::move(handler)(error, Delivered(std::move(outcome.result)));
      };
      net::post(home, std::move(resume));
    };
    net::post(blocking_pool_, std::move(job));
  };
  Delivered delivered =
      co_await net::async_initiate<decltype(net::use_awaitable), void(std::exception_ptr, Delivered)>(
          std::move(initiate), net::use_awaitable, std::move(request));
  co_return std::move(*delivered);
}

}  // namespace zt::http
