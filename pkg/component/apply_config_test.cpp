// Applying the configuration (URLs) and deleting a component, against the
// loopback fake cluster.
#include "pkg/component/apply_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/config/local_config_test_util.h"
#include "pkg/hvclient/fixture_test.h"
#include "pkg/log/capture_test.h"
#include "pkg/log/log.h"
#include "pkg/url/url.h"

namespace zevo::component {
namespace {

using namespace hvclient::testing;
using CapturedOutput = log::capture::Output;
using json = nlohmann::json;

class ApplyConfigTest : public ClusterTest {
 protected:
  void SetUp() override {
    ClusterTest::SetUp();
    env_.Unset("LOCALZEVOCONFIG");
    env_.Unset("ZEVO_EXPERIMENTAL");
    auto dc = cluster_->Put(
        {{"apiVersion", "apps.halvoreen.io/v1"},
         {"kind", "DeploymentConfig"},
         {"metadata",
          {{"name", "web-app"},
           {"namespace", kNs},
           {"labels",
            {{"app.kubernetes.io/instance", "web"}, {"app.kubernetes.io/part-of", "app"}}}}},
         {"spec", {{"replicas", 0}}}});
    ASSERT_TRUE(dc) << dc.error().What();
  }
  void TearDown() override { ClusterTest::TearDown(); }

  // The local configuration of component web in application app with these URLs.
  config::LocalConfigInfo Config(const std::string& urls) {
    auto dir = home_ / "web";
    std::filesystem::create_directories(dir / ".zevo");
    WriteText(dir / ".zevo" / "config.yaml",
              "kind: LocalConfig\napiversion: zevo.halvoreen.io/v1alpha1\nComponentSettings:\n"
              "  Type: nodejs\n  SourceType: local\n  SourceLocation: ./\n  Application: app\n"
              "  Project: myproject\n  Name: web\n" +
                  urls);
    return config::testing::ReadLocalConfig(dir);
  }

  void PushRoute(const std::string& name) {
    auto created = url::Create(&*client_, nullptr, name, 8080, false, "web", "app", "", "");
    ASSERT_TRUE(created) << created.error().What();
  }

  std::vector<std::string> RouteNames() {
    std::vector<std::string> names;
    for (const auto& route : cluster_->List("route.halvoreen.io", "routes", kNs)) {
      names.push_back(route["metadata"]["name"]);
    }
    return names;
  }

