// Shared by the tests that run against the local Docker engine: the rule
// for a machine without an engine, the small local test image, and the
// clean-up of what a test started.
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "lib/docker/engine.h"

namespace zevo::lclient::testing {

// The value of `name` in the environment; `fallback` when it is unset or empty.
inline std::string Env(const char* name, const char* fallback = "") {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// Whether a missing engine or image fails the tests (ZEVO_TEST_DOCKER=required)
// instead of skipping them.
inline bool Required() { return Env("ZEVO_TEST_DOCKER") == "required"; }

// Skips the test, or fails it when Required(), unless the engine answers. The
// caller goes on only when the test is neither skipped nor failed.
inline void ExpectEngine(const docker::Engine& engine, const docker::Context& ctx) {
  auto ping = engine.Ping(ctx);
  if (ping) return;
  if (Required()) FAIL() << "no Docker engine: " << ping.error().What();
  GTEST_SKIP() << "no Docker engine answers: " << ping.error().What();
}

// As ExpectEngine, and the engine must hold the test image (ZEVO_TEST_IMAGE,
// by default the busybox one scripts/test imports); its name goes to `image`.
inline void ExpectTestImage(const docker::Engine& engine, const docker::Context& ctx,
                            std::string& image) {
  ExpectEngine(engine, ctx);
  if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
  image = Env("ZEVO_TEST_IMAGE", "zevo-test-busybox:1");
  docker::ImageListOptions options;
  options.Filters = {{"reference", {image}}};
  auto images = engine.ImageList(ctx, options);
  ASSERT_TRUE(images) << images.error().What();
  if (images->empty()) {
    if (Required()) FAIL() << "test image " << image << " is missing";
    GTEST_SKIP() << "test image " << image << " is missing (scripts/test imports it)";
  }
}

// Removes by force every container, running or not, that `filters` select.
inline void RemoveContainers(const docker::Engine& engine, const docker::Context& ctx,
                             const docker::Filters& filters) {
  docker::ContainerListOptions list;
  list.All = true;
  list.Filters = filters;
  if (auto containers = engine.ContainerList(ctx, list)) {
    for (const auto& c : *containers) {
      docker::ContainerRemoveOptions options;
      options.Force = true;
      EXPECT_TRUE(engine.ContainerRemove(ctx, c.ID, options));
    }
  }
}

}  // namespace zevo::lclient::testing
