// The classic source push into a pod of the loopback fake cluster: the tree
// lands in the container's sandbox below the builder's source path, the
// assemble-and-restart script runs, deletions reach every builder path, and
// the file index is written only after the whole push succeeded.
#include "pkg/component/push.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "pkg/hvclient/fixture_test.h"
#include "pkg/log/capture_test.h"
#include "pkg/log/log.h"
#include "pkg/util/ignore.h"
#include "pkg/util/util.h"

namespace zevo::component {
namespace {

namespace fc = testingutil::fakecluster;
using namespace hvclient::testing;
using json = nlohmann::json;
namespace stdfs = std::filesystem;

const std::vector<std::string> kAssemble = {std::string(kAssembleAndRestart)};

TEST(Q7BPathsTest, BuilderPathsGetSrcOnceAndRepeatsAsReadAreSkipped) {
  auto env = [](std::vector<std::pair<std::string, std::string>> vars) {
    json list = json::array();
    for (auto& [name, value] : vars) list.push_back({{"name", name}, {"value", value}});
    return list;
  };
  EXPECT_EQ(getQ7BPaths(env({{"ZEVO_Q7B_SRC_BIN_PATH", "/tmp"}, {"ZEVO_Q7B_WORKING_DIR", "/tmp"}})),
            (std::vector<std::string>{"/tmp/src", "/tmp/src"}));
  EXPECT_EQ(getQ7BPaths(env({{"ZEVO_Q7B_SRC_BIN_PATH", "/opt/app-root/src"},
                             {"ZEVO_Q7B_WORKING_DIR", "/opt/app-root/src"}})),
            (std::vector<std::string>{"/opt/app-root/src"}));
  EXPECT_EQ(getQ7BPaths(env({{"ZEVO_SRC_BACKUP_DIR", "/b"},
                             {"ZEVO_Q7B_DEPLOYMENT_DIR", "/d"},
                             {"ZEVO_Q7B_WORKING_DIR", ""}})),
            (std::vector<std::string>{"/d/src", "/b/src"}));
  EXPECT_TRUE(getQ7BPaths(json::array()).empty());
  EXPECT_EQ(getEnvFromPodEnvs("A", env({{"B", "1"}, {"A", "2"}, {"A", "3"}})), "2");
  EXPECT_EQ(getEnvFromPodEnvs("A", json::array()), "");
}

class PushLocalTest : public ClusterTest {
 protected:
  void SetUp() override {
    manual_start_ = true;
    ClusterTest::SetUp();
    fc::Options options;
    options.container_dirs = {"/tmp/src", "/opt/app-root/src", "/opt/zevo"};
    StartCluster(options);
    src_ = home_ / "src";
    stdfs::create_directories(src_ / ".zevo");
    WriteText(src_ / "server.js", "v1");
    WriteText(src_ / "old.txt", "old");
    stdfs::create_directories(src_ / "lib");
    WriteText(src_ / "lib" / "util.js", "u1");
    output_.emplace();
  }
  void TearDown() override {
    output_.reset();
    ClusterTest::TearDown();
  }

  // The supervisor deployment configuration of web in app, with these
  // builder variables on its only container; the fake runs its pod.
  void PutComponent(json env) {
    json labels = {{"app.kubernetes.io/instance", "web"},
                   {"app.kubernetes.io/part-of", "app"},
                   {"app", "app"}};
    auto dc = cluster_->Put(
        {{"apiVersion", "apps.halvoreen.io/v1"},
         {"kind", "DeploymentConfig"},
         {"metadata", {{"name", "web-app"}, {"namespace", kNs}, {"labels", labels}}},
         {"spec",
          {{"replicas", 1},
           {"selector", {{"deploymentconfig", "web-app"}}},
           {"template",
            {{"metadata", {{"labels", {{"deploymentconfig", "web-app"}}}}},
             {"spec",
              {{"containers",
                json::array({{{"name", "web-app"}, {"image", "nodejs"}, {"env", env}}})}}}}}}}});
    ASSERT_TRUE(dc) << dc.error().What();
  }
  void PutComponent() {
    PutComponent(json::array({{{"name", "ZEVO_Q7B_SRC_BIN_PATH"}, {"value", "/opt/app-root"}},
                              {{"name", "ZEVO_Q7B_DEPLOYMENT_DIR"}, {"value", "/opt/app-root"}},
                              {{"name", "ZEVO_SRC_BACKUP_DIR"}, {"value", "/opt/backup"}}}));
  }

