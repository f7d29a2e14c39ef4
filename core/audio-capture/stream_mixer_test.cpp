/*
 * Tests StreamMixer by pushing float frames as bytes and reading the mix back as floats. They
 * cover bit-exact pass-through of one stream and waiting partial frames, summing of two streams
 * once both have delivered, the lag limit for a stalled stream, and draining then forgetting ended
 * streams.
 */
#include "core/audio-capture/stream_mixer.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

namespace zt {
namespace {

std::span<const std::byte> bytes_of(const std::vector<float>& v) { return std::as_bytes(std::span(v)); }

std::vector<float> pull(StreamMixer& m) {
  std::vector<std::byte> out;
  m.pull(out);
  std::vector<float> f(out.size() / sizeof(float));
  if (!out.empty()) std::memcpy(f.data(), out.data(), out.size());
  return f;
}

TEST(StreamMixer, OneStreamPassesThroughBitForBit) {
  StreamMixer m(4800);
  auto a = m.add_input();
  // Negative zero, a denormal and NaN would not survive unchanged if a lone stream were added to
  // zeros rather than copied.
  const std::vector<float> in = {-0.0f, 1e-40f, std::numeric_limits<float>::quiet_NaN(), 0.25f, -1.5f, 3.0f};
  std::vector<std::byte> out;
  // Split inside a frame: the partial frame waits for its rest.
  m.push(a, bytes_of(in).first(10));
  m.pull(out);
  // Ten bytes hold one whole 8-byte frame; the two spare bytes wait.
  EXPECT_EQ(out.size(), 8u);
  m.push(a, bytes_of(in).subspan(10));
  m.pull(out);
  ASSERT_EQ(out.size(), in.size() * sizeof(float));
  EXPECT_EQ(std::memcmp(out.data(), in.data(), out.size()), 0);
}

TEST(StreamMixer, SumsStreamsFrameByFrameOnceEachHasDelivered) {
  StreamMixer m(4800);
  auto a = m.add_input();
  auto b = m.add_input();
  m.push(a, bytes_of({0.5f, 0.5f, 0.25f, 0.25f}));
  EXPECT_TRUE(pull(m).empty()) << "b has not delivered yet";
  m.push(b, bytes_of({0.125f, -0.125f}));
  EXPECT_EQ(pull(m), (std::vector<float>{0.625f, 0.375f}));
  m.push(b, bytes_of({1.0f, 1.0f}));
  EXPECT_EQ(pull(m), (std::vector<float>{1.25f, 1.25f}));
}

TEST(StreamMixer, AStalledStreamHoldsTheOthersBackOnlyUpToTheLag) {
  // Lag 2 with a second input that never delivers. Two frames of a give 2 − 2 = 0 out; five frames
  // give 5 − 2 = 3 out, leaving two.
  StreamMixer m(2);
  auto a = m.add_input();
  m.add_input();  // never delivers
  m.push(a, bytes_of({1, 1, 2, 2}));
  EXPECT_TRUE(pull(m).empty());
  m.push(a, bytes_of({3, 3, 4, 4, 5, 5}));
  EXPECT_EQ(pull(m), (std::vector<float>{1, 1, 2, 2, 3, 3}))
      << "everything beyond two frames of lag goes out";
}

TEST(StreamMixer, AnEndedStreamDrainsAndStopsGating) {
  StreamMixer m(4800);
  auto a = m.add_input();
  auto b = m.add_input();
  m.push(a, bytes_of({1, 1, 1, 1}));
  m.push(b, bytes_of({2, 2}));
  m.end_input(b);
  // b has ended, so it no longer holds a back: both of a's frames go out, with b's only frame
  // summed into the first.
  EXPECT_EQ(pull(m), (std::vector<float>{3, 3, 1, 1}));
  // b is ended and drained, so it was dropped.
  EXPECT_EQ(m.inputs(), 1u);
  m.push(b, bytes_of({9, 9}));  // ignored: b has left
  m.push(a, bytes_of({4, 4}));
  EXPECT_EQ(pull(m), (std::vector<float>{4, 4}));

  m.end_input(a);
  // a ended with nothing left, so pull yields nothing and drops it.
  EXPECT_TRUE(pull(m).empty());
  EXPECT_EQ(m.inputs(), 0u);
}

}  // namespace
}  // namespace zt
