/*
 * Checks the error chain, the result helpers and the Go-style formatters. The chain tests build an
 * inner error, wrap it and query the outer one, so each answer has to be found by walking the
 * causes. The formatter tests compare whole strings.
 */
#include "lib/base/error.h"

#include <gtest/gtest.h>

namespace zevo {
namespace {

TEST(ErrorTest, WrapChainsContextAndKeepsInnermostAndStatus) {
  Error inner = Error::Api(404, "NotFound", "pods \"x\" not found");
  Error outer = inner.Wrap("unable to get pod").Wrap("push failed");
  EXPECT_EQ(outer.What(), "push failed: unable to get pod: pods \"x\" not found");
  EXPECT_EQ(outer.Innermost().Message(), "pods \"x\" not found");
  EXPECT_EQ(outer.Status(), 404);
  EXPECT_TRUE(outer.IsNotFound());
  // The conflict check needs both status 409 and its reason, and this chain has neither.
  EXPECT_FALSE(outer.IsConflict());
  EXPECT_EQ(fmt::format("{}", outer), outer.What());
}

// Both kinds sit on the inner level only; the wrapping level has none of its own.
TEST(ErrorTest, KindsAreAskedThroughTheWholeChainAndNeverFromText) {
  Error timed(ErrorKind::kTransport, "GET \"x\": timed out");
  timed.Mark(ErrorKind::kTimedOut);
  Error outer = timed.Wrap("unable to list pods");
  EXPECT_TRUE(outer.Is(ErrorKind::kTransport));
  EXPECT_TRUE(outer.Is(ErrorKind::kTimedOut));
  EXPECT_FALSE(outer.Is(ErrorKind::kCancelled));
  // The same text without the kind is not of the kind.
  EXPECT_FALSE(Error(outer.What()).Is(ErrorKind::kTimedOut));
  // A cluster's 404 is asked as IsNotFound(); kNotFound is set only by the finder.
  EXPECT_FALSE(Error::Api(404, "NotFound", "gone").Is(ErrorKind::kNotFound));
}

TEST(ErrorTest, DetailsKeepTheirTypeAndTheOuterLevelWins) {
  Error inner(ErrorKind::kExitCode, "command terminated with exit code 3");
  inner.SetDetail(std::string(kExitCodeDetail), 3).SetDetail("pod", "web");
  Error outer = inner.Wrap("exec");
  // Wrap copied the inner error, so this sets "pod" on the outer level and the inner one still
  // answers "web".
  outer.SetDetail("pod", "api");
  EXPECT_EQ(outer.NumberDetail(kExitCodeDetail), 3);
  // The key exists but holds a number, so the text query gives null.
  EXPECT_EQ(outer.TextDetail(kExitCodeDetail), nullptr);
  ASSERT_NE(outer.TextDetail("pod"), nullptr);
  EXPECT_EQ(*outer.TextDetail("pod"), "api");
  EXPECT_EQ(*inner.TextDetail("pod"), "web");
  EXPECT_EQ(outer.NumberDetail("missing"), std::nullopt);
}

TEST(ErrorTest, ResultHelpers) {
  auto f = [](bool ok) -> Result<int> {
    // The braces inside the argument must come out unchanged, because only the format string is
    // parsed.
    if (!ok) return Failf("bad value {}", "%s{}");
    return 3;
  };
  EXPECT_EQ(*f(true), 3);
  EXPECT_EQ(f(false).error().What(), "bad value %s{}");
}

TEST(GoFmtTest, Verbs) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {gofmt::Quote("a\"b\\c\n\t"), R"("a\"b\\c\n\t")"},
      {gofmt::Quote("h\xc3\xa9llo"), "\"h\xc3\xa9llo\""},
      {gofmt::Quote("\x01\xff"), R"("\x01\xff")"},
      {gofmt::List({}), "[]"},
      {gofmt::List({"a", "b c"}), "[a b c]"},
      {gofmt::Record({{"Name", "x"}, {"Port", "8080"}}), "{Name:x Port:8080}"},
      {gofmt::Map({{"b", "2"}, {"a", "1"}}), "map[a:1 b:2]"},
  };
  // Raw strings in the table hold the backslashes literally, so the expected text is the escaped
  // form.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(GoFmtTest, Duration) {
  using std::chrono::milliseconds;
  // Four whole minutes still print their zero seconds.
  EXPECT_EQ(gofmt::Duration(milliseconds(240000)), "4m0s");
  EXPECT_EQ(gofmt::Duration(milliseconds(300000)), "5m0s");
  EXPECT_EQ(gofmt::Duration(milliseconds(1500)), "1.5s");
  EXPECT_EQ(gofmt::Duration(milliseconds(250)), "250ms");
  EXPECT_EQ(gofmt::Duration(milliseconds(3723000)), "1h2m3s");
  EXPECT_EQ(gofmt::Duration(milliseconds(0)), "0s");
}

}  // namespace
}  // namespace zevo