  // The running pod's name.
  std::string PodName() {
    auto pods = cluster_->List("", "pods", kNs, "deploymentconfig=web-app");
    return pods.empty() ? "" : pods.front()["metadata"]["name"].get<std::string>();
  }
  stdfs::path InPod(const std::string& path) {
    return cluster_->SandboxPath(kNs, PodName(), "web-app", path);
  }

  // Indexes the source and pushes what the index reports, as the push command does.
  Status PushChanges(bool force, util::IndexerRet* index_out = nullptr) {
    auto index = util::RunIndexer(src_.string(), {});
    EXPECT_TRUE(index) << index.error().What();
    std::vector<std::string> changed, deleted;
    if (!force) {
      changed = index->FilesChanged;
      auto rel = util::RemoveRelativePathFromFiles(index->FilesDeleted, src_.string());
      EXPECT_TRUE(rel);
      deleted = *rel;
    }
    Status pushed = PushLocal(*client_, "web", "app", src_.string(), nullptr, changed, deleted,
                              force, {(src_ / ".zevo").string()}, false, &*index);
    if (index_out != nullptr) *index_out = std::move(*index);
    return pushed;
  }

  int Assembles() {
    int count = 0;
    for (const auto& exec : cluster_->Execs()) count += exec.argv == kAssemble;
    return count;
  }
  std::vector<fc::ExecRecord> ExecsStartingWith(const std::string& word) {
    std::vector<fc::ExecRecord> found;
    for (const auto& exec : cluster_->Execs()) {
      if (!exec.argv.empty() && exec.argv[0] == word) found.push_back(exec);
    }
    return found;
  }
  std::string Output() { return output_->Text(); }

  stdfs::path src_;
  std::optional<log::capture::Output> output_;
};

TEST_F(PushLocalTest, AForcedPushSendsTheTreeThenOnlyChangesAndDeletionsGoAcross) {
  PutComponent();
  Status first = PushChanges(true);
  ASSERT_TRUE(first) << first.error().What();
  EXPECT_EQ(ReadText(InPod("/opt/app-root/src/server.js")), "v1");
  EXPECT_EQ(ReadText(InPod("/opt/app-root/src/lib/util.js")), "u1");
  EXPECT_FALSE(stdfs::exists(InPod("/opt/app-root/src/.zevo")));
  EXPECT_EQ(Assembles(), 1);
  EXPECT_THAT(Output(), HasSubstr("Syncing files to the component"));
  EXPECT_THAT(Output(), HasSubstr("Building component"));

  cluster_->ClearExecs();
  WriteText(src_ / "server.js", "v2-longer");
  stdfs::remove(src_ / "old.txt");
  Status second = PushChanges(false);
  ASSERT_TRUE(second) << second.error().What();
  EXPECT_EQ(ReadText(InPod("/opt/app-root/src/server.js")), "v2-longer");
  EXPECT_FALSE(stdfs::exists(InPod("/opt/app-root/src/old.txt")));
  auto removals = ExecsStartingWith("rm");
  ASSERT_EQ(removals.size(), 1u);
  // The deployment and source directories are the same: removed twice, harmlessly.
  EXPECT_EQ(removals[0].argv,
            (std::vector<std::string>{"rm", "-rf", "/opt/app-root/src/old.txt",
                                      "/opt/app-root/src/old.txt", "/opt/backup/src/old.txt"}));
  auto copies = ExecsStartingWith("tar");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_THAT(copies[0].stdin_data, HasSubstr("server.js"));
  EXPECT_THAT(copies[0].stdin_data, ::testing::Not(HasSubstr("util.js")));
  EXPECT_EQ(Assembles(), 1);

  // Nothing changed: the pod is waited for, nothing is sent and nothing runs.
  cluster_->ClearExecs();
  ASSERT_TRUE(PushChanges(false));
  EXPECT_TRUE(cluster_->Execs().empty());
}

TEST_F(PushLocalTest, AFailingAssembleFailsThePushAndTheNextPushSendsTheSameChangeAgain) {
  PutComponent();
  ASSERT_TRUE(PushChanges(true));
  WriteText(src_ / "server.js", "broken");
  cluster_->AddExecScript(
      {.argv_prefix = kAssemble, .stdout_data = "npm ERR! syntax\n", .exit_code = 2, .times = 1});
  Status failed = PushChanges(false);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().What(), ::testing::StartsWith("unable to execute assemble script"));

