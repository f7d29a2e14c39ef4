// What this checks is the assertions: they stay on whatever the build type.
#undef NDEBUG

#include "core/support/result.hpp"

#include <string>

#include <gtest/gtest.h>

namespace zt {
namespace {

// A type of this file's own, so that no other translation unit holds the same Result without assertions.
struct Word {
  std::string text;
};

TEST(ResultDeathTest, ReadingTheStateItDoesNotHoldAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Result<Word> value(Word{"hello"});
  Result<Word> error(Error("no word"));
  Status failed(Error("failed"));
  Status ok;

  EXPECT_EQ(value.value().text, "hello");
  EXPECT_EQ(value->text, "hello");
  EXPECT_EQ(error.error().message(), "no word");
  EXPECT_EQ(failed.error().message(), "failed");

  EXPECT_DEATH((void)error.value(), "holds an error");
  EXPECT_DEATH((void)*error, "holds an error");
  EXPECT_DEATH((void)error->text, "holds an error");
  EXPECT_DEATH((void)std::move(error).value(), "holds an error");
  EXPECT_DEATH((void)value.error(), "holds a value");
  EXPECT_DEATH((void)std::move(value).error(), "holds a value");
  EXPECT_DEATH((void)ok.error(), "holds no error");
  EXPECT_DEATH((void)std::move(ok).error(), "holds no error");
}

}  // namespace
}  // namespace zt
