// One translate call against the loopback HTTPS server, which answers at once: the first call of a new
// translator (connect and TLS handshake) and the following calls on its kept connection, each against a bare
// libcurl easy handle sending the same request (new handle per call / one handle kept), in the same run.
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_main.hpp"
#include "core/http/testing/https_test_server.hpp"
#include "core/runtime/deadline.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/support/json_write.hpp"
#include "core/translation-llm-client/llm_translator.hpp"

namespace zt {
namespace {

using http::testing::HttpsTestServer;

const std::string kReply =
    R"({"choices":[{"message":{"role":"assistant","content":"Guten Morgen, Welt."}}]})";

std::string base_url() {
  return HttpsTestServer::shared().origin() + http::testing::reply_path(200, kReply) + "/v1";
}

net::awaitable<Result<std::string>> call(LlmTranslator* mt) {
  co_return co_await mt->translate(std::string("Good morning, world."), std::string("en"), std::string("de"));
}

bool translate_once(benchmark::State& state, rt::Runtime& runtime, LlmTranslator& mt) {
  Result<std::string> r = rt::spawn(runtime.executor(), call(&mt)).wait();
  if (!r) state.SkipWithError(r.error().full_text().c_str());
  return r.ok();
}

std::unique_ptr<LlmTranslator> new_translator(rt::Runtime& runtime) {
  return std::make_unique<LlmTranslator>(runtime.blocking_pool(), base_url(), "gpt-bench", "sk-bench",
                                         http::ClientOptions{HttpsTestServer::shared().ca_file()});
}

void BM_TranslatorFirstCall(benchmark::State& state) {
  rt::Runtime runtime;
  for (auto _ : state) {
    auto mt = new_translator(runtime);
    if (!translate_once(state, runtime, *mt)) return;
  }
}
BENCHMARK(BM_TranslatorFirstCall)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TranslatorKeptConnection(benchmark::State& state) {
  rt::Runtime runtime;
  auto mt = new_translator(runtime);
  if (!translate_once(state, runtime, *mt)) return;
  for (auto _ : state) {
    if (!translate_once(state, runtime, *mt)) return;
  }
}
BENCHMARK(BM_TranslatorKeptConnection)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same request the translator sends, built once.
struct BareRequest {
  BareRequest() {
    url = base_url() + "/chat/completions";
    body = R"({"model":"gpt-bench","temperature":0.0,"messages":[{"role":"system","content":)";
    json::append_string(body,
                        "You are a professional translation engine. Translate the user's text from "
                        "language code 'en' to language code 'de'. Respond with ONLY the translation "
                        "-- no explanations, no quotes, no commentary.");
    body += R"(},{"role":"user","content":"Good morning, world."}]})";
    headers = curl_slist_append(headers, "Authorization: Bearer sk-bench");
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Expect:");
  }
  ~BareRequest() { curl_slist_free_all(headers); }

  bool perform(benchmark::State& state, CURL* easy, CURLcode expected = CURLE_OK) {
    std::string reply;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION, +[](char* p, std::size_t s, std::size_t n, void* out) {
          static_cast<std::string*>(out)->append(p, s * n);
          return s * n;
        });
    const CURLcode code = curl_easy_perform(easy);
    const bool ok = code == expected && (code != CURLE_OK || reply == kReply);
    if (!ok) state.SkipWithError(curl_easy_strerror(code));
    return ok;
  }

