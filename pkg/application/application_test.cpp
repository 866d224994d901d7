#include "pkg/application/application.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "pkg/hvclient/fixture_test.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/service/service.h"
#include "pkg/testingutil/fakecluster/fake_cluster.h"

namespace zevo::application {
namespace {

using hvclient::testing::FaultOn;
using ::testing::UnorderedElementsAre;

class ApplicationTest : public hvclient::testing::ClusterTest {
 protected:
  ApplicationTest() { options_.controllers.deployment_configs = false; }
  void Add(const std::string& api, const std::string& kind, const std::string& name,
           const std::string& app) {
    nlohmann::json labels = nlohmann::json::object();
    if (!app.empty()) labels["app.kubernetes.io/part-of"] = app;
    labels["app.kubernetes.io/instance"] = name;
    auto put = cluster_->Put({{"apiVersion", api},
                              {"kind", kind},
                              {"metadata",
                               {{"name", name + "-" + (app.empty() ? "x" : app)},
                                {"namespace", "myproject"},
                                {"labels", labels}}}});
    ASSERT_TRUE(put) << put.error().What();
  }
};

TEST_F(ApplicationTest, ListsFromComponentsAndServices) {
  EXPECT_THAT(ListInProject(nullptr).value(), ::testing::IsEmpty());
  Add("apps.halvoreen.io/v1", "DeploymentConfig", "web", "shop");
  Add("apps.halvoreen.io/v1", "DeploymentConfig", "api", "shop");
  Add("apps.halvoreen.io/v1", "DeploymentConfig", "db", "store");
  Add("apps.halvoreen.io/v1", "DeploymentConfig", "loose", "");
  Add("servicecatalog.k8s.io/v1beta1", "ServiceInstance", "mysql", "svconly");
  auto names = ListInProject(&*client_);
  ASSERT_TRUE(names) << names.error().What();
  EXPECT_THAT(*names, UnorderedElementsAre("shop", "store", "svconly"));
  EXPECT_EQ(Exists("shop", &*client_).value(), true);
  EXPECT_EQ(Exists("Shop", &*client_).value(), false);

  // Without the service catalog only the deployment configurations count.
  cluster_->InjectFault(FaultOn("", "/serviceinstances", 404).Times(-1));
  names = ListInProject(&*client_);
  ASSERT_TRUE(names) << names.error().What();
  EXPECT_THAT(*names, UnorderedElementsAre("shop", "store"));
}

TEST_F(ApplicationTest, DeleteRemovesTheLabelledObjectsOnly) {
  Add("apps.halvoreen.io/v1", "DeploymentConfig", "web", "shop");
  Add("build.halvoreen.io/v1", "BuildConfig", "web", "shop");
  Add("image.halvoreen.io/v1", "ImageStream", "web", "shop");
  Add("apps.halvoreen.io/v1", "DeploymentConfig", "db", "store");
  auto st = Delete(*client_, "shop");
  ASSERT_TRUE(st) << st.error().What();
  auto names = ListInProject(&*client_);
  ASSERT_TRUE(names);
  EXPECT_THAT(*names, UnorderedElementsAre("store"));
  EXPECT_FALSE(cluster_->Get("build.halvoreen.io", "buildconfigs", "myproject", "web-shop"));
  EXPECT_FALSE(cluster_->Get("image.halvoreen.io", "imagestreams", "myproject", "web-shop"));
}

TEST_F(ApplicationTest, DeleteTakesTheApplicationsServicesWithIt) {
  auto seeded = cluster_->Seed(R"({"serviceClasses": [
    {"name": "c-mysql", "externalName": "mysql", "plans": [{"name": "p-dev", "externalName": "dev"}]}
  ]})");
  ASSERT_TRUE(seeded) << seeded.error().What();
  Add("apps.halvoreen.io/v1", "DeploymentConfig", "web", "shop");
  for (auto [service, app] :
       {std::pair{"db", "shop"}, std::pair{"cache", "shop"}, std::pair{"other", "store"}}) {
    auto created = service::CreateService(*client_, service, "mysql", "dev", {}, app);
    ASSERT_TRUE(created) << created.error().What();
  }
  auto before = service::List(*client_, "shop");
  ASSERT_TRUE(before) << before.error().What();
  ASSERT_EQ(before->Items.size(), 2u);

