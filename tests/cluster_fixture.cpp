/*
 * Starts the fake cluster inside a test's sandbox and backs the fixture that process tests use to
 * seed and inspect it. StartCluster has to succeed first, since the seeding and inspection methods
 * dereference `cluster_` without a check. Commands reach the cluster through the sandbox's
 * KUBECONFIG, while the fixture's own helpers query the cluster object directly.
 */
#include "tests/cluster_fixture.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>

namespace zevo::testing {

std::filesystem::path SampleClusterFile() {
  const char* source = std::getenv("ZEVO_SOURCE_DIR");
  // Without the variable the path is relative, so the tests must then run from the source root.
  return std::filesystem::path(source != nullptr ? source : ".") /
         "pkg/testingutil/fakecluster/testdata/halvoreen.yaml";
}

std::unique_ptr<fc::FakeCluster> StartFakeCluster(Sandbox& sandbox, fc::Options options) {
  // Set before the options are moved into the cluster; `options` is a by-value copy, so the
  // caller's stays unchanged.
  options.work_dir = std::filesystem::path(sandbox.Root()) / "cluster";
  auto cluster = std::make_unique<fc::FakeCluster>(std::move(options));
  auto started = cluster->Start();
  if (!started) {
    // A fatal failure from a function that returns a value.
    [&] { FAIL() << "the fake cluster did not start: " << started.error().What(); }();
    // FAIL returns only from the lambda, so control still arrives here.
    return nullptr;
  }
  // Reached only after a successful start: a failed one leaves the sandbox's environment as it
  // was.
  sandbox.SetEnv("KUBECONFIG", cluster->KubeconfigPath().string());
  return cluster;
}

fc::Options NoRolloutOptions(std::vector<std::string> namespaces) {
  fc::Options options;
  options.namespaces = std::move(namespaces);
  options.controllers.deployment_configs = false;
  return options;
}

fc::Options PushOptions(Road road) {
  fc::Options options;
  switch (road) {
    case Road::kClassic:
      options.container_dirs = {"/tmp/src", "/opt/app-root/src", "/opt/zevo"};
      break;
    case Road::kDevfile:
      options.container_dirs = {"/projects", "/opt/zevo"};
      break;
    case Road::kBoth:
      // The union of the two lists above, so one cluster can serve either road.
      options.container_dirs = {"/tmp/src", "/projects", "/opt/app-root/src", "/opt/zevo"};
      break;
  }
  return options;
}

kube::Config ReadKubeconfig(const std::string& path) {
  auto config = kube::LoadFile(path);
  EXPECT_TRUE(config) << config.error().What();
  return config ? *config : kube::Config{};
}

std::string CurrentNamespace(const kube::Config& config) {
  const kube::Context* current = config.CurrentContext();
  return current != nullptr ? current->namespace_ : "<no current context>";
}

void ClusterTest::StartCluster(fc::Options options, ClusterContents contents) {
  cluster_ = StartFakeCluster(sandbox_, std::move(options));
  // Leaves only this method; callers see the failure through ASSERT_NO_FATAL_FAILURE.
  ASSERT_TRUE(cluster_);
  if (contents == ClusterContents::kSample) {
    auto seeded = cluster_->SeedFile(SampleClusterFile());
    ASSERT_TRUE(seeded) << seeded.error().What();
  }
}

void ClusterTest::StartPushCluster(const std::string& dir) {
  ASSERT_NO_FATAL_FAILURE(StartCluster(PushOptions(Road::kBoth)));
  sandbox_.SetEnv("ZEVO_PUSH_TARGET", "kube");
  cwd_ = sandbox_.Root() + "/" + dir;
  std::filesystem::create_directories(cwd_);
  // Replaces the default of 60 seconds.
  run_timeout_ = std::chrono::seconds(120);
}

void ClusterTest::TearDown() {
  // GoogleTest runs TearDown even when SetUp failed fatally, so the pointer may be null here.
  if (cluster_) cluster_->Stop();
}

void ClusterTest::Put(const fc::json& object) {
  auto put = cluster_->Put(object);
  ASSERT_TRUE(put) << put.error().What();
}

void ClusterTest::Seed(const std::string& yaml) {
  auto seeded = cluster_->Seed(yaml);
  ASSERT_TRUE(seeded) << seeded.error().What();
}

void ClusterTest::AddNodejsBuilderImage() {
  auto added =
      cluster_->AddBuilderImage("halvoreen", "nodejs", {"10"},
                                {{"io.halvoreen.q7b.scripts-url", "image:///usr/libexec/s"},
                                 {"io.halvoreen.q7b.destination", "/tmp"},
                                 {"name", "nodejs-10"}},
                                {"8080/tcp"}, "/opt/app-root/src");
  ASSERT_TRUE(added) << added.error().What();
}

std::string ClusterTest::RunningPod(const std::string& ns, const std::string& selector) const {
  for (const auto& pod : cluster_->List("", "pods", ns, selector)) {
    // A status without a phase reads as "", and the pod is passed over.
    if (pod["status"].value("phase", "") == "Running") return pod["metadata"]["name"];
  }
  return "";
}

std::string ClusterTest::FileInPod(const std::string& ns, const std::string& pod,
                                   const std::string& container, const std::string& path) const {
  if (pod.empty()) return "";
  std::ifstream in(cluster_->SandboxPath(ns, pod, container, path));
  // A stream that did not open yields no characters, so a missing file and an empty one look
  // alike.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int ClusterTest::Assembles() const {
  int n = 0;
  for (const auto& exec : cluster_->Execs()) {
    // Adds 1 for an exact match of the first argument, else 0; testing for an empty argv first
    // keeps the index valid. A script started through a shell would not count.
    n += !exec.argv.empty() && exec.argv[0] == "/opt/zevo/bin/assemble-and-restart";
  }
  return n;
}

}  // namespace zevo::testing
