/*
 * Checks that parse_semver splits a full version into its fields and round-trips through text(),
 * that malformed inputs fail with a message naming the input, and that comparison follows
 * precedence with build metadata ignored.
 */
#include "app/config/semver.hpp"

#include <gtest/gtest.h>

namespace zt {
namespace {

TEST(SemVer, ParsesVersionsAndRejectsOthers) {
  const auto v = parse_semver("1.22.333-rc.1+build.5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 22u);
  EXPECT_EQ(v->patch, 333u);
  EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->build, "build.5");
  EXPECT_EQ(v->text(), "1.22.333-rc.1+build.5");
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+",
                          "1.a.3", " 1.2.3", "1.2.3-a..b", "99999999999999999999.0.0"}) {
    const auto r = parse_semver(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), std::string("invalid version `") + bad + "`");
  }
}

TEST(SemVer, OrdersByPrecedence) {
  // Each is lower than the next.
  const char* ordered[] = {"0.0.9",        "0.1.0-alpha",   "0.1.0-alpha.1", "0.1.0-alpha.beta",
                           "0.1.0-beta.2", "0.1.0-beta.11", "0.1.0-rc.1",    "0.1.0",
                           "0.1.1",        "0.2.0",         "0.10.0",        "1.0.0"};
  // Only neighbours are compared; "beta.2" before "beta.11" checks that numeric identifiers order
  // by value, not as text.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_LT(*parse_semver(ordered[i]), *parse_semver(ordered[i + 1]))
        << ordered[i] << " < " << ordered[i + 1];
  }
  EXPECT_EQ(*parse_semver("0.1.0+a"), *parse_semver("0.1.0+b"));
}

}  // namespace
}  // namespace zt
