// The factory's choice of adapter, without any server: client creation only
// reads the kubeconfig and sends nothing.
#include "pkg/devfile/adapters/adapters.h"

#include <cstdlib>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "lib/scratch/scoped_env.h"
#include "lib/scratch/scratch_dir.h"
#include "pkg/devfile/adapters/docker/adapter.h"
#include "pkg/devfile/adapters/docker/component/adapter.h"
#include "pkg/devfile/adapters/kubernetes/adapter.h"
#include "pkg/devfile/adapters/kubernetes/component/adapter.h"

namespace zevo::devfile::adapters {
namespace {

class FactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testingutil::FreshTestDir("zevo-factory");
    const auto kubeconfig = dir_ / "kubeconfig";
    std::ofstream(kubeconfig) << R"(apiVersion: v1
kind: Config
clusters:
- name: c
  cluster: {server: "https://127.0.0.1:1"}
users:
- name: u
  user: {token: t}
contexts:
- name: ctx
  context: {cluster: c, user: u, namespace: current-ns}
current-context: ctx
)";
    kubeconfig_.emplace("KUBECONFIG", kubeconfig.string());
    // Preferences, should anything read them, come from an empty scratch file.
    preferences_.emplace("GLOBALZEVOCONFIG", (dir_ / "preference.yaml").string());
  }

  // The namespace of the Kubernetes component adapter inside `platform`.
  static std::string NamespaceOf(PlatformAdapter& platform) {
    auto* wrapper = dynamic_cast<kubernetes::Adapter*>(&platform);
    if (wrapper == nullptr) return "<not the Kubernetes adapter>";
    auto* component = dynamic_cast<kubernetes::component::Adapter*>(&wrapper->ComponentAdapter());
    if (component == nullptr) return "<not the Kubernetes component adapter>";
    return component->Client.Namespace;
  }

  std::filesystem::path dir_;
  std::optional<testingutil::ScopedEnv> kubeconfig_;
  std::optional<testingutil::ScopedEnv> preferences_;
};

TEST_F(FactoryTest, KubernetesTargetTakesTheContextsNamespaceOrKeepsTheCurrentOne) {
  testingutil::ScopedEnv target("ZEVO_PUSH_TARGET", "kube");
  struct Case {
    std::string ns;
    std::string want;
  };
  for (const Case& c : {Case{"elsewhere", "elsewhere"}, Case{"", "current-ns"}}) {
    auto adapter =
        NewPlatformAdapter("app", parser::DevfileObj{}, kubernetes::KubernetesContext{c.ns});
    ASSERT_TRUE(adapter) << adapter.error().What();
    EXPECT_EQ(NamespaceOf(**adapter), c.want) << "context namespace " << c.ns;
    auto* component = dynamic_cast<kubernetes::component::Adapter*>(
        &dynamic_cast<kubernetes::Adapter&>(**adapter).ComponentAdapter());
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(component->ComponentName, "app");
  }
}

TEST_F(FactoryTest, KubernetesTargetRefusesAMissingOrForeignContext) {
  for (const char* target_value : {"kube", ""}) {
    testingutil::ScopedEnv target("ZEVO_PUSH_TARGET", target_value);
    for (const std::any& context : {std::any(), std::any(std::string("ns")),
                                    std::any(std::make_shared<kubernetes::KubernetesContext>())}) {
      auto adapter = NewPlatformAdapter("app", parser::DevfileObj{}, context);
      ASSERT_FALSE(adapter);
      EXPECT_EQ(adapter.error().What(), "Error retrieving context for Kubernetes");
    }
  }
}

TEST_F(FactoryTest, KubernetesClientErrorsComeBackFromTheFactory) {
  testingutil::ScopedEnv target("ZEVO_PUSH_TARGET", "kube");
  testingutil::ScopedEnv kubeconfig("KUBECONFIG", (dir_ / "missing-kubeconfig").string());
  auto adapter = NewPlatformAdapter("app", parser::DevfileObj{}, kubernetes::KubernetesContext{});
  ASSERT_FALSE(adapter);
  EXPECT_NE(adapter.error().What().find("active kubernetes context"), std::string::npos)
      << adapter.error().What();
}

TEST_F(FactoryTest, DockerTargetIgnoresThePlatformContext) {
  testingutil::ScopedEnv target("ZEVO_PUSH_TARGET", "docker");
  for (const std::any& context :
       {std::any(), std::any(kubernetes::KubernetesContext{"ns"}), std::any(42)}) {
    auto adapter = NewPlatformAdapter("app", parser::DevfileObj{}, context);
    ASSERT_TRUE(adapter) << adapter.error().What();
    auto* wrapper = dynamic_cast<docker::Adapter*>(adapter->get());
    ASSERT_NE(wrapper, nullptr);
    auto* component = dynamic_cast<docker::component::Adapter*>(&wrapper->ComponentAdapter());
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(component->ComponentName, "app");
  }
}

TEST_F(FactoryTest, PreferenceChoosesTheTargetWhenTheVariableIsUnset) {
  testingutil::ScopedEnv target;
  target.Unset("ZEVO_PUSH_TARGET");
  std::ofstream(dir_ / "preference.yaml")
      << "kind: Preference\napiversion: zevo.halvoreen.io/v1alpha1\n"
         "ZevoSettings:\n  PushTarget: docker\n";
  auto adapter = NewPlatformAdapter("app", parser::DevfileObj{}, std::any());
  ASSERT_TRUE(adapter) << adapter.error().What();
  EXPECT_NE(dynamic_cast<docker::Adapter*>(adapter->get()), nullptr);
}

}  // namespace
}  // namespace zevo::devfile::adapters
