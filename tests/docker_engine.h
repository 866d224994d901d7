// The local Docker engine for the docker-labelled process tests. Images come
// from the loopback registry only: ZEVO_TEST_RUNTIME_IMAGE and
// ZEVO_TEST_BOOTSTRAP_IMAGE, built by scripts/services/docker/devfile-images.sh
// (run here when only ZEVO_TEST_REGISTRY is set). Without an engine or the
// images a test skips, unless ZEVO_TEST_DOCKER=required, where it fails;
// tests/docker_fixture.h is the fixture that does so:
//
//   void SetUp() override {
//     if (!engine_.Ready()) {
//       if (DockerEngine::Required()) FAIL() << engine_.Unavailable();
//       GTEST_SKIP() << engine_.Unavailable();
//     }
//   }
#pragma once

#include <string>
#include <vector>

#include "tests/harness.h"
#include "tests/runtime_devfile.h"

namespace zevo::testing {

// The non-empty lines of `text`.
std::vector<std::string> Lines(const std::string& text);

class DockerEngine {
 public:
  DockerEngine();

  bool Ready() const { return unavailable_.empty(); }
  // Why the engine cannot be used; "" when it can.
  const std::string& Unavailable() const { return unavailable_; }
  // Whether a test must fail rather than skip when the engine is not ready.
  static bool Required();

  const std::string& RuntimeImage() const { return runtime_; }
  const std::string& BootstrapImage() const { return bootstrap_; }

  // Runs docker with `args` (bounded to a minute) and returns its standard
  // output.
  std::string Docker(const std::vector<std::string>& args) const;
  // The IDs of the containers (running only, unless `all`) and the names of
  // the volumes that carry the label component=`name`.
  std::vector<std::string> Containers(const std::string& name, bool all = false) const;
  std::vector<std::string> Volumes(const std::string& name) const;
  // Removes every container and volume of component `name`.
  void RemoveComponent(const std::string& name) const;
  // The bootstrap image under the tag `tag` in the loopback registry (what an
  // upgrade of the bootstrap image brings); its reference.
  std::string NewBootstrapTag(const std::string& tag) const;
  // Removes the supervisor volumes of the bootstrap image `ref`, whatever uses
  // them, and the image.
  void RemoveBootstrapTag(const std::string& ref) const;
  // The running container of component `name`; "" unless there is exactly
  // one.
  std::string Container(const std::string& name) const;
  // The standard output of `script` run by /bin/sh in container `id`.
  std::string InContainer(const std::string& id, const std::string& script) const;

 private:
  Sandbox runner_;  // where docker runs
  std::string docker_;
  std::string runtime_;
  std::string bootstrap_;
  std::string unavailable_;
};

}  // namespace zevo::testing
