// The fixture of the process tests of the devfile road on the local Docker
// engine (tests/docker_engine.h): the test skips when the engine or its
// images are not there (fails when ZEVO_TEST_DOCKER=required); the sandbox
// runs zevo in experimental mode with the push target "docker" and the
// loopback bootstrap image; the components the test names are removed at its
// end.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/docker_engine.h"
#include "tests/harness.h"
#include "tests/process_test.h"

namespace zevo::testing {

class DockerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!engine_.Ready()) {
      if (DockerEngine::Required()) FAIL() << engine_.Unavailable();
      GTEST_SKIP() << engine_.Unavailable();
    }
    sandbox_.SetEnv("ZEVO_EXPERIMENTAL", "true");
    sandbox_.SetEnv("ZEVO_PUSH_TARGET", "docker");
    sandbox_.SetEnv("ZEVO_BOOTSTRAPPER_IMAGE", engine_.BootstrapImage());
  }

  void TearDown() override {
    for (const auto& name : components_) engine_.RemoveComponent(name);
    for (const auto& tag : tags_) engine_.RemoveBootstrapTag(tag);
  }

  // Writes in the sandbox's `dir` the devfile `devfile` and an environment
  // file naming a fresh component "<prefix>-<pid>-<n>", removed at the end of
  // the test; that name.
  std::string WriteComponent(const std::string& dir, const std::string& prefix,
                             const std::string& devfile) {
    static int next = 0;
    components_.push_back(prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(++next));
    sandbox_.WriteFile(dir + "/devfile.yaml", devfile);
    sandbox_.WriteFile(dir + "/.zevo/env/env.yaml",
                       "ComponentSettings:\n  Name: " + components_.back() + "\n");
    return components_.back();
  }

  std::string Docker(const std::vector<std::string>& args) { return engine_.Docker(args); }
  std::string Container(const std::string& name) { return engine_.Container(name); }
  std::string InContainer(const std::string& id, const std::string& script) {
    return engine_.InContainer(id, script);
  }

  DockerEngine engine_;
  Sandbox sandbox_;
  std::vector<std::string> components_;
  std::vector<std::string> tags_;  // bootstrap images of the test's own
};

}  // namespace zevo::testing
