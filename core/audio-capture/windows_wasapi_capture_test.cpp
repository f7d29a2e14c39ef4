/*
 * Tests PendingBytes block cutting and WindowsWasapiCapture. The capture is driven by
 * ScriptedSource, a fake that plays a Script turn by turn, each turn a packet of numbered samples
 * followed by a wait result. Fixture builds the capture over an opener that records the capture
 * thread's name and the pid, hands its sender to start, and reads blocks from the receiver.
 * Observed, shared under a mutex with the capture thread, shows whether the source was stopped and
 * destroyed. Samples count up from 0 across packets, so a test can check that blocks are
 * contiguous and in order.
 */
#include "core/audio-capture/windows_wasapi_capture.hpp"

#include <pthread.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "core/audio-capture/pending_bytes.hpp"
#include "core/support/log.hpp"

namespace zt {
namespace {

using namespace std::chrono_literals;
using Wait = LoopbackSource::Wait;

// Each silent turn then sleeps 20 ms rather than the 1 s default.
constexpr auto kTestWaitLimit = 20ms;

TEST(PendingBytes, CutsWholeBlocksAndKeepsTheRest) {
  struct Case {
    std::vector<std::size_t> packet_frames;
    std::size_t blocks;
    std::size_t left;
  };
  // A frame is two floats, 8 bytes, so a block is 1024 frames. For example, 1500 frames give one
  // block and 476 frames (3808 bytes) left over, and 3000 frames give two blocks and 7616 bytes.
  for (const Case& c : std::vector<Case>{{{1500}, 1, 3808},
                                         {{1023}, 0, 8184},
                                         {{1024}, 1, 0},
                                         {{1500, 548}, 2, 0},
                                         {{3000}, 2, 7616},
                                         {{1, 1, 1022}, 1, 0}}) {
    PendingBytes pending;
    std::vector<float> block;
    std::size_t blocks = 0;
    float next = 0;
    for (std::size_t frames : c.packet_frames) {
      std::vector<float> packet(frames * 2);
      for (float& v : packet) v = next++;
      pending.append(std::as_bytes(std::span(packet)));
      while (pending.pop_block(kBlockBytes, block)) {
        ASSERT_EQ(block.size(), 2048u);
        // Block n must hold samples n*2048 through n*2048+2047, which shows that no bytes were
        // lost or reordered at packet seams.
        EXPECT_EQ(block.front(), static_cast<float>(blocks * 2048));
        EXPECT_EQ(block.back(), static_cast<float>(blocks * 2048 + 2047));
        ++blocks;
      }
    }
    EXPECT_EQ(blocks, c.blocks) << c.packet_frames.size() << " packets, first " << c.packet_frames[0];
    EXPECT_EQ(pending.size(), c.left) << c.packet_frames.size() << " packets, first " << c.packet_frames[0];
  }
}

// One turn of the capture loop as the fake source plays it: a packet (0 frames: none), then the wait's
// result.
struct Turn {
  // A turn with 0 frames yields an empty packet, which the capture loop neither appends nor
  // releases.
  std::size_t frames = 0;
  Wait wait = Wait::event;
};

struct Script {
  std::vector<Turn> turns = {};
  // What every turn after the script does; by default the source falls silent.
  Turn after = {0, Wait::timeout};
  std::optional<Error> open_error = std::nullopt;
  // The index is compared with turn_, which only wait_event advances, so index 1 strikes the
  // second turn's packet.
  std::optional<std::size_t> packet_fails_at = std::nullopt;   // turn index
  std::optional<std::size_t> packet_throws_at = std::nullopt;  // turn index
  std::optional<std::size_t> release_fails_at = std::nullopt;  // turn index
  bool stop_fails = false;
};

// What the test sees of the fake, shared with the capture thread.
struct Observed {
  // Guards every field below; the capture thread writes them from the opener, stop and the
  // destructor, and the test reads them.
  std::mutex mutex;
  std::string thread_name;
  std::optional<std::uint32_t> pid;
  bool stopped = false;
  bool destroyed = false;
};

// Whether the capture thread released its source within 5 s.
bool source_released(Observed& observed) {
  // Polls every 5 ms because the source is destroyed on the capture thread at a moment the test
  // cannot await directly.
  const auto deadline = MonoClock::now() + 5s;
  for (;;) {
    {
      std::lock_guard lock(observed.mutex);
      if (observed.destroyed) return true;
    }
    if (MonoClock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

class ScriptedSource final : public LoopbackSource {
 public:
  ScriptedSource(Script script, std::shared_ptr<Observed> observed)
      : script_(std::move(script)), observed_(std::move(observed)) {}
  ~ScriptedSource() override {
    std::lock_guard lock(observed_->mutex);
    observed_->destroyed = true;
  }

  Result<std::span<const std::byte>> next_packet() override {
    // A disengaged optional never equals turn_, so an unset fault never fires.
    if (script_.packet_fails_at == turn_) return Error::wrap("device lost", Error("no such device"));
    if (script_.packet_throws_at == turn_) throw std::runtime_error("escaped");
    // packet_ is reused for each call; the returned span stays valid until the next call.
    packet_.resize(current().frames * 2);
    for (float& v : packet_) v = next_sample_++;
    return std::as_bytes(std::span<const float>(packet_));
  }

  Status release_packet() override {
    if (script_.release_fails_at == turn_) return Error("release failed");
    return {};
  }

  Wait wait_event(std::chrono::milliseconds limit) override {
    Wait w = current().wait;
    // The turn advances only here, so a turn's packet, release and wait all see the same index.
    ++turn_;
    // A timeout turn takes real time, as a real wait that nothing answered would.
    if (w == Wait::timeout) std::this_thread::sleep_for(limit);
    return w;
  }

  Status stop() override {
    std::lock_guard lock(observed_->mutex);
    observed_->stopped = true;
    if (script_.stop_fails) return Error::wrap("failed to stop the capture stream", Error("connection lost"));
    return {};
  }

 private:
  // Once the script is used up, the after turn repeats forever.
  const Turn& current() const { return turn_ < script_.turns.size() ? script_.turns[turn_] : script_.after; }

  Script script_;
  std::shared_ptr<Observed> observed_;
  std::size_t turn_ = 0;
  float next_sample_ = 0;
  std::vector<float> packet_;
};

struct Fixture {
  // The opener runs on the capture thread, so the thread name it reads is the one that thread gave
  // itself.
  explicit Fixture(Script script)
      : observed(std::make_shared<Observed>()),
        capture(
            [script = std::move(script), observed = observed](
                std::optional<std::uint32_t> pid) -> Result<std::unique_ptr<LoopbackSource>> {
              {
                std::lock_guard lock(observed->mutex);
                // 16 bytes is the Linux thread-name limit, terminator included.
                char name[16] = {};
                pthread_getname_np(pthread_self(), name, sizeof name);
                observed->thread_name = name;
                observed->pid = pid;
              }
              if (script.open_error) return *script.open_error;
              return std::unique_ptr<LoopbackSource>(std::make_unique<ScriptedSource>(script, observed));
            },
            kTestWaitLimit) {
    // Kept in optionals so that start can move the sender out and a test can drop the receiver.
    auto [tx, rx] = audio_channel();
    receiver.emplace(std::move(rx));
    sender.emplace(std::move(tx));
  }

  Status start(std::optional<std::uint32_t> pid = std::nullopt) {
    AudioSender tx = std::move(*sender);
    sender.reset();
    return capture.start(pid, std::move(tx));
  }

  // Every block until the channel closes (or 5 s pass).
  std::vector<AudioChunk> drain() {
    std::vector<AudioChunk> blocks;
    const auto deadline = MonoClock::now() + 5s;
    while (MonoClock::now() < deadline) {
      // Timeout results just loop; only Disconnected ends the drain before the deadline.
      auto r = receiver->recv_timeout(100ms);
      if (auto* c = std::get_if<AudioChunk>(&r)) blocks.push_back(std::move(*c));
      if (std::holds_alternative<AudioReceiver::Disconnected>(r)) {
        closed = true;
        break;
      }
    }
    return blocks;
  }

  bool source_stopped() {
    std::lock_guard lock(observed->mutex);
    return observed->stopped;
  }

  std::vector<log::Record> errors() const { return logs.records_for("audio_capture_windows"); }

  // Declared before capture, so it is built before any capture thread starts and destroyed after
  // capture.
  log::Capture logs;
  std::shared_ptr<Observed> observed;
  WindowsWasapiCapture capture;
  std::optional<AudioSender> sender;
  std::optional<AudioReceiver> receiver;
  bool closed = false;
};

TEST(WindowsWasapiCapture, DeliversFixedBlocksOnANamedThreadUntilStopped) {
  // 1500 frames give one block and 476 left; 548 more make 1024 and a second block; the last 100
  // stay pending.
  Fixture f(Script{{{1500}, {548}, {100}}});
  EXPECT_EQ(f.capture.name(), "WindowsWasapiCapture");
  ASSERT_TRUE(f.start(4242));

  std::vector<AudioChunk> blocks;
  for (int i = 0; i < 2; ++i) {
    auto r = f.receiver->recv_timeout(5s);
    ASSERT_TRUE(std::holds_alternative<AudioChunk>(r));
    blocks.push_back(std::get<AudioChunk>(std::move(r)));
  }
  ASSERT_TRUE(f.capture.stop());
  // stop discards the pending frames, and the thread closes the channel by dropping its sender.
  EXPECT_TRUE(f.drain().empty()) << "the 100 frames left over are discarded";
  EXPECT_TRUE(f.closed);

  float expected = 0;
  for (const AudioChunk& b : blocks) {
    EXPECT_EQ(b.sample_rate, 48000u);
    EXPECT_EQ(b.channels, 2u);
    ASSERT_EQ(b.samples.size(), 2048u);
    // expected runs on across both blocks, from 0 to 4095.
    for (float v : b.samples) ASSERT_EQ(v, expected++);
  }
  EXPECT_LE(blocks[0].captured_at, blocks[1].captured_at);
  EXPECT_EQ(f.observed->thread_name, "wasapi-capture");
  EXPECT_EQ(f.observed->pid, 4242u);
  EXPECT_TRUE(f.source_stopped());
  EXPECT_TRUE(f.errors().empty());
}

TEST(WindowsWasapiCapture, ASilentSourceKeepsTheCaptureRunning) {
  // The silent turns between the packets do not end the run; each packet still becomes a block.
  Fixture f(Script{{{1024, Wait::timeout}, {0, Wait::timeout}, {0, Wait::timeout}, {1024, Wait::timeout}}});
  ASSERT_TRUE(f.start());
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(std::holds_alternative<AudioChunk>(f.receiver->recv_timeout(5s)));
  }
  // The script has ended in silence; the capture waits on.
  EXPECT_TRUE(std::holds_alternative<AudioReceiver::Timeout>(f.receiver->recv_timeout(10 * kTestWaitLimit)));
  ASSERT_TRUE(f.capture.stop());
  f.drain();
  EXPECT_TRUE(f.closed);
  EXPECT_TRUE(f.errors().empty());
}

TEST(WindowsWasapiCapture, EndsOfTheThreadOnItsOwn) {
  struct Case {
    const char* what;
    Script script;
    std::size_t blocks;
    std::optional<std::string> error_line;
    bool source_stopped;
    std::optional<std::string> stop_error;
  };
  std::vector<Case> cases;
  // No source exists, so nothing is stopped; the error is logged and also returned by stop.
  cases.push_back(
      {"source cannot be opened",
       Script{.open_error =
                  Error::wrap("failed to connect to the sound server", Error("Connection refused"))},
       0, "WASAPI capture stopped with error: failed to connect to the sound server: Connection refused",
       false, "failed to connect to the sound server: Connection refused"});
  // The first turn's 1024 frames make one block; the read error returns without stopping the
  // source.
  cases.push_back({"packet cannot be read", Script{.turns = {{1024}, {1024}}, .packet_fails_at = 1}, 1,
                   "WASAPI capture stopped with error: device lost: no such device", false,
                   "device lost: no such device"});
  // A failed wait breaks the loop cleanly: the source is stopped and no error is reported.
  cases.push_back({"event wait fails", Script{.turns = {{1024}, {0, Wait::failed}}}, 1, std::nullopt, true,
                   std::nullopt});
  // The stop error is both logged and returned from stop.
  cases.push_back({"stream cannot be stopped", Script{.turns = {{1024, Wait::failed}}, .stop_fails = true}, 1,
                   "WASAPI capture stopped with error: failed to stop the capture stream: connection lost",
                   true, "failed to stop the capture stream: connection lost"});
  // A failed release is abnormal with no error, so nothing is logged and stop reports the thread
  // as panicked.
  cases.push_back({"packet cannot be released", Script{.turns = {{1024}, {1024}}, .release_fails_at = 1}, 1,
                   std::nullopt, false, "WASAPI capture thread panicked"});
  // The exception is caught in the thread body and turned into the same abnormal end.
  cases.push_back({"a failure escapes the thread body",
                   Script{.turns = {{1024}, {1024}}, .packet_throws_at = 1}, 1, std::nullopt, false,
                   "WASAPI capture thread panicked"});

  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(c.script);
    ASSERT_TRUE(f.start());
    EXPECT_EQ(f.drain().size(), c.blocks);
    // The thread drops its sender on every path, so the channel closes even after an abnormal end.
    ASSERT_TRUE(f.closed) << "the channel closes on every end";

    Status stopped = f.capture.stop();
    if (c.stop_error) {
      ASSERT_FALSE(stopped);
      EXPECT_EQ(stopped.error().full_text(), *c.stop_error);
    } else {
      EXPECT_TRUE(stopped);
    }
    auto lines = f.errors();
    if (c.error_line) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].level, log::Level::error);
      EXPECT_EQ(lines[0].message, *c.error_line);
    } else {
      EXPECT_TRUE(lines.empty());
    }
    EXPECT_EQ(f.source_stopped(), c.source_stopped);
    // The first stop took the held thread, so the second finds none and succeeds.
    EXPECT_TRUE(f.capture.stop()) << "a second stop does nothing";
  }
}