  cluster_->ClearExecs();
  util::IndexerRet index;
  Status again = PushChanges(false, &index);
  ASSERT_TRUE(again) << again.error().What();
  EXPECT_THAT(index.FilesChanged, ::testing::ElementsAre((src_ / "server.js").string()));
  EXPECT_EQ(Assembles(), 1);
}

TEST_F(PushLocalTest, AFailedDeletionKeepsTheIndexSoTheDeletionIsSentAgain) {
  // No builder variables: the pod has nowhere to delete from.
  PutComponent(json::array());
  ASSERT_TRUE(PushChanges(true));
  EXPECT_TRUE(stdfs::exists(InPod("/tmp/src/server.js")));
  stdfs::remove(src_ / "old.txt");
  Status failed = PushChanges(false);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().What(),
              ::testing::StartsWith("unable to propagate file deletions [old.txt]"));
  util::IndexerRet index;
  EXPECT_FALSE(PushChanges(false, &index));
  EXPECT_EQ(index.FilesDeleted.size(), 1u);
}

TEST_F(PushLocalTest, AnEmptyDirectoryIsRefusedBeforeTheClusterIsAsked) {
  const stdfs::path empty = home_ / "empty";
  stdfs::create_directories(empty);
  cluster_->ClearRequests();
  Status pushed =
      PushLocal(*client_, "web", "app", empty.string(), nullptr, {}, {}, true, {}, false);
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error().What(), "Directory / file " + empty.string() + " is empty");
  EXPECT_TRUE(cluster_->Requests().empty());
}

TEST_F(PushLocalTest, AComponentWithoutDeploymentConfigurationIsNamedInTheError) {
  Status pushed =
      PushLocal(*client_, "web", "app", src_.string(), nullptr, {}, {}, true, {}, false);
  ASSERT_FALSE(pushed);
  EXPECT_THAT(pushed.error().What(),
              ::testing::StartsWith("unable to get deployment for component: no Deployment "
                                    "Config was found for the selector"));
}

