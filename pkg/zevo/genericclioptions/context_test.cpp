#include "pkg/zevo/genericclioptions/context.h"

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
#include "pkg/kclient/kclient.h"
#include "pkg/zevo/genericclioptions/context_test_util.h"

namespace zevo::genericclioptions {
namespace {

namespace fs = std::filesystem;

using testing::Tree;
using testing::WriteFile;

class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testingutil::FreshTestDir("context_test");
    fs::create_directories(dir_ / "home");
    fs::create_directories(component_dir());
    env_.Set("HOME", (dir_ / "home").string());
    env_.Unset("LOCALZEVOCONFIG");
    env_.Unset("ENVINFO");
    env_.Set("GLOBALZEVOCONFIG", (dir_ / "home" / "preference.yaml").string());
    env_.Set("ZEVO_PUSH_TARGET", "kube");
    env_.Set("KUBECONFIG", (dir_ / "no-such-kubeconfig").string());
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path component_dir() const { return dir_ / "component"; }

  // The leaf of `words`, its --context naming the component directory.
  cli::Command& Command(const std::vector<std::string>& words,
                        const std::map<std::string, std::string>& flags = {}) {
    cli::Command& cmd = tree_.Leaf(words);
    EXPECT_TRUE(cmd.Flags().Set("context", component_dir().string()));
    for (const auto& [name, value] : flags) EXPECT_TRUE(cmd.Flags().Set(name, value));
    return cmd;
  }

  void WriteLocalConfig(const std::string& settings) {
    testing::WriteLocalConfig(component_dir(), settings);
  }
  void WriteEnvFile(const std::string& settings) {
    WriteFile(component_dir() / ".zevo" / "env" / "env.yaml", "ComponentSettings:\n" + settings);
  }

  // A kubeconfig naming a server on 127.0.0.1 where nothing listens.
  void UseUnreachableCluster(const std::string& ns = "myproject") {
    const fs::path path = dir_ / "kubeconfig";
    WriteFile(path,
              "apiVersion: v1\nkind: Config\n"
              "clusters:\n- name: c\n  cluster:\n    server: https://127.0.0.1:1\n"
              "    insecure-skip-tls-verify: true\n"
              "users:\n- name: u\n  user:\n    token: t\n"
              "contexts:\n- name: x\n  context:\n    cluster: c\n    user: u\n" +
                  (ns.empty() ? std::string() : "    namespace: " + ns + "\n") +
                  "current-context: x\n");
    env_.Set("KUBECONFIG", path.string());
  }