  ASSERT_TRUE(Delete(*client_, "shop"));
  auto shop = service::List(*client_, "shop");
  ASSERT_TRUE(shop) << shop.error().What();
  EXPECT_TRUE(shop->Items.empty());
  for (const std::string name : {"db", "cache"}) {
    EXPECT_FALSE(cluster_->Get("servicecatalog.k8s.io", "serviceinstances", "myproject", name));
    EXPECT_FALSE(cluster_->Get("servicecatalog.k8s.io", "servicebindings", "myproject", name));
  }
  auto store = service::List(*client_, "store");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Items.size(), 1u);
  auto names = ListInProject(&*client_);
  ASSERT_TRUE(names);
  EXPECT_THAT(*names, UnorderedElementsAre("store"));
}

TEST_F(ApplicationTest, DeleteFailsWhenItCannotSeeTheServices) {
  auto seeded = cluster_->Seed(R"({"serviceClasses": [
    {"name": "c-mysql", "externalName": "mysql", "plans": [{"name": "p-dev", "externalName": "dev"}]}
  ]})");
  ASSERT_TRUE(seeded) << seeded.error().What();
  Add("apps.halvoreen.io/v1", "DeploymentConfig", "web", "shop");
  ASSERT_TRUE(service::CreateService(*client_, "db", "mysql", "dev", {}, "shop"));

  // A listing that times out or is refused: nothing is deleted.
  for (int code : {504, 500, 403}) {
    SCOPED_TRACE(code);
    cluster_->InjectFault(FaultOn("GET", "/serviceinstances", code).Times(-1));
    auto st = Delete(*client_, "shop");
    cluster_->ClearFaults();
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().What(), ::testing::HasSubstr("its services cannot be read"));
    EXPECT_TRUE(cluster_->Get("apps.halvoreen.io", "deploymentconfigs", "myproject", "web-shop"));
    EXPECT_TRUE(cluster_->Get("servicecatalog.k8s.io", "serviceinstances", "myproject", "db"));
  }
  // A cluster without the service catalog has no services to delete.
  cluster_->InjectFault(FaultOn("", "/serviceinstances", 404).Times(-1));
  auto st = Delete(*client_, "shop");
  ASSERT_TRUE(st) << st.error().What();
  EXPECT_FALSE(cluster_->Get("apps.halvoreen.io", "deploymentconfigs", "myproject", "web-shop"));
}

TEST_F(ApplicationTest, ARecordWhoseComponentsCannotBeReadIsAnError) {
  Add("apps.halvoreen.io/v1", "DeploymentConfig", "web", "shop");
  cluster_->InjectFault(FaultOn("GET", "/deploymentconfigs", 500).Times(-1));
  auto read = GetMachineReadableFormat(*client_, "shop", "myproject");
  ASSERT_FALSE(read);
  EXPECT_THAT(read.error().What(),
              ::testing::StartsWith("unable to list the components of application shop"));
}

TEST_F(ApplicationTest, RecordJson) {
  auto read = GetMachineReadableFormat(*client_, "nothing", "myproject");
  ASSERT_TRUE(read) << read.error().What();
  App empty = *read;
  auto doc = machineoutput::MarshalJSONIndented(GetMachineReadableFormatForList({empty}).ToJson());
  ASSERT_TRUE(doc);
  EXPECT_EQ(*doc, R"({
    "kind": "List",
    "apiVersion": "zevo.halvoreen.io/v1alpha1",
    "metadata": {},
    "items": [
        {
            "kind": "Application",
            "apiVersion": "zevo.halvoreen.io/v1alpha1",
            "metadata": {
                "name": "nothing",
                "namespace": "myproject",
                "creationTimestamp": null
            },
            "spec": {}
        }
    ]
})");
  App with;
  with.ObjectMeta = {"shop", "myproject"};
  with.Components = {"web", "api"};
  EXPECT_EQ(with.ToJson()["spec"].dump(), R"({"components":["web","api"]})");
}

}  // namespace
}  // namespace zevo::application
