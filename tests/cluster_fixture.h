// The loopback fake cluster of the process tests, set up for a Sandbox: its
// kubeconfig, certificates and container sandboxes below the sandbox's
// "cluster" folder, and the sandbox's KUBECONFIG naming its kubeconfig; and
// the kubeconfig a command wrote, read back.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/kube/kubeconfig.h"
#include "pkg/testingutil/fakecluster/fake_cluster.h"
#include "tests/classic_objects.h"
#include "tests/harness.h"
#include "tests/local_config.h"
#include "tests/process_test.h"

namespace zevo::testing {

namespace fc = testingutil::fakecluster;

// The project the cluster's kubeconfig names at start.
inline constexpr const char* kNs = "myproject";

// Starts a fake cluster with `options` for `sandbox` (options.work_dir is
// replaced by the sandbox's "cluster" folder) and points the sandbox's
// KUBECONFIG at its kubeconfig. nullptr, with a fatal test failure recorded,
// when it does not start.
std::unique_ptr<testingutil::fakecluster::FakeCluster> StartFakeCluster(
    Sandbox& sandbox, testingutil::fakecluster::Options options = {});

// The kubeconfig at `path` as the program reads it; an empty one, with a
// (non-fatal) test failure, when it cannot be read.
kube::Config ReadKubeconfig(const std::string& path);
// The namespace (project) of the current context of `config`; "<no current
// context>" when it has none.
std::string CurrentNamespace(const kube::Config& config);

// The options of a cluster for a test that puts the deployment
// configurations of pushed components itself: they are not rolled out (no
// replication controllers or pods follow them). `namespaces` are the
// projects at start besides "default" and "myproject".
testingutil::fakecluster::Options NoRolloutOptions(std::vector<std::string> namespaces = {
                                                       "halvoreen"});

// Whose components a test pushes to the cluster: classic components (of
// builder images), devfile components, or both.
enum class Road { kClassic, kDevfile, kBoth };
// The options of a cluster that the components of `road` are pushed to: the
// directories of their images are made in the containers (a builder image
// puts the source below /tmp/src and builds in /opt/app-root/src; a devfile
// component's source is at /projects; /opt/zevo holds the program's tools).
testingutil::fakecluster::Options PushOptions(Road road);

// What a started cluster holds besides what its options make.
enum class ClusterContents {
  kEmpty,
  kSample,  // SampleClusterFile()
};

// A test that runs zevo in `sandbox_` against the fake cluster `cluster_`.
// A fixture's SetUp (or the test) calls StartCluster; TearDown stops the
// cluster.
class ClusterTest : public ::testing::Test {
 protected:
  // Starts `cluster_` as StartFakeCluster does, seeded with `contents`. A
  // failure is fatal to the test: wrap the call in ASSERT_NO_FATAL_FAILURE
  // when more set-up follows it.
  void StartCluster(testingutil::fakecluster::Options options = {},
                    ClusterContents contents = ClusterContents::kEmpty);
  void TearDown() override;

  // Starts a cluster that the components of both roads are pushed to (the
  // program's push target), and makes `dir` below the sandbox the directory
  // that the commands run in, each given two minutes.
  void StartPushCluster(const std::string& dir);

  // Runs zevo in the sandbox as Sandbox::Run does, in `cwd` (`cwd_` when
  // empty, and the sandbox's root when that is empty too), killed after
  // `run_timeout_`.
  RunResult Run(const std::vector<std::string>& args, const std::string& input = "",
                const std::string& cwd = "") const {
    return sandbox_.Run(args, input, cwd.empty() ? cwd_ : cwd, run_timeout_);
  }

  // Stores `object` (Seed: a fixture document) on the cluster; a refusal
  // fails the test.
  void Put(const testingutil::fakecluster::json& object);
  void Seed(const std::string& yaml);
  // The builder image nodejs:10 in "halvoreen": scripts at
  // image:///usr/libexec/s, the source put below /tmp, port 8080/tcp,
  // working directory /opt/app-root/src.
  void AddNodejsBuilderImage();

  // The first pod in `ns` matching `selector` whose phase is Running; ""
  // when there is none.
  std::string RunningPod(const std::string& ns, const std::string& selector) const;
  // The text of `path` in container `container` of `pod`, as the cluster's
  // exec sandbox holds it; "" when the file (or the pod) is missing.
  std::string FileInPod(const std::string& ns, const std::string& pod, const std::string& container,
                        const std::string& path) const;
  // How many times a builder image's assemble-and-restart script was run
  // since the execs were last cleared.
  int Assembles() const;

  Sandbox sandbox_;
  std::unique_ptr<testingutil::fakecluster::FakeCluster> cluster_;
  std::string cwd_;
  std::chrono::seconds run_timeout_{60};
};

}  // namespace zevo::testing