  stream::StringWriter stdout_;
};

TEST_F(ApplyConfigTest, ConfiguredRoutesAreCreatedBeforeUnconfiguredOnesAreDeleted) {
  PushRoute("a");
  PushRoute("c");
  auto lc = Config("  Url:\n  - Name: a\n    Port: 8080\n  - Name: b\n    Port: 8080\n");
  CapturedOutput out;
  Status applied = ApplyConfig(&*client_, nullptr, &lc, nullptr, stdout_, false);
  ASSERT_TRUE(applied) << applied.error().What();
  const std::string text = out.Text();
  EXPECT_THAT(text, HasSubstr("Applying URL changes"));
  const auto exists = text.find("URL a already exists");
  const auto created = text.find("URL b: http://b-app-myproject.apps.halvoreen.test created");
  const auto deleted = text.find("URL c successfully deleted");
  ASSERT_NE(exists, std::string::npos) << text;
  ASSERT_NE(created, std::string::npos) << text;
  ASSERT_NE(deleted, std::string::npos) << text;
  EXPECT_LT(exists, created);
  EXPECT_LT(created, deleted);
  EXPECT_THAT(RouteNames(), ::testing::UnorderedElementsAre("a-app", "b-app"));
}

TEST_F(ApplyConfigTest, WithoutURLsOnEitherSideNothingIsPrintedAndOnlyTheListIsAsked) {
  auto lc = Config("");
  CapturedOutput out;
  cluster_->ClearRequests();
  ASSERT_TRUE(ApplyConfig(&*client_, nullptr, &lc, nullptr, stdout_, false));
  EXPECT_EQ(out.Text(), "");
  for (const auto& request : cluster_->Requests()) EXPECT_EQ(request.method, "GET");
}

TEST_F(ApplyConfigTest, AFailedCreationStopsBeforeAnyDeletion) {
  PushRoute("c");
  auto lc = Config("  Url:\n  - Name: b\n    Port: 8080\n");
  cluster_->InjectFault(hvclient::testing::FaultOn("POST", "routes", 500));
  CapturedOutput out;
  Status applied = ApplyConfig(&*client_, nullptr, &lc, nullptr, stdout_, false);
  ASSERT_FALSE(applied);
  EXPECT_THAT(applied.error().What(), ::testing::StartsWith("unable to create url: "));
  EXPECT_THAT(RouteNames(), ::testing::ElementsAre("c-app"));
}

TEST_F(ApplyConfigTest, ExperimentalModeWithoutAKubernetesClientIsAClearErrorNotACrash) {
  env_.Set("ZEVO_EXPERIMENTAL", "true");
  auto env_dir = home_ / "devfile-component";
  std::filesystem::create_directories(env_dir);
  auto env = envinfo::EnvSpecificInfo::NewEnvSpecificInfo(env_dir.string());
  ASSERT_TRUE(env) << env.error().What();
  cluster_->ClearRequests();
  Status applied = ApplyConfig(&*client_, nullptr, nullptr, &*env, stdout_, true);
  ASSERT_FALSE(applied);
  EXPECT_THAT(applied.error().What(), HasSubstr("need a Kubernetes client"));
  EXPECT_TRUE(cluster_->Requests().empty());
}

class DeleteTest : public ClusterTest {
 protected:
  void PutOwned(const std::string& group, const std::string& kind, const std::string& name) {
    json labels = {{"app.kubernetes.io/instance", "web"},
                   {"app.kubernetes.io/part-of", "app"},
                   {"app", "app"}};
    auto put =
        cluster_->Put({{"apiVersion", group.empty() ? "v1" : group + "/v1"},
                       {"kind", kind},
                       {"metadata", {{"name", name}, {"namespace", kNs}, {"labels", labels}}},
                       {"spec", json::object()}});
    ASSERT_TRUE(put) << put.error().What();
  }
};

TEST_F(DeleteTest, WaitingReturnsOnceTheDeploymentConfigurationIsGoneAndOthersStay) {
  PutOwned("apps.halvoreen.io", "DeploymentConfig", "web-app");
  PutOwned("build.halvoreen.io", "BuildConfig", "web-app");
  PutOwned("image.halvoreen.io", "ImageStream", "web-app");
  auto other = cluster_->Put(
      {{"apiVersion", "apps.halvoreen.io/v1"},
       {"kind", "DeploymentConfig"},
       {"metadata",
        {{"name", "api-app"},
         {"namespace", kNs},
         {"labels",
          {{"app.kubernetes.io/instance", "api"}, {"app.kubernetes.io/part-of", "app"}}}}}});
  ASSERT_TRUE(other);

  ASSERT_TRUE(Delete(*client_, true, "web", "app"));
  EXPECT_FALSE(cluster_->Get("apps.halvoreen.io", "deploymentconfigs", kNs, "web-app"));
  EXPECT_FALSE(cluster_->Get("build.halvoreen.io", "buildconfigs", kNs, "web-app"));
  EXPECT_FALSE(cluster_->Get("image.halvoreen.io", "imagestreams", kNs, "web-app"));
  EXPECT_TRUE(cluster_->Get("apps.halvoreen.io", "deploymentconfigs", kNs, "api-app"));
}

TEST_F(DeleteTest, AFailedDeletionNamesTheComponent) {
  PutOwned("apps.halvoreen.io", "DeploymentConfig", "web-app");
  cluster_->InjectFault(hvclient::testing::FaultOn("DELETE", "deploymentconfigs", 500));
  auto deleted = Delete(*client_, false, "web", "app");
  ASSERT_FALSE(deleted);
  EXPECT_THAT(
      deleted.error().What(),
      ::testing::StartsWith("error deleting component web: unable to delete deploymentconfig"));
}

}  // namespace
}  // namespace zevo::component
