#include "core/worker-client/worker_client.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/runtime/deadline.hpp"
#include "core/support/log.hpp"
#include "core/worker-client/tests/fake_worker.hpp"

namespace zt::worker {
namespace {

using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::Field;
using namespace std::chrono_literals;

constexpr const char* kClosed = "ASR worker closed its stdout (process likely crashed)";
constexpr const char* kBrokenPipe = "Broken pipe (os error 32)";

Result<std::string> as_is(std::string_view reply) { return std::string(reply); }

std::string message_of(const Result<std::string>& r) { return r ? "reply " + *r : r.error().full_text(); }

class WorkerClientTest : public ::testing::Test {
 protected:
  std::unique_ptr<WorkerClient> launch(const std::vector<std::string>& args,
                                       std::size_t max_reply = kMaxReplyLine,
                                       WorkerClient::ReplyRule rule = {}) {
    auto client = WorkerClient::launch(runtime.executor(), kAsrWorkerTexts, fake::kPython,
                                       fake::fake_worker(args), std::move(rule), max_reply);
    if (!client) ADD_FAILURE() << client.error().full_text();
    return client ? std::move(*client) : nullptr;
  }

  Result<std::string> exchange(WorkerClient& client, std::string line) {
    return fake::run(runtime, client.exchange(std::move(line), &as_is));
  }

  // One exchange that gives up after `d`; nullopt when it did.
  std::optional<Result<std::string>> exchange_within(WorkerClient& client, std::string line,
                                                     std::chrono::milliseconds d) {
    auto op = client.exchange(std::move(line), &as_is);
    return fake::run(runtime, rt::with_deadline(std::move(op), d));
  }

