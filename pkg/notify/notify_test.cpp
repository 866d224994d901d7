/*
 * Runs the update check against a local HTTP server, with the environment variable pointing the
 * check at it. The cases cover version ordering, text that is no version, a failed connection and
 * answers that never end.
 */
#include "pkg/notify/notify.h"

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "lib/scratch/scoped_env.h"
#include "pkg/testingutil/address_limit.h"
#include "pkg/testingutil/httpserver/server.h"

namespace zevo::notify {
namespace {

using testingutil::httpserver::Server;

class NotifyTest : public ::testing::Test {
 protected:
  // Sets the page and the address together. A test may call it again to change what the next check
  // fetches.
  void Serve(int status, const std::string& body) {
    server_.Page("/VERSION", status, body);
    env_.Set("ZEVO_UPDATE_CHECK_URL", server_.URL("/VERSION"));
  }
  Server server_;
  // Declared after the server, so it is destroyed first.
  testingutil::ScopedEnv env_;
};

TEST_F(NotifyTest, NewerTagsOnly) {
  struct Case {
    const char* current;
    const char* file;
    const char* want;
  } cases[] = {
      {"v1.2.0", "v1.2.1\n", "v1.2.1"},
      {"v1.2.0", "1.2.0", ""},
      {"v1.2.0", "v1.3.0-beta", "v1.3.0-beta"},
      {"v1.2.0-rc1", "v1.2.0", "v1.2.0"},
      {"v1.2.0", "v1.1.9", ""},
      {"1.2.0", "v1.2.0+build.7", ""},
  };
  for (const Case& c : cases) {
    Serve(200, c.file);
    auto tag = CheckLatestReleaseTag(c.current);
    ASSERT_TRUE(tag) << tag.error().What();
    EXPECT_EQ(*tag, c.want) << c.current << " vs " << c.file;
  }
}

TEST_F(NotifyTest, WhatIsNotAVersionIsAnError) {
  Serve(200, "v1.2");
  auto tag = CheckLatestReleaseTag("v1.2.0");
  ASSERT_FALSE(tag);
  EXPECT_EQ(tag.error().Message(), "unable to make semver from the latest release tag: v1.2");

  // The status is not looked at, so the error page itself reaches the version parser and shows up
  // in the message.
  Serve(404, "<html>Not Found</html>");
  tag = CheckLatestReleaseTag("v1.2.0");
  ASSERT_FALSE(tag);
  EXPECT_EQ(tag.error().Message(),
            "unable to make semver from the latest release tag: <html>Not Found</html>");

  // The page served is still the one from above, yet the error names the current version, because
  // that is parsed first.
  tag = CheckLatestReleaseTag("dev");
  ASSERT_FALSE(tag);
  EXPECT_EQ(tag.error().Message(), "unable to make semver from the current version: dev");
}

TEST_F(NotifyTest, TransportFailureIsWrapped) {
  // Nothing is expected to listen on this port, so the connection itself fails and no answer is
  // read.
  env_.Set("ZEVO_UPDATE_CHECK_URL", "http://127.0.0.1:1/VERSION");
  auto tag = CheckLatestReleaseTag("v1.2.0");
  ASSERT_FALSE(tag);
  EXPECT_EQ(tag.error().Message(), "unable to get latest release tag");
  // Message() gives one layer of the error only, so the inner layer is reached through Cause().
  EXPECT_EQ(tag.error().Cause()->Message(), "error getting latest release");
}

TEST_F(NotifyTest, AnEndlessOrStalledVersionFileEndsTheCheckWithinItsBounds) {
  ASSERT_TRUE(testingutil::LimitAddressSpace());
  server_.Endless("/endless");
  server_.Stall("/stalled", "v1.");
  struct Case {
    const char* path;
    const char* cause;
  } cases[] = {
      {"/endless", "the answer is larger than the cap of 4 KiB"},
      {"/stalled", "not done within 5s"},
  };
  for (const auto& c : cases) {
    env_.Set("ZEVO_UPDATE_CHECK_URL", server_.URL(c.path));
    auto start = std::chrono::steady_clock::now();
    auto tag = CheckLatestReleaseTag("v1.2.0");
    ASSERT_FALSE(tag);
    // Searches What(), since the reason lies below the outer message.
    EXPECT_NE(tag.error().What().find(c.cause), std::string::npos) << tag.error().What();
    // Leaves three seconds of slack over the five-second limit of the fetch.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  }
}

}  // namespace
}  // namespace zevo::notify
