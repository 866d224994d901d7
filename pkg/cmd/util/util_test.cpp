#include "pkg/cmd/util/util.h"

#include <gtest/gtest.h>

namespace zevo::cmd::util {
namespace {

TEST(PathsTest, MakeAbsAndMakeRelative) {
  EXPECT_EQ(*MakeAbs("/etc/ca.crt", "/home"), "/etc/ca.crt");
  EXPECT_EQ(*MakeAbs("certs/../ca.crt", "/home/u/"), "/home/u/ca.crt");
  auto from_cwd = MakeAbs("ca.crt", "");
  ASSERT_TRUE(from_cwd);
  EXPECT_TRUE(from_cwd->starts_with("/"));
  EXPECT_TRUE(from_cwd->ends_with("/ca.crt"));

  EXPECT_EQ(*MakeRelative("", "/home"), "");
  EXPECT_EQ(*MakeRelative("/home/u/.kube/ca.crt", "/home/u/.kube"), "ca.crt");
  EXPECT_EQ(*MakeRelative("/etc/ca.crt", "/home/u/.kube"), "../../../etc/ca.crt");
  EXPECT_FALSE(MakeRelative("relative/ca.crt", "/home"));
}

}  // namespace
}  // namespace zevo::cmd::util