  fs::path dir_;
  testingutil::ScopedEnv env_;
  Tree tree_;
};

constexpr const char* kNotAComponent =
    "The current directory does not represent an zevo component. Use 'zevo create' to create "
    "component here or switch to directory with a component";

TEST_F(ContextTest, ComponentDirectoryRule) {
  struct Case {
    std::vector<std::string> words;
    std::map<std::string, std::string> flags;
    bool required;
  };
  const std::vector<Case> cases = {
      {{"create"}, {}, false},
      {{"component", "create"}, {}, false},
      {{"url", "create"}, {}, true},
      {{"describe"}, {}, true},
      {{"describe"}, {{"app", "shop"}}, false},
      {{"delete"}, {}, true},
      {{"delete"}, {{"app", "shop"}}, false},
      {{"list"}, {}, false},
      {{"project", "list"}, {}, false},
      {{"project", "create"}, {}, false},
      {{"app", "describe"}, {}, false},
      {{"catalog", "list", "components"}, {}, false},
      {{"catalog", "search", "service"}, {}, false},
      {{"catalog", "describe", "service"}, {}, true},
      {{"component", "list"}, {}, false},
      {{"service", "list"}, {}, false},
      {{"component", "push"}, {}, true},
      {{"component", "push"}, {{"app", "shop"}}, false},
      {{"component", "get"}, {}, true},
      {{"logout"}, {}, false},
      {{"service", "create"}, {}, false},
      {{"service", "delete"}, {}, false},
      {{"service", "describe"}, {}, true},
      {{"push"}, {}, true},
      {{"push"}, {{"app", "shop"}}, true},
      {{"link"}, {}, true},
      {{"watch"}, {}, true},
      {{"url", "list"}, {}, true},
      {{"storage", "list"}, {}, true},
      {{"config", "set"}, {}, true},
      {{"debug", "port-forward"}, {}, true},
  };
  for (const auto& c : cases) {
    std::string name = "zevo";
    for (const auto& w : c.words) name += " " + w;
    for (const auto& [k, v] : c.flags) name += " --" + k + "=" + v;
    SCOPED_TRACE(name);
    cli::Command& cmd = Command(c.words, c.flags);
    auto local = GetValidConfig(cmd, false);
    auto env = GetValidEnvinfo(cmd);
    if (c.required) {
      ASSERT_FALSE(local);
      EXPECT_EQ(local.error().error.What(), kNotAComponent);
      EXPECT_FALSE(local.error().error_line);
      ASSERT_FALSE(env);
      EXPECT_EQ(env.error().error.What(), kNotAComponent);
    } else {
      ASSERT_TRUE(local) << local.error().error.What();
      EXPECT_FALSE(local->ConfigFileExists());
      EXPECT_TRUE(env);
    }
    // The ignore-missing switch lets every one of them through.
    auto ignored = GetValidConfig(cmd, true);
    ASSERT_TRUE(ignored);
    EXPECT_FALSE(ignored->ConfigFileExists());
    // Flags set for this case must not leak into the next one.
    for (const auto& [k, v] : c.flags) ASSERT_TRUE(cmd.Flags().Set(k, ""));
  }
}

TEST_F(ContextTest, ExistingFilesAreReadFromTheContextDirectory) {
  WriteLocalConfig("  Name: web\n  Application: shop\n  Project: proj\n");
  WriteEnvFile("  Name: devweb\n  Namespace: devns\n");
  cli::Command& cmd = Command({"url", "list"});
  auto local = GetValidConfig(cmd, false);
  ASSERT_TRUE(local) << local.error().error.What();
  EXPECT_TRUE(local->ConfigFileExists());
  EXPECT_EQ(local->GetName(), "web");
  EXPECT_EQ(local->GetApplication(), "shop");
  auto env = GetValidEnvinfo(cmd);
  ASSERT_TRUE(env);
  EXPECT_EQ(env->GetNamespace(), "devns");
}

TEST_F(ContextTest, RootAndUnreadableSettings) {
  // The root itself never needs a component directory.
  AddContextFlag(tree_.Root());
  ASSERT_TRUE(tree_.Root().Flags().Set("context", component_dir().string()));
  EXPECT_TRUE(GetValidConfig(tree_.Root(), false));

  WriteLocalConfig("  Name: [unclosed\n");
  auto local = GetValidConfig(Command({"list"}), false);
  ASSERT_FALSE(local);
  EXPECT_NE(local.error().error.What(), kNotAComponent);
}

TEST_F(ContextTest, ConfigFormHoldsOnlyTheConfigurationAndOutputFlag) {
  WriteLocalConfig("  Name: web\n  Application: shop\n");
  auto ctx = TryNewConfigContext(Command({"config", "view"}, {{"output", "json"}}));
  ASSERT_TRUE(ctx) << ctx.error().error.What();
  EXPECT_EQ((*ctx)->OutputFlag, "json");
  ASSERT_TRUE((*ctx)->LocalConfigInfo);
  EXPECT_EQ((*ctx)->LocalConfigInfo->GetName(), "web");
  EXPECT_EQ((*ctx)->Client, nullptr);
  EXPECT_EQ((*ctx)->KClient, nullptr);
  EXPECT_TRUE((*ctx)->Application.empty());
  EXPECT_TRUE((*ctx)->cmp.empty());

  fs::remove_all(component_dir() / ".zevo");
  auto missing = TryNewConfigContext(Command({"config", "set"}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().error.What(), kNotAComponent);
}

TEST_F(ContextTest, DevfileFormWithDockerTargetCreatesNoClusterClient) {
  env_.Set("ZEVO_PUSH_TARGET", "docker");
  // No kubeconfig at all: a Kubernetes client could not even be made.
  WriteEnvFile("  Name: devweb\n  Namespace: devns\n");
  auto ctx = TryNewDevfileContext(Command({"push"}, {{"project", "elsewhere"}}));
  ASSERT_TRUE(ctx) << ctx.error().error.What();
  EXPECT_EQ((*ctx)->KClient, nullptr);
  EXPECT_EQ((*ctx)->Client, nullptr);
  EXPECT_FALSE((*ctx)->EnvSpecificInfo);
  EXPECT_TRUE((*ctx)->Project.empty());
  EXPECT_EQ((*ctx)->command->Name(), "push");

  // The environment file is still required where the rule asks for it.
  fs::remove_all(component_dir() / ".zevo");
  auto missing = TryNewDevfileContext(Command({"push"}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().error.What(), kNotAComponent);
}

TEST_F(ContextTest, DevfileFormKubernetesClientFailureEndsIt) {
  WriteEnvFile("  Name: devweb\n  Namespace: devns\n");
  auto ctx = TryNewDevfileContext(Command({"push"}));
  ASSERT_FALSE(ctx);
  EXPECT_FALSE(ctx.error().error_line);
}

TEST_F(ContextTest, DevfileNamespaceWithUnreachableServer) {
  UseUnreachableCluster("kubens");
  struct Case {
    std::vector<std::string> words;
    std::map<std::string, std::string> flags;
    std::string env_namespace;
    std::optional<std::string> failure;  // the whole text, or any when ""
    std::string ns;                      // the resolved namespace otherwise
  };
  const std::string denied_env =
      "You don't have permission to create or set namespace 'devns' or the namespace doesn't "
      "exist. Please create or set a different namespace\n\t";
  const std::string denied_kube =
      "You don't have permission to create or set namespace 'kubens' or the namespace doesn't "
      "exist. Please create or set a different namespace\n\t";
  const std::vector<Case> cases = {
      // A namespace given by flag must be readable, whatever the command.
      {{"url", "list"}, {{"project", "flagns"}}, "devns", "", ""},
      {{"project", "list"}, {{"project", "flagns"}}, "", "", ""},
      // Otherwise only create and delete outside the project group stop.
      {{"url", "list"}, {}, "devns", std::nullopt, "devns"},
      {{"url", "create"}, {}, "devns", denied_env, ""},
      {{"delete"}, {}, "devns", denied_env, ""},
      {{"create"}, {}, "", denied_kube, ""},
      {{"list"}, {}, "", std::nullopt, "kubens"},
      {{"project", "create"}, {}, "", std::nullopt, "kubens"},
      {{"project", "delete"}, {}, "devns", std::nullopt, "devns"},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const auto& w : c.words) name += w + " ";
    SCOPED_TRACE(name + (c.flags.empty() ? "" : "--project"));
    fs::remove_all(component_dir() / ".zevo");
    WriteEnvFile("  Name: devweb\n" +
                 (c.env_namespace.empty() ? "" : "  Namespace: " + c.env_namespace + "\n"));
    cli::Command& cmd = Command(c.words, c.flags);
    auto ctx = TryNewDevfileContext(cmd);
    if (c.failure) {
      testing::ExpectRefused(ctx, *c.failure);
    } else {
      ASSERT_TRUE(ctx) << ctx.error().error.What();
      ASSERT_NE((*ctx)->KClient, nullptr);
      EXPECT_EQ((*ctx)->KClient->Namespace, c.ns);
      EXPECT_TRUE((*ctx)->EnvSpecificInfo);
      EXPECT_TRUE((*ctx)->Project.empty());
    }
    for (const auto& [k, v] : c.flags) ASSERT_TRUE(cmd.Flags().Set(k, ""));
  }
}

TEST_F(ContextTest, DevfileWithoutAnyNamespace) {
  UseUnreachableCluster("");
  WriteEnvFile("  Name: devweb\n");
  // The kubeconfig's context names no namespace: the client says "default".
  auto listed = TryNewDevfileContext(Command({"url", "list"}));
  ASSERT_TRUE(listed) << listed.error().error.What();
  EXPECT_FALSE((*listed)->KClient->Namespace.empty());
}

TEST_F(ContextTest, ContextFlag) {
  cli::Command cmd("push");
  AddContextFlag(cmd);
  cli::Flag* flag = cmd.Flags().Lookup("context");
  ASSERT_NE(flag, nullptr);
  EXPECT_EQ(flag->usage, "Use given context directory as a source for component settings");
  EXPECT_EQ(flag->def_value, "");
  EXPECT_EQ(flag->value->Type(), "string");
  ASSERT_TRUE(cmd.Flags().Parse({"--context", "/tmp/x"}));
  EXPECT_EQ(flag->value->String(), "/tmp/x");

  std::string bound = "stale";
  cli::Command bound_cmd("push");
  AddContextFlag(bound_cmd, &bound);
  EXPECT_EQ(bound, "");
  ASSERT_TRUE(bound_cmd.Flags().Parse({"--context=dir"}));
  EXPECT_EQ(bound, "dir");
}

TEST_F(ContextTest, NowFlag) {
  cli::Command cmd("create");
  AddNowFlag(cmd);
  cli::Flag* flag = cmd.Flags().Lookup("now");
  ASSERT_NE(flag, nullptr);
  EXPECT_EQ(flag->usage, "Push changes to the cluster immediately");
  EXPECT_EQ(flag->def_value, "false");
  ASSERT_TRUE(cmd.Flags().Parse({"--now"}));
  EXPECT_EQ(flag->value->String(), "true");

  bool now = true;
  cli::Command bound_cmd("create");
  AddNowFlag(bound_cmd, &now);
  EXPECT_FALSE(now);
  ASSERT_TRUE(bound_cmd.Flags().Parse({"--now"}));
  EXPECT_TRUE(now);
}

TEST_F(ContextTest, CommonFlagsAreAnnouncedToTheCompletionHook) {
  std::vector<std::string> seen;
  SetCommonFlagHook(
      [&](cli::Command& cmd, const std::string& flag) { seen.push_back(cmd.Name() + ":" + flag); });
  cli::Command push("push");
  AddContextFlag(push);
  AddNowFlag(push);
  AnnounceCommonFlag(push, "project");
  SetCommonFlagHook(nullptr);
  AddContextFlag(*std::make_unique<cli::Command>("unheard"));
  EXPECT_EQ(seen, (std::vector<std::string>{"push:context", "push:now", "push:project"}));
}

TEST_F(ContextTest, ApplyIgnore) {
  WriteFile(component_dir() / ".zevoignore", "# comment\n*.log\n\nbuild/\n");
  std::vector<std::string> rules;
  ApplyIgnore(rules, component_dir().string());
  EXPECT_EQ(rules, (std::vector<std::string>{".git", "*.log", "build/"}));

  std::vector<std::string> given = {"*.tmp"};
  ApplyIgnore(given, component_dir().string());
  EXPECT_EQ(given, (std::vector<std::string>{"*.tmp"}));
}

}  // namespace
}  // namespace zevo::genericclioptions
