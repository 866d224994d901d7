// The classic and devfile forms against the loopback fake cluster.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/cli/command.h"
#include "lib/scratch/scoped_env.h"
#include "lib/scratch/scratch_dir.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/kclient/kclient.h"
#include "pkg/testingutil/fakecluster/fake_cluster.h"
#include "pkg/zevo/genericclioptions/context.h"
#include "pkg/zevo/genericclioptions/context_test_util.h"

namespace zevo::genericclioptions {
namespace {

namespace fs = std::filesystem;
namespace fc = zevo::testingutil::fakecluster;

using Flags = std::map<std::string, std::string>;

using testing::WriteFile;

class ClassicContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testingutil::FreshTestDir("context-cluster-test");
    fs::create_directories(dir_ / "component");
    env_.Set("GLOBALZEVOCONFIG", dir_ / "preference.yaml");
    env_.Set("ZEVO_PUSH_TARGET", "kube");
    env_.Unset("LOCALZEVOCONFIG");
    env_.Unset("ENVINFO");
    env_.Unset("KUBERNETES_SERVICE_HOST");
    fc::Options options;
    options.namespaces = {"halvoreen", "shop"};
    options.work_dir = dir_ / "cluster";
    options.controllers.deployment_configs = false;
    cluster_ = std::make_unique<fc::FakeCluster>(options);
    auto started = cluster_->Start();
    ASSERT_TRUE(started) << started.error().What();
    env_.Set("KUBECONFIG", cluster_->KubeconfigPath());
    for (auto [name, ns] : {std::pair{"web-shop", "myproject"}, {"api-shop", "shop"}}) {
      auto put = cluster_->Put({{"apiVersion", "apps.halvoreen.io/v1"},
                                {"kind", "DeploymentConfig"},
                                {"metadata", {{"name", name}, {"namespace", ns}}}});
      ASSERT_TRUE(put) << put.error().What();
    }
  }
  void TearDown() override {
    cluster_->Stop();
    fs::remove_all(dir_);
  }

  // "zevo <words...>" with the flags a context reads, --context naming the
  // component directory and `flags` set.
  cli::Command& Command(const std::vector<std::string>& words, const Flags& flags = {}) {
    cli::Command& at = trees_.emplace_back().Leaf(words);
    EXPECT_TRUE(at.Flags().Set("context", (dir_ / "component").string()));
    for (const auto& [name, value] : flags) EXPECT_TRUE(at.Flags().Set(name, value));
    return at;
  }

  void WriteLocalConfig(const std::string& settings) {
    testing::WriteLocalConfig(dir_ / "component", settings);
  }

  // Every project lookup fails with an internal error.
  void BreakProjectLookups() {
    fc::Fault fault;
    fault.method = "GET";
    fault.path_contains = "/projects/";
    fault.code = 500;
    fault.times = -1;
    cluster_->InjectFault(fault);
  }

  fs::path dir_;
  std::unique_ptr<fc::FakeCluster> cluster_;
  std::list<testing::Tree> trees_;
  testingutil::ScopedEnv env_;
};

std::string PermissionMessage(const std::string& project) {
  return "You don't have permission to create or set project '" + project +
         "' or the project doesn't exist. Please create or set a different project\n\t"
         "zevo project create|set <project_name>";
}

