/*
 * Tests that context() chains errors outermost first, that OS error text carries the system
 * message and the errno number, and that Result and Status each hold either a value or an error.
 */
#include "core/support/error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

#include "core/support/result.hpp"

namespace zt {
namespace {

TEST(Error, FullTextJoinsMessageAndCausesWithColons) {
  // Two layers: the first wrap gives one cause, and the second moves the inner message to the
  // front of the cause list.
  Error inner = Error("connection refused").context("failed to read");
  Error outer = std::move(inner).context("failed to spawn ASR python worker");
  EXPECT_EQ(outer.message(), "failed to spawn ASR python worker");
  EXPECT_EQ(outer.causes(), (std::vector<std::string>{"failed to read", "connection refused"}));
  EXPECT_EQ(outer.full_text(), "failed to spawn ASR python worker: failed to read: connection refused");
  EXPECT_EQ(Error("alone").full_text(), "alone");
}

TEST(Error, OsErrorText) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(Error::os(EPIPE).message(), "Broken pipe (os error 32)");
}

TEST(Result, HoldsValueOrError) {
  Result<int> good = 7;
  Result<int> bad = Error("nope");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "nope");
  Status done;
  Status failed = Error("x");
  EXPECT_TRUE(done.ok());
  EXPECT_FALSE(failed.ok());
}

}  // namespace
}  // namespace zt
