/*
 * Checks URL parsing, writing, resolving, query encoding and host splitting through the public
 * functions, comparing exact strings. The error cases compare whole messages where the wording
 * matters to the check, so a changed message breaks them. The table cases print their input on
 * failure to show which row went wrong.
 */
#include "lib/neturl/neturl.h"

#include <gtest/gtest.h>

namespace zevo::neturl {
namespace {

TEST(ParseTest, PartsAndStandardForm) {
  struct Case {
    std::string in, scheme, host, path, query, out;
  };
  const std::vector<Case> cases = {
      {"https://h:8443", "https", "h:8443", "", "", "https://h:8443"},
      {"HTTPS://h/", "https", "h", "/", "", "https://h/"},
      {"https://u:p@h/a%20b?x=1&y", "https", "h", "/a b", "x=1&y", "https://u:p@h/a%20b?x=1&y"},
      {"https://[::1]:6443/p", "https", "[::1]:6443", "/p", "", "https://[::1]:6443/p"},
      {"https://", "https", "", "", "", "https:"},
      {"/relative?q", "", "", "/relative", "q", "/relative?q"},
  };
  for (const auto& c : cases) {
    auto u = Parse(c.in);
    // Stops before the fields of a failed result are read.
    ASSERT_TRUE(u) << c.in << ": " << u.error().What();
    EXPECT_EQ(u->scheme, c.scheme) << c.in;
    EXPECT_EQ(u->host, c.host) << c.in;
    EXPECT_EQ(u->path, c.path) << c.in;
    EXPECT_EQ(u->raw_query, c.query) << c.in;
    EXPECT_EQ(u->String(), c.out) << c.in;
  }
}

TEST(ParseTest, Refusals) {
  EXPECT_EQ(Parse("https://h:abc").error().What(),
            "parse \"https://h:abc\": invalid port \":abc\" after host");
  EXPECT_EQ(Parse("https://a b").error().What(),
            "parse \"https://a b\": invalid character \" \" in host name");
  // A raw line break is refused by the control character check, before any part is split off.
  EXPECT_FALSE(Parse("https://h/\n"));
  EXPECT_FALSE(Parse("https://[::1"));
  EXPECT_FALSE(Parse(":x"));
}

TEST(ParseTest, HostnamePortAndOrigin) {
  auto u = Parse("https://[::1]:6443");
  EXPECT_EQ(u->Hostname(), "::1");
  EXPECT_EQ(u->Port(), "6443");
  EXPECT_EQ(Parse("HTTPS://Example.COM")->Origin(), "https://example.com:443");
  // The default port is filled in, so naming port 80 makes no difference, while the scheme does.
  EXPECT_EQ(Parse("http://h:80/x")->Origin(), Parse("http://h")->Origin());
  EXPECT_NE(Parse("http://h")->Origin(), Parse("https://h")->Origin());
}

TEST(ResolveTest, References) {
  // The base has a port, a directory and a query, so each reference shows which of them it keeps.
  auto base = *Parse("https://h:1/oauth/authorize?x=1");
  struct Case {
    std::string ref, want;
  };
  for (const Case& c : std::vector<Case>{{"/a?b", "https://h:1/a?b"},
                                         {"token?c=1", "https://h:1/oauth/token?c=1"},
                                         {"../up", "https://h:1/up"},
                                         {"http://o:2/p", "http://o:2/p"},
                                         {"//o:3/p", "https://o:3/p"},
                                         {"?y=2", "https://h:1/oauth/authorize?y=2"}}) {
    EXPECT_EQ(ResolveReference(base, *Parse(c.ref)).String(), c.want) << c.ref;
  }
}

TEST(QueryTest, EncodeSortsAndEscapes) {
  Values v;
  v.Set("z", "a b&c");
  v.Set("a", "1/2");
  v.Add("m", "x");
  v.Add("m", "y");
  // "z" was set first but is written last, and the two values of "m" keep the order they were
  // added in.
  EXPECT_EQ(v.Encode(), "a=1%2F2&m=x&m=y&z=a+b%26c");
  Values back = ParseQuery(v.Encode());
  EXPECT_EQ(back.Get("z"), "a b&c");
  EXPECT_EQ(back.All("m")->size(), 2u);
  // A bad escape and a semicolon each drop only their own pair; "d" still gets through.
  Values bad = ParseQuery("a=%zz&b=1;c&d=4");
  EXPECT_FALSE(bad.Has("a"));
  EXPECT_FALSE(bad.Has("b"));
  EXPECT_EQ(bad.Get("d"), "4");
}

TEST(SplitHostPortTest, Cases) {
  EXPECT_EQ(SplitHostPort("h:1")->first, "h");
  EXPECT_EQ(SplitHostPort("[::1]:2")->second, "2");
  EXPECT_EQ(SplitHostPort("[::1]").error().What(), "address [::1]: missing port in address");
  EXPECT_EQ(SplitHostPort("a:b:c").error().What(), "address a:b:c: too many colons in address");
  EXPECT_EQ(SplitHostPort("h:").value().second, "");
}

}  // namespace
}  // namespace zevo::neturl