TEST_F(ClassicContextTest, ProjectResolution) {
  struct Case {
    std::string name;
    std::vector<std::string> words;
    Flags flags{};
    std::string configured{};  // the local configuration's project, "" for none
    bool broken_lookups = false;
    std::optional<std::string> failure{};  // the whole text, or any when ""
    std::string project{};
  };
  const std::vector<Case> cases = {
      {.name = "flag",
       .words = {"list"},
       .flags = {{"project", "shop"}},
       .configured = "halvoreen",
       .project = "shop"},
      {.name = "flag need not exist",
       .words = {"list"},
       .flags = {{"project", "ghost"}},
       .project = "ghost"},
      {.name = "flag lookup fails",
       .words = {"list"},
       .flags = {{"project", "shop"}},
       .broken_lookups = true,
       .failure = ""},
      {.name = "flag lookup fails for create",
       .words = {"create"},
       .flags = {{"project", "shop"}},
       .broken_lookups = true,
       .failure = ""},
      {.name = "configuration", .words = {"list"}, .configured = "shop", .project = "shop"},
      {.name = "configuration need not exist",
       .words = {"create"},
       .configured = "ghost",
       .project = "ghost"},
      {.name = "kubeconfig", .words = {"list"}, .project = "myproject"},
      {.name = "configuration lookup fails: list goes on",
       .words = {"list"},
       .configured = "shop",
       .broken_lookups = true,
       .project = "shop"},
      {.name = "configuration lookup fails: create",
       .words = {"create"},
       .configured = "shop",
       .broken_lookups = true,
       .failure = PermissionMessage("shop")},
      {.name = "configuration lookup fails: delete",
       .words = {"delete"},
       .flags = {{"app", "a"}},
       .configured = "shop",
       .broken_lookups = true,
       .failure = PermissionMessage("shop")},
      {.name = "configuration lookup fails: component create",
       .words = {"component", "create"},
       .configured = "shop",
       .broken_lookups = true,
       .failure = PermissionMessage("shop")},
      {.name = "kubeconfig lookup fails: project create goes on",
       .words = {"project", "create"},
       .broken_lookups = true,
       .project = "myproject"},
      {.name = "kubeconfig lookup fails: project delete goes on",
       .words = {"project", "delete"},
       .broken_lookups = true,
       .project = "myproject"},
      {.name = "kubeconfig lookup fails: url create",
       .words = {"url", "create"},
       .broken_lookups = true,
       .failure = PermissionMessage("myproject")},
      // The name is written into the message as it is, never read as a pattern.
      {.name = "name with percent and braces",
       .words = {"create"},
       .configured = "a%sb{}c%d",
       .broken_lookups = true,
       .failure = PermissionMessage("a%sb{}c%d")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "component" / ".zevo");
    cluster_->ClearFaults();
    if (c.broken_lookups) BreakProjectLookups();
    WriteLocalConfig("  Name: web\n" +
                     (c.configured.empty() ? "" : "  Project: " + c.configured + "\n"));
    auto ctx = TryNewContext(Command(c.words, c.flags), {});
    if (c.failure) {
      testing::ExpectRefused(ctx, *c.failure);
    } else {
      ASSERT_TRUE(ctx) << ctx.error().error.What();
      EXPECT_EQ((*ctx)->Project, c.project);
      ASSERT_NE((*ctx)->Client, nullptr);
      EXPECT_EQ((*ctx)->Client->Namespace, c.project);
      ASSERT_NE((*ctx)->KClient, nullptr);
      EXPECT_TRUE((*ctx)->LocalConfigInfo);
      EXPECT_FALSE((*ctx)->EnvSpecificInfo);
    }
  }
}

