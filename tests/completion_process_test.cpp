// Shell completion as the shell asks for it: COMP_LINE set, candidates one
// per line on standard output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "pkg/testingutil/fakecluster/fake_cluster.h"
#include "tests/harness.h"

namespace zevo::testing {
namespace {

TEST(CompletionProcessTest, CommandWordsAndFlags) {
  struct Case {
    std::string line;
    std::string out;
  } cases[] = {
      {"zevo vers", "version\n"},
      {"zevo version --cl", "--client\n"},
      {"zevo utils ", "terminal\n"},
      {"zevo utils terminal ", ""},  // no predictor registered: nothing offered
      {"zevo pref", "preference\n"},
  };
  for (const Case& c : cases) {
    Sandbox box;
    box.SetEnv("COMP_LINE", c.line);
    RunResult r = box.Run({});
    EXPECT_EQ(r.status, 0) << c.line;
    EXPECT_EQ(r.out, c.out) << c.line;
    EXPECT_EQ(r.err, "") << c.line;
  }
}

// Predictors that read the cluster, through the registrations of the real
// commands: projects, applications, the working directory's storage.
TEST(CompletionProcessTest, PredictorsOfTheCommands) {
  namespace fc = zevo::testingutil::fakecluster;
  Sandbox box;
  fc::Options options;
  options.namespaces = {"halvoreen", "shop"};
  options.work_dir = std::filesystem::path(box.Root()) / "cluster";
  fc::FakeCluster cluster(options);
  ASSERT_TRUE(cluster.Start());
  box.SetEnv("KUBECONFIG", cluster.KubeconfigPath().string());
  ASSERT_TRUE(cluster.Put({{"apiVersion", "apps.halvoreen.io/v1"},
                           {"kind", "DeploymentConfig"},
                           {"metadata",
                            {{"name", "web-store"},
                             {"namespace", "myproject"},
                             {"labels", {{"app.kubernetes.io/part-of", "store"}}}}}}));
  box.WriteFile(box.Root() + "/.zevo/config.yaml",
                "kind: LocalConfig\napiversion: zevo.halvoreen.io/v1alpha1\nComponentSettings:\n"
                "  Name: web\n  Application: store\n  Project: myproject\n  Storage:\n"
                "  - Name: data\n    Size: 1Gi\n    Path: /data\n  - Name: cache\n    Size: 1Gi\n"
                "    Path: /cache\n");
  struct Case {
    std::string line;
    std::string out;
  } cases[] = {
      {"zevo project set s", "shop\n"},
      {"zevo project set my", "myproject\n"},
      // Already typed as an argument: nothing at all.
      {"zevo project set shop ", ""},
      {"zevo app describe ", "store\n"},
      {"zevo app describe store ", ""},
      {"zevo storage delete ", "data\ncache\n"},
      {"zevo storage delete c", "cache\n"},
      {"zevo storage delete data ", ""},
  };
  for (const Case& c : cases) {
    box.SetEnv("COMP_LINE", c.line);
    RunResult r = box.Run({});
    EXPECT_EQ(r.status, 0) << c.line << r.err;
    EXPECT_EQ(r.out, c.out) << c.line;
  }
  cluster.Stop();
}

}  // namespace
}  // namespace zevo::testing