  std::string url;
  std::string ca_file = HttpsTestServer::shared().ca_file();
  std::string body;
  curl_slist* headers = nullptr;
};

void BM_BareCurlFirstCall(benchmark::State& state) {
  BareRequest request;
  for (auto _ : state) {
    CURL* easy = curl_easy_init();
    const bool ok = request.perform(state, easy);
    curl_easy_cleanup(easy);
    if (!ok) return;
  }
}
BENCHMARK(BM_BareCurlFirstCall)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareCurlKeptConnection(benchmark::State& state) {
  BareRequest request;
  CURL* easy = curl_easy_init();
  if (request.perform(state, easy)) {
    for (auto _ : state) {
      if (!request.perform(state, easy)) break;
    }
  }
  curl_easy_cleanup(easy);
}
BENCHMARK(BM_BareCurlKeptConnection)->Unit(benchmark::kMillisecond)->UseRealTime();

// The bare request and handle of BM_BareCurlKeptConnection, performed on the blocking pool from a task as the
// translator's calls are: what the threads cost a call that libcurl alone makes.
void BM_BareCurlKeptConnectionOnPool(benchmark::State& state) {
  rt::Runtime runtime;
  BareRequest request;
  CURL* easy = curl_easy_init();
  auto on_pool = [&]() -> net::awaitable<bool> {
    auto perform = [&]() -> net::awaitable<bool> { co_return request.perform(state, easy); };
    co_return co_await net::co_spawn(runtime.blocking_pool(), perform(), net::use_awaitable);
  };
  if (rt::spawn(runtime.executor(), on_pool()).wait()) {
    for (auto _ : state) {
      if (!rt::spawn(runtime.executor(), on_pool()).wait()) break;
    }
  }
  curl_easy_cleanup(easy);
}
BENCHMARK(BM_BareCurlKeptConnectionOnPool)->Unit(benchmark::kMillisecond)->UseRealTime();

// An abandoned call: a 20 ms deadline (past the handshake, so the transfer waits for the answer) around a
// call the server never answers. The time past the deadline is what it takes the transfer to stop and hand
// its pool thread back; the baseline is the deadline alone.
constexpr auto kDeadline = std::chrono::milliseconds(20);

void BM_AbandonedTranslatorCall(benchmark::State& state) {
  rt::Runtime runtime;
  LlmTranslator mt(runtime.blocking_pool(), HttpsTestServer::shared().origin() + "/hang/bench", "m", "k",
                   http::ClientOptions{HttpsTestServer::shared().ca_file()});
  auto abandoned = [&mt]() -> net::awaitable<bool> {
    auto pending = mt.translate("x", "en", "de");
    std::optional<Result<std::string>> r = co_await rt::with_deadline(std::move(pending), kDeadline);
    co_return !r.has_value();
  };
  for (auto _ : state) {
    if (!rt::spawn(runtime.executor(), abandoned()).wait()) return state.SkipWithError("the server answered");
  }
}
BENCHMARK(BM_AbandonedTranslatorCall)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeadlineAlone(benchmark::State& state) {
  rt::Runtime runtime;
  auto never = [](net::any_io_executor ex) -> net::awaitable<void> {
    net::steady_timer timer(ex, std::chrono::hours(1));
    co_await timer.async_wait(net::use_awaitable);
  };
  auto abandoned = [&]() -> net::awaitable<bool> {
    auto pending = never(co_await net::this_coro::executor);
    co_return !co_await rt::with_deadline(std::move(pending), kDeadline);
  };
  for (auto _ : state) rt::spawn(runtime.executor(), abandoned()).wait();
}
BENCHMARK(BM_DeadlineAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// The other way to abandon a blocking transfer: curl_easy_perform with a progress callback that checks a flag
// set at the deadline. curl calls it only between waits of up to a second when nothing arrives.
void BM_BareCurlProgressAbort(benchmark::State& state) {
  BareRequest request;
  request.url = HttpsTestServer::shared().origin() + "/hang/bare";
  for (auto _ : state) {
    CURL* easy = curl_easy_init();
    std::atomic<bool> abort{false};
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &abort);
    curl_easy_setopt(
        easy, CURLOPT_XFERINFOFUNCTION,
        +[](void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
          return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0;
        });
    std::thread deadline([&abort] {
      std::this_thread::sleep_for(kDeadline);
      abort = true;
    });
    request.perform(state, easy, CURLE_ABORTED_BY_CALLBACK);
    deadline.join();
    curl_easy_cleanup(easy);
  }
}
BENCHMARK(BM_BareCurlProgressAbort)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Prints the usual table, then each translator case as a multiple of its bare libcurl baseline.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration) times_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    ratio("translator / bare libcurl, first call", "BM_TranslatorFirstCall", "BM_BareCurlFirstCall");
    ratio("translator / bare libcurl, kept connection", "BM_TranslatorKeptConnection",
          "BM_BareCurlKeptConnection");
    ratio("translator / bare libcurl on the blocking pool, kept connection", "BM_TranslatorKeptConnection",
          "BM_BareCurlKeptConnectionOnPool");
    ratio("abandoned translator call / deadline alone", "BM_AbandonedTranslatorCall", "BM_DeadlineAlone");
    ratio("progress-callback abort / deadline alone", "BM_BareCurlProgressAbort", "BM_DeadlineAlone");
  }

 private:
  void ratio(const char* label, const std::string& mine, const std::string& base) {
    if (times_[mine] > 0 && times_[base] > 0) std::printf("%s: %.2f\n", label, times_[mine] / times_[base]);
  }

  std::map<std::string, double> times_;
};

const bench::Entry entry{{
    .prepare =
        [] {
          curl_global_init(CURL_GLOBAL_DEFAULT);
          http::testing::HttpsTestServer::shared();  // started before the clocks run
          return std::shared_ptr<void>();
        },
    .reporter = [] { return std::make_unique<RatioReporter>(); },
}};

}  // namespace
}  // namespace zt