TEST_F(ClassicContextTest, ApplicationDefaulting) {
  struct Case {
    Flags flags;
    std::string configured;
    bool create_app;
    std::string application;
  };
  const std::vector<Case> cases = {
      {{{"app", "flagged"}}, "shop", true, "flagged"},
      {{}, "shop", true, "shop"},
      {{}, "shop", false, "shop"},
      {{}, "", true, "app"},
      {{}, "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured + (c.create_app ? " creating" : ""));
    fs::remove_all(dir_ / "component" / ".zevo");
    WriteLocalConfig(c.configured.empty() ? "  Type: nodejs\n"
                                          : "  Application: " + c.configured + "\n");
    auto ctx = TryNewContext(Command({"list"}, c.flags), {.create_app_if_needed = c.create_app});
    ASSERT_TRUE(ctx) << ctx.error().error.What();
    EXPECT_EQ((*ctx)->Application, c.application);
  }
}

TEST_F(ClassicContextTest, ComponentResolution) {
  WriteLocalConfig("  Name: local\n  Application: shop\n");
  struct Case {
    std::string name;
    Flags flags;
    std::optional<std::string> error_line;
    std::string component;
  };
  const std::vector<Case> cases = {
      {"configuration", {}, std::nullopt, "local"},
      {"flag naming a pushed component", {{"component", "web"}}, std::nullopt, "web"},
      {"flag in another project", {{"component", "api"}, {"project", "shop"}}, std::nullopt, "api"},
      {"flag naming nothing",
       {{"component", "ghost"}},
       "Component ghost does not exist in application shop",
       ""},
      {"flag in the wrong application",
       {{"component", "web"}, {"app", "other"}},
       "Component web does not exist in application other",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ctx = TryNewContext(Command({"component", "describe"}, c.flags), {});
    if (c.error_line) {
      ASSERT_FALSE(ctx);
      EXPECT_TRUE(ctx.error().error_line);
      EXPECT_EQ(ctx.error().error.What(), *c.error_line);
    } else {
      ASSERT_TRUE(ctx) << ctx.error().error.What();
      EXPECT_EQ((*ctx)->cmp, c.component);
      EXPECT_EQ((*ctx)->TryComponent().value_or("failed"), c.component);
    }
  }
  // Without an application the object name cannot be formed: the error exit.
  fs::remove_all(dir_ / "component" / ".zevo");
  WriteLocalConfig("  Name: local\n");
  auto ctx = TryNewContext(Command({"component", "describe"}, {{"component", "web"}}), {});
  ASSERT_FALSE(ctx);
  EXPECT_FALSE(ctx.error().error_line);
  EXPECT_TRUE(ctx.error().error.What().starts_with("unable to create namespaced name"));
}

TEST_F(ClassicContextTest, ComponentAllowingEmpty) {
  WriteLocalConfig("  Application: shop\n");
  auto made = TryNewContext(Command({"list"}), {});
  ASSERT_TRUE(made) << made.error().error.What();
  Context& ctx = **made;
  ASSERT_TRUE(ctx.cmp.empty());

  auto none = ctx.TryComponentAllowingEmpty(false);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().error_line);
  EXPECT_EQ(none.error().error.What(), "No component is set");
  EXPECT_EQ(ctx.TryComponentAllowingEmpty(true).value_or("failed"), "");
  // One empty name changes nothing and checks nothing, even when empty is not allowed.
  EXPECT_EQ(ctx.TryComponentAllowingEmpty(false, {""}).value_or("failed"), "");

  auto ghost = ctx.TryComponentAllowingEmpty(false, {"ghost"});
  ASSERT_FALSE(ghost);
  EXPECT_EQ(ghost.error().error.What(), "Component ghost does not exist in application shop");
  EXPECT_TRUE(ctx.cmp.empty());

  EXPECT_EQ(ctx.TryComponentAllowingEmpty(false, {"web"}).value_or("failed"), "web");
  EXPECT_EQ(ctx.TryComponent().value_or("failed"), "web");
  EXPECT_EQ(ctx.TryComponent({""}).value_or("failed"), "web");

  auto many = ctx.TryComponentAllowingEmpty(true, {"a", "b"});
  ASSERT_FALSE(many);
  EXPECT_TRUE(many.error().error_line);
  EXPECT_EQ(many.error().error.What(),
            "ComponentAllowingEmpty function only accepts one optional argument, was given: [a b]");
}

TEST_F(ClassicContextTest, UpdatedContextReadsTheConfigurationAgain) {
  WriteLocalConfig("  Name: web\n");
  auto made = TryNewContext(Command({"component", "push"}), {});
  ASSERT_TRUE(made) << made.error().error.What();
  EXPECT_EQ((*made)->Application, "");
  fs::remove_all(dir_ / "component" / ".zevo");
  WriteLocalConfig("  Name: web2\n  Project: shop\n");
  auto updated = UpdatedContext(**made);
  ASSERT_FALSE(updated.error) << updated.error->What();
  ASSERT_TRUE(updated.config);
  EXPECT_EQ(updated.config->GetName(), "web2");
  ASSERT_NE(updated.context, nullptr);
  EXPECT_EQ(updated.context->Application, "app");
  EXPECT_EQ(updated.context->Project, "shop");
  EXPECT_EQ(updated.context->cmp, "web2");
  EXPECT_EQ(updated.context->command, (*made)->command);
}

TEST_F(ClassicContextTest, UnreachableServer) {
  cluster_->Stop();
  WriteLocalConfig("  Name: web\n  Application: shop\n  Project: shop\n");
  // Creating the clients sends nothing; the lookups fail.
  auto listed = TryNewContext(Command({"list"}), {});
  ASSERT_TRUE(listed) << listed.error().error.What();
  EXPECT_EQ((*listed)->Project, "shop");
  EXPECT_EQ((*listed)->cmp, "web");

  auto created = TryNewContext(Command({"create"}), {});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().error.What(), PermissionMessage("shop"));

  auto flagged = TryNewContext(Command({"list"}, {{"project", "shop"}}), {});
  ASSERT_FALSE(flagged);
  EXPECT_FALSE(flagged.error().error_line);
  EXPECT_NE(flagged.error().error.What(), PermissionMessage("shop"));

  // A component that cannot be read is not taken for an absent one: the
  // lookup's failure goes through the error exit.
  auto component = TryNewContext(Command({"list"}, {{"component", "web"}}), {});
  ASSERT_FALSE(component);
  EXPECT_FALSE(component.error().error_line);
  EXPECT_TRUE(
      component.error().error.What().starts_with("unable to check whether component web exists: "))
      << component.error().error.What();

  // The devfile form: a namespace given by flag must be read, others need not.
  WriteFile(dir_ / "component" / ".zevo" / "env" / "env.yaml",
            "ComponentSettings:\n  Name: web\n  Namespace: shop\n");
  EXPECT_FALSE(TryNewDevfileContext(Command({"push"}, {{"project", "shop"}})));
  auto pushed = TryNewDevfileContext(Command({"push"}));
  ASSERT_TRUE(pushed) << pushed.error().error.What();
  EXPECT_EQ((*pushed)->KClient->Namespace, "shop");
}