TEST(WindowsWasapiCapture, ADroppedReceiverEndsTheThreadAtItsNextBlock) {
  // Every turn sends a block and answers with an event, so the loop never sits in a timeout; it
  // notices the dropped receiver only at a failed send.
  Fixture f(Script{.after = {1024, Wait::event}});
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(std::holds_alternative<AudioChunk>(f.receiver->recv_timeout(5s)));
  f.receiver.reset();
  // The source is destroyed after its stop on the capture thread, so its destruction shows the
  // thread has ended.
  ASSERT_TRUE(source_released(*f.observed)) << "the thread did not notice the receiver was gone";
  EXPECT_TRUE(f.source_stopped());
  EXPECT_TRUE(f.capture.stop());
  EXPECT_TRUE(f.errors().empty());
}

// A capture left without stop (its run unwound) while the source plays nothing has no send to fail: its
// next unanswered wait ends it.
TEST(WindowsWasapiCapture, ADroppedReceiverEndsASilentCaptureAtItsNextWait) {
  // Held outside the fixture's scope so the fake can be inspected after the capture object is
  // gone.
  auto observed = std::make_shared<Observed>();
  {
    // After one block the after turn times out forever; with the receiver gone, the timeout branch
    // ends the loop.
    Fixture f(Script{{{1024}}});
    ASSERT_TRUE(f.start());
    ASSERT_TRUE(std::holds_alternative<AudioChunk>(f.receiver->recv_timeout(5s)));
    observed = f.observed;
    f.receiver.reset();
  }  // the capture object is dropped without stop
  // The destructor detached the thread, which must still stop and destroy its source by itself.
  ASSERT_TRUE(source_released(*observed)) << "the thread outlived its capture object";
  std::lock_guard lock(observed->mutex);
  EXPECT_TRUE(observed->stopped);
}

TEST(WindowsWasapiCapture, StopWithoutAThreadSucceeds) {
  Fixture f(Script{});
  // Neither call has a thread to join.
  EXPECT_TRUE(f.capture.stop());
  EXPECT_TRUE(f.capture.stop());
}

}  // namespace
}  // namespace zt
