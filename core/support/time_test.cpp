/*
 * Checks that whole_millis truncates and clamps negative durations to 0, and that the wall clock
 * reads past a fixed point.
 */
#include "core/support/time.hpp"

#include <gtest/gtest.h>

namespace zt {
namespace {

TEST(Time, WholeMillisRoundsDownAndClampsNegative) {
  using namespace std::chrono;
  EXPECT_EQ(whole_millis(nanoseconds(1'999'999)), 1u);
  EXPECT_EQ(whole_millis(seconds(3) + nanoseconds(5'000'000)), 3005u);
  EXPECT_EQ(whole_millis(nanoseconds(-1)), 0u);
  EXPECT_EQ(whole_millis(-hours(24 * 365)), 0u);
}

TEST(Time, UnixMillisIsAfter2020) { EXPECT_GT(unix_millis_now(), 1'577'836'800'000u); }

}  // namespace
}  // namespace zt
