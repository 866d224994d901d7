// A test fixture for code that talks to a cluster through the Kubernetes
// client: a loopback fake cluster and a client built from the kubeconfig it
// wrote, with no in-cluster fallback, so that no test reaches past 127.0.0.1.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "lib/kube/kubeconfig.h"
#include "pkg/kclient/kclient.h"
#include "pkg/log/capture_test.h"
#include "pkg/testingutil/fakecluster/fake_cluster.h"

namespace zevo::kclient::testing {

inline constexpr const char* kNs = "myproject";

class ClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!manual_start_) StartCluster();
  }

  // Starts the cluster with `options` in namespace kNs and builds client_ for it.
  void StartCluster(testingutil::fakecluster::Options options = {}) {
    options.namespace_name = kNs;
    cluster_ = std::make_unique<testingutil::fakecluster::FakeCluster>(std::move(options));
    ASSERT_TRUE(cluster_->Start());
    kube::LoadingRules rules;
    rules.explicit_path = cluster_->KubeconfigPath().string();
    rules.in_cluster_fallback = false;
    auto client = Client::NewForConfig(kube::ClientConfig(rules));
    ASSERT_TRUE(client) << client.error().What();
    client_.emplace(std::move(*client));
  }

  // A running pod with one container named `container`, for exec, with the
  // projects volume mounted at /projects as in a devfile component's pod.
  void PutPod(const std::string& name, const std::string& container = "runtime") {
    const nlohmann::json mounts = {{{"name", "zevo-projects"}, {"mountPath", "/projects"}}};
    auto put = cluster_->Put(
        {{"apiVersion", "v1"},
         {"kind", "Pod"},
         {"metadata", {{"name", name}, {"namespace", kNs}}},
         {"spec",
          {{"containers", {{{"name", container}, {"image", "x"}, {"volumeMounts", mounts}}}},
           {"volumes", {{{"name", "zevo-projects"}, {"emptyDir", nlohmann::json::object()}}}}}},
         {"status", {{"phase", "Running"}}}});
    ASSERT_TRUE(put) << put.error().What();
  }

  bool manual_start_ = false;
  std::unique_ptr<testingutil::fakecluster::FakeCluster> cluster_;
  std::optional<Client> client_;
};

// The fixture with a source folder to push from, below the cluster's work
// folder, and what the console printers write captured.
class SourceClusterTest : public ClusterTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ClusterTest::SetUp());
    src_ = cluster_->WorkDir() / "source" / "app";
    std::filesystem::create_directories(src_);
    log_.emplace();
  }
  void TearDown() override { log_.reset(); }

  // Writes `content` to `rel` below the source folder, with its parents.
  void Write(const std::string& rel, const std::string& content) {
    std::filesystem::create_directories((src_ / rel).parent_path());
    std::ofstream(src_ / rel, std::ios::binary | std::ios::trunc) << content;
  }

  std::filesystem::path src_;
  std::optional<log::capture::Output> log_;
};

}  // namespace zevo::kclient::testing