  rt::Runtime runtime;
  fake::TempDir dir;
};

TEST_F(WorkerClientTest, RepliesAreOneLineEachTrimmedAndBufferedBytesKept) {
  auto client = launch({"script", "read", "out:{\"n\":1}\n",             //
                        "read", "out: {\"n\":2} \r\n",                   // CR LF and spaces
                        "read", "out:\xC2\xA0{\"n\":3}\t\n{\"n\":4}\n",  // two replies in one write
                        "read", "read", "out:\xFF\xFE\n",                // no UTF-8
                        "read", "out:{\"n\":5}", "exit:0"});             // no final line feed
  ASSERT_TRUE(client);
  for (const char* want : {"{\"n\":1}", "{\"n\":2}", "{\"n\":3}", "{\"n\":4}"}) {
    EXPECT_EQ(message_of(exchange(*client, "{}\n")), std::string("reply ") + want);
  }
  EXPECT_EQ(message_of(exchange(*client, "{}\n")), "stream did not contain valid UTF-8");
  EXPECT_EQ(message_of(exchange(*client, "{}\n")), "reply {\"n\":5}");
  // The worker is gone now; every later exchange fails, and none hangs.
  for (int i = 0; i < 2; ++i) EXPECT_THAT(message_of(exchange(*client, "{}\n")), AnyOf(kClosed, kBrokenPipe));
}

TEST_F(WorkerClientTest, ReplyPastTheLimitFailsOnlyItsOwnCall) {
  const std::string at_limit = R"({"n":"12345678"})";                                       // 16 bytes
  auto client = launch({"script", "read", "out:" + at_limit + "\n",                         //
                        "read", "out:{\"n\":\"", "out*100000:x", "sleep:0.1", "out:\"}\n",  // tail comes late
                        "read", "out:{\"n\":3}\n",                                          //
                        "read", "out:" + at_limit + " \n", "read", "out:{\"n\":5}\n"},
                       16);
  ASSERT_TRUE(client);
  EXPECT_EQ(message_of(exchange(*client, "{}\n")), "reply " + at_limit);
  EXPECT_EQ(message_of(exchange(*client, "{}\n")), "ASR worker reply exceeds 64 MiB");
  // The rest of the long line is skipped, so the next call gets its own reply.
  EXPECT_EQ(message_of(exchange(*client, "{}\n")), "reply {\"n\":3}");
  // White space counts: it is part of the line.
  EXPECT_EQ(message_of(exchange(*client, "{}\n")), "ASR worker reply exceeds 64 MiB");
  EXPECT_EQ(message_of(exchange(*client, "{}\n")), "reply {\"n\":5}");
}

// With a rule, a line too long to hold or no UTF-8 is skipped like any other when it is no reply, and fails
// its call when it is one. Either way every later call gets its own reply.
TEST_F(WorkerClientTest, LineTooLongOrNoUtf8IsSkippedOrFailsByWhatItIs) {
  static constexpr std::string_view kFields[] = {"n"};
  WorkerClient::ReplyRule rule{kFields, [](const WorkerClient::PrintedLine& line) {
                                 if (!line.shape) return line.text.starts_with("{\"n\"");
                                 return line.shape->well_formed() &&
                                        line.shape->kind() == json::Kind::object &&
                                        line.shape->field(0).count == 1;
                               }};
  auto client = launch({"script", "read", "out:progress ", "out*100:.", "out:\n{\"n\":1}\n",  // no reply
                        "read", "out:{\"log\":\"", "out*100:x", "out:\"}\n{\"n\":2}\n",       // no reply
                        "read", "out:{\"n\":\"", "out*100:x", "out:\"}\n",                    // a reply
                        "read", "out:caf\xE9\n{\"n\":4}\n",                                   // no reply
                        "read", "out:{\"n\":\"caf\xE9\"}\n",                                  // a reply
                        "read", "out:{\"n\":6}\n"},
                       16, std::move(rule));
  ASSERT_TRUE(client);
  EXPECT_EQ(message_of(exchange(*client, "{}\n")), "reply {\"n\":1}");
  EXPECT_EQ(message_of(exchange(*client, "{}\n")), "reply {\"n\":2}");
  EXPECT_EQ(message_of(exchange(*client, "{}\n")), "ASR worker reply exceeds 64 MiB");
  EXPECT_EQ(message_of(exchange(*client, "{}\n")), "reply {\"n\":4}");
  EXPECT_EQ(message_of(exchange(*client, "{}\n")), "stream did not contain valid UTF-8");
  EXPECT_EQ(message_of(exchange(*client, "{}\n")), "reply {\"n\":6}");
}

TEST_F(WorkerClientTest, WorkerThatClosedItsOutputOrExited) {
  // Still reading its input, the first worker lets every write through: each exchange meets end of file.
  auto closed = launch({"script", "close:"});
  ASSERT_TRUE(closed);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(message_of(exchange(*closed, "{}\n")), kClosed);

  auto exited = launch({"script", "exit:3"});
  ASSERT_TRUE(exited);
  for (int i = 0; i < 2; ++i) EXPECT_THAT(message_of(exchange(*exited, "{}\n")), AnyOf(kClosed, kBrokenPipe));
}

TEST_F(WorkerClientTest, StartFailureCarriesTheSystemError) {
  for (const WorkerTexts* texts : {&kAsrWorkerTexts, &kTranslationWorkerTexts, &kKokoroWorkerTexts}) {
    auto client = WorkerClient::launch(runtime.executor(), *texts, dir.file("no-such-python"), {"script.py"});
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().message(), texts->spawn_failed);
    EXPECT_THAT(client.error().causes(), ElementsAre("No such file or directory (os error 2)"));
  }
}

TEST_F(WorkerClientTest, ErrorOutputIsLoggedLineByLine) {
  log::Capture capture;
  auto client = launch(
      {"script",
       "err:first\r\nsecond {} \"q\"\n\n10%\r20%\rdone\n\x1b[2J\x1b]0;title\a\x7f\xC2\x9B[0m\n\xC3\xA9",
       "exit:0"});
  ASSERT_TRUE(client);
  auto records = [&] { return capture.records_for("asr_worker_client"); };
  ASSERT_TRUE(fake::eventually([&] { return records().size() >= 8; }));
  std::vector<std::string> messages;
  for (const auto& r : records()) {
    EXPECT_EQ(r.level, log::Level::warn);
    messages.push_back(r.message);
  }
  EXPECT_THAT(messages, ElementsAre("ASR worker stderr: first", "ASR worker stderr: second {} \"q\"",
                                    "ASR worker stderr: ", "ASR worker stderr: 10%", "ASR worker stderr: 20%",
                                    "ASR worker stderr: done",
                                    "ASR worker stderr: \\x1b[2J\\x1b]0;title\\x07\\x7f\\x9b[0m",
                                    "ASR worker stderr: \xC3\xA9"));
}

TEST_F(WorkerClientTest, ErrorOutputLineTooLongIsLoggedCutAndItsRestSkipped) {
  log::Capture capture;
  // 6001 bytes of text, then a megabyte more of the same line: the cut at 4096 bytes falls inside a
  // character.
  auto client = launch({"script", "err:a", "err*3000:\xC3\xA9", "err*1000000:x", "err:\rnext\n"});
  ASSERT_TRUE(client);
  auto records = [&] { return capture.records_for("asr_worker_client"); };
  ASSERT_TRUE(fake::eventually([&] { return records().size() >= 2; }));
  std::string kept = "a";
  for (int i = 0; i < 2047; ++i) kept += "\xC3\xA9";
  EXPECT_THAT(records(), ElementsAre(Field(&log::Record::message,
                                           "ASR worker stderr: " + kept + "\u2026 (line cut at 4096 bytes)"),
                                     Field(&log::Record::message, "ASR worker stderr: next")));
}

// Nothing more is logged after such a line, but the pipe stays open: a worker writing more error output
// into a closed one would fail, and a Python worker exits.
TEST_F(WorkerClientTest, ErrorOutputThatIsNoUtf8EndsForwardingOnly) {
  log::Capture capture;
  auto client = launch({"script", "err:before\n\xFF\nafter\n", "read", "err:more\n", "out:{\"ok\":true}\n",
                        "read", "err:again\n", "out:{\"ok\":2}\n"});
  ASSERT_TRUE(client);
  ASSERT_TRUE(fake::eventually([&] { return !capture.records_for("asr_worker_client").empty(); }));
  fake::run(runtime, fake::sleep_for(200ms));
  EXPECT_EQ(message_of(exchange(*client, "{}\n")), "reply {\"ok\":true}");
  EXPECT_EQ(message_of(exchange(*client, "{}\n")), "reply {\"ok\":2}");
  EXPECT_THAT(capture.records_for("asr_worker_client"),
              ElementsAre(Field(&log::Record::message, "ASR worker stderr: before")));
}

TEST_F(WorkerClientTest, CallerThatGaveUpNeverLendsItsReplyToTheNext) {
  const std::string record = dir.file("requests");
  auto client = launch({"--record", record, "echo"});
  ASSERT_TRUE(client);
  const std::string first = "{\"text\":\"sleep:0.4:first\"}\n";
  EXPECT_FALSE(exchange_within(*client, first, 100ms));
  // Still reading past the first reply when its own deadline passes: its request never goes out.
  EXPECT_FALSE(exchange_within(*client, "{\"text\":\"second\"}\n", 100ms));
  const std::string third = "{\"text\":\"third\"}\n";
  EXPECT_EQ(message_of(exchange(*client, third)), R"(reply {"ok": true, "translation": "third"})");
  EXPECT_EQ(message_of(exchange(*client, "{\"text\":\"fourth\"}\n")),
            R"(reply {"ok": true, "translation": "fourth"})");
  EXPECT_EQ(fake::read_file(record), first + third + "{\"text\":\"fourth\"}\n");
}

TEST_F(WorkerClientTest, LineCutOffMidWriteIsCompletedBeforeTheNextRequest) {
  const std::string record = dir.file("requests");
  // The worker reads nothing for a while, so the pipe fills long before the line is written.
  auto client = launch({"--record", record, "--start-delay", "0.5", "echo"});
  ASSERT_TRUE(client);
  const std::string big = "{\"text\":\"" + std::string(2 << 20, 'x') + "\"}\n";
  EXPECT_FALSE(exchange_within(*client, big, 100ms));
  const std::string next = "{\"text\":\"next\"}\n";
  // Bounded: were the line left unfinished, worker and client would wait for each other.
  auto reply = exchange_within(*client, next, 10s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(message_of(*reply), R"(reply {"ok": true, "translation": "next"})");
  EXPECT_TRUE(fake::read_file(record) == big + next);
}

TEST_F(WorkerClientTest, CallerThatGaveUpWaitingForTheLockLeavesNoTrace) {
  const std::string record = dir.file("requests");
  auto client = launch({"--record", record, "echo"});
  ASSERT_TRUE(client);
  const std::string slow = "{\"text\":\"sleep:0.5:slow\"}\n";
  auto holder = rt::spawn(runtime.executor(), client->exchange(slow, &as_is));
  // Once the worker has the slow request, its exchange holds the lock until the reply.
  ASSERT_TRUE(fake::eventually([&] { return fake::read_file(record) == slow; }));
  EXPECT_FALSE(exchange_within(*client, "{\"text\":\"impatient\"}\n", 100ms));
  EXPECT_EQ(message_of(holder.wait()), R"(reply {"ok": true, "translation": "sleep:0.5:slow"})");
  const std::string last = "{\"text\":\"last\"}\n";
  EXPECT_EQ(message_of(exchange(*client, last)), R"(reply {"ok": true, "translation": "last"})");
  EXPECT_EQ(fake::read_file(record), slow + last);
}

TEST_F(WorkerClientTest, WorkerThatNeverAnswers) {
  const std::string pidfile = dir.file("pid");
  auto client = launch({"--pidfile", pidfile, "script"});
  ASSERT_TRUE(client);
  // Each caller is held for its own deadline only, and the client can still be dropped with replies due.
  EXPECT_FALSE(exchange_within(*client, "{}\n", 100ms));
  EXPECT_FALSE(exchange_within(*client, "{}\n", 100ms));
  const pid_t pid = fake::read_pid(pidfile);
  ASSERT_GT(pid, 0);
  client.reset();
  EXPECT_TRUE(fake::process_gone(pid));
}

TEST_F(WorkerClientTest, ConcurrentCallersTakeTurns) {
  auto client = launch({"echo"});
  ASSERT_TRUE(client);
  std::vector<rt::JoinHandle<Result<std::string>>> calls;
  for (int i = 0; i < 8; ++i) {
    const std::string line = "{\"text\":\"call " + std::to_string(i) + "\"}\n";
    calls.push_back(rt::spawn(runtime.executor(), client->exchange(line, &as_is)));
  }
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(message_of(calls[i].wait()),
              "reply {\"ok\": true, \"translation\": \"call " + std::to_string(i) + "\"}");
  }
}

}  // namespace
}  // namespace zt::worker
