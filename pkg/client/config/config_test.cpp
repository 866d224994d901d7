#include "pkg/client/config/config.h"

#include <gtest/gtest.h>

namespace zevo::client::config {
namespace {

TEST(NormalizeServerURLTest, Addresses) {
  struct Case {
    std::string in, want;
  };
  for (const Case& c : std::vector<Case>{
           {"h:8443", "https://h:8443"},
           {"h", "https://h:443"},
           {"http://h", "http://h:80"},
           {"https://h:8443/", "https://h:8443"},
           {"https://h:8443/api", "https://h:8443/api"},
           {"", "https://:443"},
           {"https://[::1]:6443", "https://[::1]:6443"},
           {"https://h:8443?x=1", "https://h:8443?x=1"},
       }) {
    auto got = NormalizeServerURL(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().What();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(NormalizeServerURLTest, Refusals) {
  EXPECT_EQ(NormalizeServerURL("tcp://h").error().What(), "No port specified.");
  EXPECT_EQ(NormalizeServerURL("h:65536").error().What(),
            "Not a valid port: 65536. Port numbers must be between 0 and 65535.");
  EXPECT_EQ(NormalizeServerURL("https://[::1]").error().What(),
            "Not a valid host:port: address [::1]: missing port in address.");
  EXPECT_EQ(NormalizeServerURL("h:abc").error().What(),
            "Not a valid URL: parse \"https://h:abc\": invalid port \":abc\" after host.");
  // A scheme in capitals is no scheme: "https://" goes in front of it.
  auto upper = NormalizeServerURL("HTTPS://h");
  EXPECT_FALSE(upper);
}

TEST(NicknameTest, HostAndPortWithDashes) {
  EXPECT_EQ(*GetClusterNicknameFromURL("https://a.b:8443"), "a-b:8443");
  EXPECT_EQ(*GetClusterNicknameFromURL("https://api.example.com"), "api-example-com:443");
  EXPECT_EQ(*GetClusterNicknameFromURL("http://127.0.0.1"), "127-0-0-1:80");
  EXPECT_EQ(*GetClusterNicknameFromURL("tcp://h"), "h:");
  EXPECT_EQ(*GetClusterNicknameFromURL("https://[::1]"), "[::1]:443");
  EXPECT_FALSE(GetClusterNicknameFromURL("https://h:x"));
}

}  // namespace
}  // namespace zevo::client::config
