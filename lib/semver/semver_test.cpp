/*
 * Checks version precedence through pairs of texts, and that malformed texts are refused. Both
 * tests go through Parse, so a precedence row also shows that its two texts are accepted.
 */
#include "lib/semver/semver.h"

#include <gtest/gtest.h>

namespace zevo::semver {
namespace {

TEST(SemverTest, Precedence) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"1.2.0", "1.2.1", -1},
      {"1.2.0", "1.2.0", 0},
      {"1.10.0", "1.9.0", 1},
      {"1.2.0-rc1", "1.2.0", -1},
      {"1.3.0-beta", "1.2.0", 1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0+build.1", "1.0.0+build.2", 0},
      {"1.0.0-rc.1+x", "1.0.0-rc.1", 0},
      {"18446744073709551615.0.0", "1.0.0", 1},
  };
  for (const Case& c : cases) {
    auto a = Parse(c.a);
    auto b = Parse(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(Compare(*a, *b), c.want) << c.a << " vs " << c.b;
    // Swapping the sides must flip the sign. The exact match works because Compare returns just
    // -1, 0 or 1.
    EXPECT_EQ(Compare(*b, *a), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(SemverTest, RefusesWhatIsNotAVersion) {
  // The last text has three well-formed parts but its first number exceeds 64 bits; "1.2.3-" and
  // "1.2.3+" fail on an empty identifier.
  for (const char* text : {"", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.2.x", "1.2.3-", "1.2.3+",
                           "1.2.3-01", "1.2.3-a..b", "<html>", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(Parse(text)) << text;
  }
}

}  // namespace
}  // namespace zevo::semver
