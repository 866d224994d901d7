// The command context as a user meets it: a program whose commands build a
// context (tests/context_probe.cpp) run as a process against the loopback
// fake cluster, in and outside a component directory.
#include <cstdlib>

#include "tests/cluster_fixture.h"

namespace zevo::testing {
namespace {

class ContextProcessTest : public ClusterTest {
 protected:
  void SetUp() override {
    const char* probe = std::getenv("CONTEXT_PROBE");
    ASSERT_NE(probe, nullptr);
    probe_ = probe;
    ASSERT_NO_FATAL_FAILURE(StartCluster(NoRolloutOptions({"halvoreen", "shop"})));
    auto put = cluster_->Put({{"apiVersion", "apps.halvoreen.io/v1"},
                              {"kind", "DeploymentConfig"},
                              {"metadata", {{"name", "web-shop"}, {"namespace", "shop"}}}});
    ASSERT_TRUE(put) << put.error().What();
    sandbox_.SetEnv("ZEVO_PUSH_TARGET", "kube");
    stdfs::create_directories(Dir());
  }

  std::string Dir() const { return sandbox_.Root() + "/comp"; }
  void Configure(const std::string& settings) {
    sandbox_.WriteFile(Dir() + "/.zevo/config.yaml",
                       "kind: LocalConfig\napiversion: zevo.halvoreen.io/v1alpha1\n"
                       "ComponentSettings:\n" +
                           settings);
  }
  RunResult Run(const std::vector<std::string>& args) {
    return sandbox_.RunProgram(probe_, args, "", Dir());
  }

  std::string probe_;
};

TEST_F(ContextProcessTest, OutsideAComponentDirectory) {
  struct Case {
    std::vector<std::string> args;
    bool runs;
  };
  const std::vector<Case> cases = {
      {{"url", "list"}, false},
      {{"push"}, false},
      {{"delete"}, false},
      {{"component", "push"}, false},
      {{"project", "list"}, true},
      {{"delete", "--app", "shop"}, true},
      {{"component", "push", "--app", "shop"}, true},
      {{"catalog", "list", "components"}, true},
      {{"create"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = Run(c.args);
    if (c.runs) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_THAT(r.out, HasSubstr("project=myproject\n"));
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_THAT(r.err, HasSubstr(kNotAComponent));
      EXPECT_EQ(r.out, "");
    }
  }
  // The describe service command of the catalog passes with a diagnostic line.
  auto r = Run({"-v", "4", "catalog", "describe", "service"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("There is NO config file that exists, we are however ignoring this "
                               "as the ignoreMissingConfiguration flag has been passed in as "
                               "true"));
  // `create` falls back to the application "app".
  EXPECT_THAT(Run({"create"}).out, HasSubstr("app=app\n"));
}

TEST_F(ContextProcessTest, ResolvesFromFlagsConfigurationAndKubeconfig) {
  Configure("  Name: web\n  Application: shop\n  Project: shop\n");
  auto r = Run({"push"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            // The Kubernetes client keeps the kubeconfig's namespace in this form.
            "project=shop\napp=shop\ncomponent=web\nclient=yes\nkclient=myproject\nconfig=yes\n"
            "env=none\n");

  // A project given by flag need not exist.
  r = Run({"list", "--project", "ghost"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("project=ghost\n"));

  // --context reads the configuration of another directory.
  r = sandbox_.RunProgram(probe_, {"list", "--context", Dir()}, "", sandbox_.Root());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("project=shop\napp=shop\ncomponent=web\n"));
}

TEST_F(ContextProcessTest, ComponentThatDoesNotExist) {
  Configure("  Name: web\n  Application: shop\n  Project: shop\n");
  auto r = Run({"list", "--component", "ghost"});
  EXPECT_THAT(r, FailsWith("Component ghost does not exist in application shop"));
  EXPECT_EQ(r.out, "");

  r = Run({"list", "--component", "web"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("component=web\n"));

  // In machine-readable mode the error line is silent; the status stays.
  r = Run({"-o", "json", "list", "--component", "ghost"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, Not(HasSubstr("does not exist")));
  EXPECT_EQ(r.out, "");
}

TEST_F(ContextProcessTest, NoComponentIsSet) {
  Configure("  Application: shop\n");
  auto r = Run({"push"});
  EXPECT_THAT(r, FailsWith("No component is set"));
  EXPECT_EQ(r.out, "");
}

TEST_F(ContextProcessTest, MachineReadableErrorDocument) {
  auto r = Run({"-o", "json", "url", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err + r.out, HasSubstr("\"Error\""));
  EXPECT_THAT(r.err + r.out, HasSubstr(kNotAComponent));
}

TEST_F(ContextProcessTest, UnreachableServer) {
  Configure("  Name: web\n  Application: shop\n  Project: a%sb{}\n");
  cluster_->Stop();
  // Only create and delete outside the project group stop.
  auto r = Run({"create"});
  EXPECT_THAT(r, FailsWith("You don't have permission to create or set project 'a%sb{}' or "
                           "the project doesn't exist. Please create or set a different "
                           "project\n\tzevo project create|set <project_name>"));
  EXPECT_THAT(Run({"delete"}),
              FailsWith("You don't have permission to create or set project 'a%sb{}'"));
  for (const auto& args : std::vector<std::vector<std::string>>{{"list"}, {"project", "create"}}) {
    SCOPED_TRACE(args[0]);
    r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("project=a%sb{}\n"));
  }
  // A project given by flag must be looked up.
  r = Run({"list", "--project", "shop"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

TEST_F(ContextProcessTest, DevfileForm) {
  sandbox_.SetEnv("CONTEXT_PROBE_FORM", "devfile");
  sandbox_.WriteFile(Dir() + "/.zevo/env/env.yaml",
                     "ComponentSettings:\n  Name: web\n  Namespace: shop\n");
  auto r = Run({"push"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "project=\napp=\ncomponent=\nclient=none\nkclient=shop\nconfig=none\nenv=yes\n");

  EXPECT_THAT(Run({"push", "--project", "ghost"}), FailsWith("ghost"));

  // Pushing to Docker contacts no cluster: a kubeconfig is not even needed.
  sandbox_.SetEnv("ZEVO_PUSH_TARGET", "docker");
  sandbox_.SetEnv("KUBECONFIG", sandbox_.Root() + "/no-such-kubeconfig");
  cluster_->Stop();
  r = Run({"push", "--project", "ghost"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "project=\napp=\ncomponent=\nclient=none\nkclient=none\nconfig=none\nenv=none\n");
}

}  // namespace
}  // namespace zevo::testing