TEST_F(ClassicContextTest, MissingKubeconfigEndsIt) {
  env_.Set("KUBECONFIG", dir_ / "nothing-here");
  WriteLocalConfig("  Name: web\n");
  auto ctx = TryNewContext(Command({"list"}), {});
  ASSERT_FALSE(ctx);
  EXPECT_FALSE(ctx.error().error_line);
  EXPECT_NE(ctx.error().error.What().find("Please login to your server"), std::string::npos);
}

TEST_F(ClassicContextTest, DevfileNamespaceResolution) {
  struct Case {
    std::string name;
    std::vector<std::string> words;
    Flags flags{};
    std::string env_namespace{};
    std::optional<std::string> failure{};
    std::string ns{};
  };
  const std::vector<Case> cases = {
      {.name = "flag",
       .words = {"push"},
       .flags = {{"project", "shop"}},
       .env_namespace = "halvoreen",
       .ns = "shop"},
      {.name = "flag naming nothing",
       .words = {"push"},
       .flags = {{"project", "ghost"}},
       .failure = ""},
      {.name = "environment file", .words = {"push"}, .env_namespace = "shop", .ns = "shop"},
      {.name = "kubeconfig", .words = {"push"}, .ns = "myproject"},
      {.name = "missing namespace: push goes on",
       .words = {"push"},
       .env_namespace = "ghost",
       .ns = "ghost"},
      {.name = "missing namespace: delete",
       .words = {"delete"},
       .env_namespace = "ghost",
       .failure =
           "You don't have permission to create or set namespace 'ghost' or the namespace doesn't "
           "exist. Please create or set a different namespace\n\t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "component" / ".zevo");
    WriteFile(dir_ / "component" / ".zevo" / "env" / "env.yaml",
              "ComponentSettings:\n  Name: web\n" +
                  (c.env_namespace.empty() ? "" : "  Namespace: " + c.env_namespace + "\n"));
    auto ctx = TryNewDevfileContext(Command(c.words, c.flags));
    if (c.failure) {
      ASSERT_FALSE(ctx);
      if (!c.failure->empty()) {
        EXPECT_EQ(ctx.error().error.What(), *c.failure);
      } else {
        EXPECT_TRUE(ctx.error().error.IsNotFound()) << ctx.error().error.What();
      }
    } else {
      ASSERT_TRUE(ctx) << ctx.error().error.What();
      EXPECT_EQ((*ctx)->KClient->Namespace, c.ns);
      EXPECT_EQ((*ctx)->Client, nullptr);
      EXPECT_TRUE((*ctx)->Project.empty());
    }
  }
}

}  // namespace
}  // namespace zevo::genericclioptions