// Every path below `dir` as "p/" (directory), "p -> target" (link) or
// "p = content", sorted; .zevo left out.
std::vector<std::string> Listing(const stdfs::path& dir) {
  std::vector<std::string> out;
  if (!stdfs::exists(dir)) return out;
  for (auto it = stdfs::recursive_directory_iterator(dir);
       it != stdfs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(dir).string();
    if (rel == ".zevo" || rel.starts_with(".zevo/")) continue;
    if (it->is_symlink()) {
      out.push_back(rel + " -> " + stdfs::read_symlink(it->path()).string());
    } else if (it->is_directory()) {
      out.push_back(rel + "/");
    } else {
      out.push_back(rel + " = " + ReadText(it->path()));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

class PushSourceTest : public PushLocalTest {
 protected:
  Result<bool> Push(const std::string& type, const stdfs::path& source, bool force = false) {
    SourcePush push;
    push.ComponentName = "web";
    push.ApplicationName = "app";
    push.SourceType = type;
    push.SourcePath = source.string();
    push.ComponentContext = src_.string();
    push.Globs = util::GetAbsGlobExps(source.string(), {".zevo", ".git"});
    push.Force = force;
    return PushSource(*client_, push);
  }
  // Deletes the running pod; its controller makes a new one.
  void ReplacePod() {
    const std::string old = PodName();
    ASSERT_FALSE(old.empty());
    ASSERT_TRUE(cluster_->Delete("", "pods", kNs, old));
    for (int i = 0; i < 200 && (PodName().empty() || PodName() == old); ++i) {
      ASSERT_TRUE(cluster_->WaitForControllers());
    }
    ASSERT_NE(PodName(), old);
  }
};

TEST_F(PushSourceTest, ASourceBelowTheComponentDirectoryIsIndexedAndSentAlone) {
  PutComponent();
  stdfs::create_directories(src_ / "sub" / "lib");
  WriteText(src_ / "sub" / "app.js", "app");
  WriteText(src_ / "sub" / "lib" / "x.js", "x");
  auto first = Push("local", src_ / "sub");
  ASSERT_TRUE(first) << first.error().What();
  EXPECT_TRUE(*first);
  EXPECT_EQ(Listing(InPod("/opt/app-root/src")), Listing(src_ / "sub"));

  // A change outside the source is not the source's.
  WriteText(src_ / "server.js", "changed outside");
  auto outside = Push("local", src_ / "sub");
  ASSERT_TRUE(outside) << outside.error().What();
  EXPECT_FALSE(*outside);

  stdfs::remove(src_ / "sub" / "lib" / "x.js");
  WriteText(src_ / "sub" / "new.js", "new");
  auto changed = Push("local", src_ / "sub");
  ASSERT_TRUE(changed) << changed.error().What();
  EXPECT_TRUE(*changed);
  EXPECT_EQ(Listing(InPod("/opt/app-root/src")), Listing(src_ / "sub"));
}

TEST_F(PushSourceTest, AReplacedPodOrAForcedPushGetsTheWholeSourceAndNothingElse) {
  PutComponent();
  ASSERT_TRUE(Push("local", src_));
  EXPECT_EQ(Listing(InPod("/opt/app-root/src")), Listing(src_));

  ReplacePod();
  auto replaced = Push("local", src_);
  ASSERT_TRUE(replaced) << replaced.error().What();
  EXPECT_TRUE(*replaced) << "the new pod holds none of the source";
  EXPECT_EQ(Listing(InPod("/opt/app-root/src")), Listing(src_));

  stdfs::remove(src_ / "old.txt");
  WriteText(InPod("/opt/app-root/src") / "stranger.txt", "not ours");
  auto forced = Push("local", src_, true);
  ASSERT_TRUE(forced) << forced.error().What();
  EXPECT_EQ(Listing(InPod("/opt/app-root/src")), Listing(src_));

  auto again = Push("local", src_);
  ASSERT_TRUE(again) << again.error().What();
  EXPECT_FALSE(*again);
}

TEST_F(PushSourceTest, ABinaryComponentSendsItsFileAndNoDeletionsOfItsDirectory) {
  PutComponent();
  WriteText(src_ / "app.jar", "jar-1");
  auto first = Push("binary", src_ / "app.jar");
  ASSERT_TRUE(first) << first.error().What();
  EXPECT_EQ(Listing(InPod("/opt/app-root/src")), std::vector<std::string>{"app.jar = jar-1"});

  stdfs::remove(src_ / "old.txt");
  WriteText(src_ / "app.jar", "jar-2");
  auto second = Push("binary", src_ / "app.jar");
  ASSERT_TRUE(second) << second.error().What();
  EXPECT_EQ(Listing(InPod("/opt/app-root/src")), std::vector<std::string>{"app.jar = jar-2"});
  for (const auto& exec : cluster_->Execs()) {
    if (!exec.argv.empty() && exec.argv[0] == "rm") {
      for (const auto& arg : exec.argv) EXPECT_THAT(arg, ::testing::Not(HasSubstr("..")));
    }
  }
}

class BuildTest : public ClusterTest {
 protected:
  void SetUp() override {
    ClusterTest::SetUp();
    auto bc = cluster_->Put({{"apiVersion", "build.halvoreen.io/v1"},
                             {"kind", "BuildConfig"},
                             {"metadata", {{"name", "web-app"}, {"namespace", kNs}}},
                             {"spec",
                              {{"source", {{"git", {{"uri", "https://git.example/r"}}}}},
                               {"output", {{"to", {{"name", "web-app:latest"}}}}}}}});
    ASSERT_TRUE(bc) << bc.error().What();
  }
};

TEST_F(BuildTest, AFailedBuildQuotesItsWholeLogUnlessTheLogWasShown) {
  cluster_->SetBuildOutcome("web-app", "Failed", "step 1\nnpm ERR! missing script\n");
  stream::StringWriter out;
  Status built = Build(*client_, "web", "app", true, out, false);
  ASSERT_FALSE(built);
  EXPECT_THAT(built.error().What(),
              HasSubstr("unable to build web-app-1, error: step 1\nnpm ERR!"));
  EXPECT_EQ(out.str(), "");

  cluster_->SetBuildOutcome("web-app", "Failed", "shown log\n");
  Status shown = Build(*client_, "web", "app", true, out, true);
  ASSERT_FALSE(shown);
  EXPECT_THAT(shown.error().What(), HasSubstr("unable to build web-app-2, error: : build"));
  EXPECT_THAT(out.str(), HasSubstr("shown log"));
}

TEST_F(BuildTest, WithoutWaitTheBuildIsOnlyStartedAndACompleteBuildSucceeds) {
  stream::StringWriter out;
  ASSERT_TRUE(Build(*client_, "web", "app", false, out, false));
  EXPECT_EQ(cluster_->List("build.halvoreen.io", "builds", kNs).size(), 1u);
  Status built = Build(*client_, "web", "app", true, out, false);
  EXPECT_TRUE(built) << built.error().What();
  auto missing = Build(*client_, "api", "app", true, out, false);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().What(), ::testing::StartsWith("unable to rebuild api"));
}

}  // namespace
}  // namespace zevo::component
