// SyncFiles into a pod of the loopback fake cluster through the Kubernetes
// client: the archive travels over the cluster's exec stream into
// "tar xf - -C" in the container (the fake's sandbox directory).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/kube/kubeconfig.h"
#include "pkg/kclient/cluster_test_util.h"
#include "pkg/kclient/kclient.h"
#include "pkg/log/capture_test.h"
#include "pkg/log/log.h"
#include "pkg/sync/listing_test_util.h"
#include "pkg/sync/sync.h"
#include "pkg/sync/sync_road_test_util.h"
#include "pkg/sync/tar_reader_test_util.h"
#include "pkg/testingutil/fakecluster/fake_cluster.h"

namespace zevo::sync {
namespace {

namespace fc = testingutil::fakecluster;
namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using testing::Tree;

using kclient::testing::kNs;

class SyncClusterTest : public kclient::testing::SourceClusterTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SourceClusterTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(PutPod("app-1"));
  }
  std::vector<std::string> SourceTree() {
    auto tree = Tree(src_);
    std::erase_if(tree, [](const std::string& e) {
      return e.starts_with(".zevo") || e.starts_with(".git/");
    });
    return tree;
  }
  std::vector<std::string> ContainerTree() {
    return Tree(cluster_->SandboxPath(kNs, "app-1", "runtime", "/projects"));
  }
  std::string IndexText() {
    std::ifstream in(src_ / ".zevo/zevo-file-index.json");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  Result<SyncResult> Push(bool exists) {
    Adapter adapter;
    adapter.ComponentName = "app";
    adapter.Client = &*client_;
    SyncParameters params;
    params.PushParams.Path = src_.string();
    params.PushParams.IgnoredFiles = {".git", ".zevo"};
    params.CompInfo = {"app-1", "runtime"};
    params.ComponentExists = exists;
    auto result = adapter.SyncFiles(params);
    if (result) {
      auto committed = result->CommitIndex();
      EXPECT_TRUE(committed);
    }
    return result;
  }
};

TEST_F(SyncClusterTest, PodTreeFollowsTheSourceTree) {
  Write("server.js", "listen(8080)\n");
  Write("lib/a.js", "a\n");
  Write("lib/old.js", "old\n");
  Write("data/blob.bin", std::string(2 << 20, 'z'));
  Write(".git/HEAD", "ref\n");
  stdfs::create_directories(src_ / "empty");

  auto first = Push(false);
  ASSERT_TRUE(first) << first.error().What();
  EXPECT_TRUE(first->Pushed);
  EXPECT_EQ(ContainerTree(), SourceTree());

  Write("server.js", "listen(9090)\n");
  Write("lib/b.js", "b\n");
  auto changed = Push(true);
  ASSERT_TRUE(changed) << changed.error().What();
  EXPECT_EQ(ContainerTree(), SourceTree());

  stdfs::remove(src_ / "lib/old.js");
  stdfs::remove_all(src_ / "data");
  auto deleted = Push(true);
  ASSERT_TRUE(deleted) << deleted.error().What();
  EXPECT_TRUE(deleted->Pushed);
  EXPECT_EQ(ContainerTree(), SourceTree());
}

TEST_F(SyncClusterTest, AFailedExtractionKeepsTheIndexAndTheNextPushResends) {
  Write("a.txt", "a\n");
  ASSERT_TRUE(Push(false));
  const std::string before = IndexText();

  Write("b.txt", "b\n");
  stdfs::remove(src_ / "a.txt");
  fc::Fault fault;
  fault.path_contains = "/pods/app-1/exec";
  fault.query_contains = "command=tar";
  fault.code = 500;
  cluster_->InjectFault(fault);
  auto failed = Push(true);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().What(),
              HasSubstr("failed to sync to component with name app: unable push files to pod"));
  EXPECT_EQ(IndexText(), before);

  auto resent = Push(true);
  ASSERT_TRUE(resent) << resent.error().What();
  EXPECT_TRUE(resent->Pushed);
  EXPECT_EQ(ContainerTree(), SourceTree());
  EXPECT_NE(IndexText(), before);
}

// Pods of the fake cluster: a replaced pod is a new pod whose file system
// holds the image's directories only, or, with a volume that outlives pods,
// the old pod's files.
class ClusterRoad : public testing::Road {
 public:
  ClusterRoad(fc::FakeCluster& cluster, kclient::Client& client)
      : cluster_(cluster), client_(client) {}

  SyncClient& Client() override { return client_; }
  ComponentInfo Info() override { return {Pod(), "runtime"}; }
  std::string TargetID() override { return "pod/" + Pod() + "/runtime"; }
  void Replace(bool keep_files) override {
    const stdfs::path old = Folder();
    ++generation_;
    const fc::json mounts = {{{"name", "zevo-projects"}, {"mountPath", "/projects"}}};
    auto put = cluster_.Put(
        {{"apiVersion", "v1"},
         {"kind", "Pod"},
         {"metadata", {{"name", Pod()}, {"namespace", kNs}}},
         {"spec",
          {{"containers", {{{"name", "runtime"}, {"image", "x"}, {"volumeMounts", mounts}}}},
           {"volumes", {{{"name", "zevo-projects"}, {"emptyDir", fc::json::object()}}}}}},
         {"status", {{"phase", "Running"}}}});
    ASSERT_TRUE(put) << put.error().What();
    if (keep_files && stdfs::exists(old)) {
      stdfs::create_directories(Folder());
      stdfs::copy(old, Folder(),
                  stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);
    }
  }
  std::string Listing() override {
    if (!stdfs::exists(Folder())) return "";
    return testing::ShellOutput("cd '" + Folder().string() + "' && { " + testing::kStrictListing +
                                "; }");
  }
  void PutStale(const std::string& rel, const std::string& content) override {
    stdfs::create_directories((Folder() / rel).parent_path());
    std::ofstream(Folder() / rel, std::ios::binary | std::ios::trunc) << content;
  }

 private:
  std::string Pod() const { return "app-" + std::to_string(generation_); }
  stdfs::path Folder() const { return cluster_.SandboxPath(kNs, Pod(), "runtime", "/projects"); }

  fc::FakeCluster& cluster_;
  kclient::Client& client_;
  int generation_ = 1;
};

class SyncClusterRoadTest : public SyncClusterTest {
 protected:
  void SetUp() override {
    SyncClusterTest::SetUp();
    road_.emplace(*cluster_, *client_);
    scenario_.emplace(*road_, src_.parent_path() / "road");
  }
  static constexpr int kRandomSteps = 40;
  std::optional<ClusterRoad> road_;
  std::optional<testing::Scenario> scenario_;
};

}  // namespace

namespace testing {
INSTANTIATE_TYPED_TEST_SUITE_P(Cluster, RoadCases, SyncClusterRoadTest);
}  // namespace testing
}  // namespace zevo::sync
