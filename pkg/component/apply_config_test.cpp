// Applying the configuration (URLs) and deleting a component, against the
// loopback fake cluster.
#include "pkg/component/apply_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/hvclient/fixture_test.h"

namespace zevo::component {
namespace {

using hvclient::testing::ClusterTest;
using hvclient::testing::kNs;
using json = nlohmann::json;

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
