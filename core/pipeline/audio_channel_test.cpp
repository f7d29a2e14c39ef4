/*
 * Tests for the audio channel: timing out while a sender lives, disconnecting only after every
 * block and sender are gone, keeping order across threads, and send failing once the receiver is
 * released.
 */
#include "core/pipeline/audio_channel.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace zt {
namespace {

using namespace std::chrono_literals;

AudioChunk chunk(float v) { return AudioChunk{{v, v}, MonoClock::now(), 48000, 2}; }

TEST(AudioChannel, TimesOutWhileASenderLives) {
  auto [tx, rx] = audio_channel();
  EXPECT_TRUE(std::holds_alternative<AudioReceiver::Timeout>(rx.recv_timeout(10ms)));
}

TEST(AudioChannel, DisconnectsOnlyAfterEveryBlockAndEverySender) {
  auto [tx, rx] = audio_channel();
  {
    // The copy and the sender moved out of `tx` are both destroyed at the end of this block, which
    // leaves no sender.
    AudioSender copy = tx;
    ASSERT_TRUE(copy.send(chunk(0.1f)));
    AudioSender gone = std::move(tx);
  }
  auto first = rx.recv_timeout(10ms);
  ASSERT_TRUE(std::holds_alternative<AudioChunk>(first));
  EXPECT_EQ(std::get<AudioChunk>(first).samples[0], 0.1f);
  EXPECT_TRUE(std::holds_alternative<AudioReceiver::Disconnected>(rx.recv_timeout(10ms)));
}

TEST(AudioChannel, WakesAWaitingReceiverAcrossThreads) {
  auto [tx, rx] = audio_channel();
  // The producer owns the only sender, so Disconnected comes only after all 1000 blocks, which
  // must arrive in order.
  std::thread producer([tx = std::move(tx)] {
    for (int i = 0; i < 1000; ++i) tx.send(chunk(static_cast<float>(i)));
  });
  int received = 0;
  for (;;) {
    auto r = rx.recv_timeout(5s);
    if (auto* c = std::get_if<AudioChunk>(&r)) {
      EXPECT_EQ(c->samples[0], static_cast<float>(received));
      ++received;
      continue;
    }
    EXPECT_TRUE(std::holds_alternative<AudioReceiver::Disconnected>(r));
    break;
  }
  producer.join();
  EXPECT_EQ(received, 1000);
}

TEST(AudioChannel, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = audio_channel();
  EXPECT_FALSE(tx.receiver_gone());
  { AudioReceiver dropped = std::move(rx); }
  EXPECT_TRUE(tx.receiver_gone());
  EXPECT_FALSE(tx.send(chunk(0.5f)));
}

}  // namespace
}  // namespace zt
