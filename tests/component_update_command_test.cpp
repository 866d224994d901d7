// `zevo update` run as a user runs it, against the loopback fake cluster: the
// source recorded in the local configuration, and the refusals of bad
// source options.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/testingutil/fakecluster/fake_cluster.h"
#include "tests/classic_objects.h"
#include "tests/harness.h"

namespace zevo::testing {
namespace {

namespace fc = zevo::testingutil::fakecluster;
using ::testing::HasSubstr;
using json = nlohmann::json;

constexpr const char* kNs = "myproject";
constexpr const char* kHead = "kind: LocalConfig\napiversion: zevo.halvoreen.io/v1alpha1\n";

class ComponentUpdateCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fc::Options options;
    options.work_dir = std::filesystem::path(sandbox_.Root()) / "cluster";
    cluster_ = std::make_unique<fc::FakeCluster>(options);
    auto started = cluster_->Start();
    ASSERT_TRUE(started) << started.error().What();
    sandbox_.SetEnv("KUBECONFIG", cluster_->KubeconfigPath().string());
    sandbox_.WriteFile("front/.zevo/config.yaml",
                       std::string(kHead) +
                           "ComponentSettings:\n  Type: nodejs\n  SourceLocation: ./\n"
                           "  SourceType: local\n  Ref: v1\n  Application: app\n"
                           "  Project: myproject\n  Name: frontend\n");
    sandbox_.WriteFile("front/site/index.js", "console.log(1)\n");
    sandbox_.WriteFile("front/app.war", "war");
    dir_ = sandbox_.Root() + "/front";
  }
  void TearDown() override {
    if (cluster_) cluster_->Stop();
  }
  RunResult Run(const std::vector<std::string>& args) {
    return sandbox_.Run(args, RunOptions{.cwd = dir_});
  }
  std::string Config() { return sandbox_.ReadFile(dir_ + "/.zevo/config.yaml"); }

  Sandbox sandbox_;
  std::unique_ptr<fc::FakeCluster> cluster_;
  std::string dir_;
};

TEST_F(ComponentUpdateCommandTest, RefusesBadSourceOptionsAndKeepsTheConfiguration) {
  const std::string before = Config();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"update"}, "The source can be either --binary or --local or --git"},
      {{"update", "--git", "https://example.invalid/r.git", "--local", "site"},
       "The source can be either --binary or --local or --git"},
      {{"update", "--local", "missing"},
       "error while validating source path: stat missing: no such file or directory"},
      {{"update", "--local", "app.war"},
       "source path for component created for local source needs to be a directory"},
      {{"update", "--local", "site", "--ref", "main"},
       "The --ref flag is only valid for --git flag"},
      {{"update", "--binary", "../app.war", "--local", "missing"},
       "../app.war binary needs to be inside of the context directory"},
      // The configuration cannot even be read below a file.
      {{"update", "--local", "site", "--context", dir_ + "/app.war"}, "not a directory"},
      {{"update", "--local", "site", "-o", "json"},
       "Machine readable output is not yet implemented for this command"},
      {{"update", "extra", "--local", "site"}, "unknown command"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_THAT(r.err, HasSubstr(c.message)) << c.args[1];
  }
  EXPECT_EQ(Config(), before);
}

}  // namespace
}  // namespace zevo::testing

namespace zevo::testing {
namespace {

TEST_F(ComponentUpdateCommandTest, LocalToGitRecordsTheSourceAndBuildsFromIt) {
  auto added = cluster_->AddBuilderImage("halvoreen", "nodejs", {"latest"}, {}, {"8080/tcp"});
  ASSERT_TRUE(added) << added.error().What();
  // A local component runs the supervisor, with its application-root data
  // volume mounted.
  json dc = classic::Component(kNs, "frontend", "app");
  json& pod = dc["spec"]["template"]["spec"];
  pod["volumes"].push_back({{"name", "frontend-app-q7bdata"},
                            {"persistentVolumeClaim", {{"claimName", "frontend-app-q7bdata"}}}});
  pod["containers"][0]["volumeMounts"].push_back(
      {{"name", "frontend-app-q7bdata"}, {"mountPath", "/opt/app-root"}});
  ASSERT_TRUE(cluster_->Put(dc));
  ASSERT_TRUE(cluster_->Put({{"apiVersion", "v1"},
                             {"kind", "PersistentVolumeClaim"},
                             {"metadata", {{"name", "frontend-app-q7bdata"}, {"namespace", kNs}}},
                             {"spec", {{"resources", {{"requests", {{"storage", "1Gi"}}}}}}}}));

  auto r = sandbox_.Run({"update", "--git", "https://git.example.invalid/r.git", "--ref", "v2"},
                        RunOptions{.cwd = dir_, .timeout = std::chrono::seconds(60)});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("The component frontend was updated successfully"));
  const std::string config = Config();
  EXPECT_THAT(config, HasSubstr("SourceLocation: https://git.example.invalid/r.git"));
  EXPECT_THAT(config, HasSubstr("SourceType: git"));
  EXPECT_THAT(config, HasSubstr("Ref: v2"));
  auto bc = cluster_->Get("build.halvoreen.io", "buildconfigs", kNs, "frontend-app");
  ASSERT_TRUE(bc.has_value());
  EXPECT_EQ((*bc)["spec"]["source"]["git"]["uri"], "https://git.example.invalid/r.git");
  // Built from git, the component no longer runs the supervisor.
  EXPECT_FALSE(cluster_->Get("", "persistentvolumeclaims", kNs, "frontend-app-q7bdata"));
}

}  // namespace
}  // namespace zevo::testing
