// Secrets, the service catalog and links against the loopback fake cluster.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/hvclient/fixture_test.h"
#include "pkg/hvclient/hvclient.h"

namespace zevo::hvclient {
namespace {

using namespace testing;

constexpr const char* kCatalog = R"({"serviceClasses": [
  {"name": "class-mysql", "externalName": "mysql", "tags": ["database", "sql"],
   "plans": [{"name": "mysql-small", "externalName": "small"},
             {"name": "mysql-large", "externalName": "large"}]},
  {"name": "class-pg", "externalName": "postgresql", "tags": ["database"],
   "plans": [{"name": "pg-default", "externalName": "default"}]},
  {"name": "class-redis", "externalName": "redis"},
  {"name": "class-blank", "externalName": "blank", "tags": ["", "cache"]},
  {"name": "class-twin-1", "externalName": "twin"},
  {"name": "class-twin-2", "externalName": "twin"}
]})";

std::vector<std::string> ExternalNames(const std::vector<ClusterServiceClass>& classes) {
  std::vector<std::string> names;
  for (const auto& c : classes) names.push_back(c.ExternalName());
  return names;
}

class CatalogTest : public ClusterTest {
 protected:
  void SetUp() override {
    ClusterTest::SetUp();
    auto seeded = cluster_->Seed(kCatalog);
    ASSERT_TRUE(seeded) << seeded.error().What();
  }
};

TEST_F(CatalogTest, ClassesByCategoryAndByName) {
  auto categories = client_->GetServiceClassesByCategory();
  ASSERT_TRUE(categories) << categories.error().What();
  ASSERT_EQ(categories->size(), 2u);
  // Only the first tag counts; no tag or an empty first tag is "other".
  EXPECT_THAT(ExternalNames(categories->at("database")), ElementsAre("mysql", "postgresql"));
  EXPECT_THAT(ExternalNames(categories->at("other")),
              ElementsAre("blank", "redis", "twin", "twin"));

  auto mysql = client_->GetClusterServiceClass("mysql");
  ASSERT_TRUE(mysql) << mysql.error().What();
  EXPECT_EQ(mysql->Name(), "class-mysql");

  struct Case {
    std::string name;
    std::string error;
  } failures[] = {{"nope", "class 'nope' not found"},
                  {"twin", "more than one matching class found for 'twin'"},
                  // An escaped name cannot add terms to the field selector.
                  {"x,metadata.name=class-mysql", "class 'x,metadata.name=class-mysql' not found"}};
  for (const auto& c : failures) {
    auto found = client_->GetClusterServiceClass(c.name);
    ASSERT_FALSE(found) << c.name;
    EXPECT_EQ(found.error().What(), c.error);
  }

  cluster_->InjectFault(FaultOn("GET", "clusterserviceclasses", 503).Message("catalog is down"));
  auto failed = client_->GetClusterServiceClass("mysql");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().What(), "unable to search classes by name (catalog is down)");
  EXPECT_EQ(failed.error().Status(), 503);
}

TEST_F(CatalogTest, PlansOfAClass) {
  auto plans = client_->GetClusterPlansFromServiceName("class-mysql");
  ASSERT_TRUE(plans) << plans.error().What();
  std::vector<std::string> names;
  for (const auto& p : *plans) names.push_back(p.ExternalName());
  EXPECT_THAT(names, UnorderedElementsAre("small", "large"));

  auto mysql = client_->GetClusterServiceClass("mysql");
  ASSERT_TRUE(mysql);
  auto matching = client_->GetMatchingPlans(*mysql);
  ASSERT_TRUE(matching) << matching.error().What();
  EXPECT_EQ(matching->size(), 2u);
  EXPECT_EQ(matching->at("large").Name(), "mysql-large");
  EXPECT_EQ(CountRequests("GET", "clusterserviceplans",
                          "fieldSelector=spec.clusterServiceClassRef.name%3D%3Dclass-mysql"),
            1);

  auto all = client_->GetAllClusterServicePlans();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 3u);

  cluster_->InjectFault(FaultOn("GET", "clusterserviceplans", 500).Message("boom").Times(2));
  auto failed = client_->GetClusterPlansFromServiceName("class-mysql");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().What(), "unable to search plans for service name 'class-mysql', (boom)");
  auto unwrapped = client_->GetMatchingPlans(*mysql);
  ASSERT_FALSE(unwrapped);
  EXPECT_EQ(unwrapped.error().What(), "boom");
}

TEST_F(CatalogTest, InstanceWithParametersIsBoundAndItsSecretAppears) {
  const std::map<std::string, std::string> labels = {{"app.kubernetes.io/part-of", "shop"},
                                                     {"app.kubernetes.io/instance", "db"}};
  auto created = client_->CreateServiceInstance(
      "db", "mysql", "small", std::map<std::string, std::string>{{"user", "u"}, {"pass", "p"}},
      labels);
  ASSERT_TRUE(created) << created.error().What();

  auto instance = cluster_->Get("servicecatalog.k8s.io", "serviceinstances", kNs, "db");
  ASSERT_TRUE(instance);
  EXPECT_EQ((*instance)["spec"]["parameters"], (json{{"user", "u"}, {"pass", "p"}}));
  EXPECT_EQ(ServiceInstance(*instance).ClassExternalName(), "mysql");
  EXPECT_EQ(ServiceInstance(*instance).PlanExternalName(), "small");
  EXPECT_EQ(ServiceInstance(*instance).Labels(), labels);

  auto binding = client_->GetServiceBinding("db", kNs);
  ASSERT_TRUE(binding) << binding.error().What();
  EXPECT_EQ(binding->SecretName(), "db");
  EXPECT_EQ(binding->InstanceName(), "db");
  EXPECT_EQ(binding->Labels(), labels);

  ASSERT_TRUE(cluster_->WaitFor("", "secrets", kNs, "db",
                                [](const std::optional<json>& o) { return o.has_value(); }));
  auto secret = client_->GetSecret("db", kNs);
  ASSERT_TRUE(secret) << secret.error().What();
  EXPECT_TRUE(secret->Data().contains("pass"));

  // Without parameters the instance carries null.
  ASSERT_TRUE(client_->CreateServiceInstance("cache", "redis", "default", std::nullopt, {}));
  EXPECT_TRUE((*cluster_->Get("servicecatalog.k8s.io", "serviceinstances", kNs,
                              "cache"))["spec"]["parameters"]
                  .is_null());

  // A name in use: the instance is refused, and no second binding is made.
  auto again = client_->CreateServiceInstance("db", "mysql", "small", std::nullopt, labels);
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error().What(),
              HasSubstr("unable to create the service instance db for the service type mysql and "
                        "plan small: "));
  EXPECT_TRUE(again.error().IsAlreadyExists());

  // An instance whose binding fails stays.
  cluster_->InjectFault(FaultOn("POST", "servicebindings", 500).Message("no bindings"));
  auto unbound = client_->CreateServiceInstance("queue", "redis", "default", std::nullopt, {});
  ASSERT_FALSE(unbound);
  EXPECT_EQ(unbound.error().What(),
            "unable to create the secret queue for the service instance: Creation of the secret "
            "failed: no bindings");
  EXPECT_TRUE(cluster_->Get("servicecatalog.k8s.io", "serviceinstances", kNs, "queue"));

  auto missing = client_->GetSecret("nothing", kNs);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().What(), HasSubstr("unable to get the secret nothing: "));
  EXPECT_TRUE(missing.error().IsNotFound());
  EXPECT_TRUE(client_->GetServiceBinding("nothing", kNs).error().IsNotFound());
}

TEST_F(CatalogTest, ParametersThatAreNotTextFailBeforeAnythingIsSent) {
  auto created = client_->CreateServiceInstance(
      "db", "mysql", "small", std::map<std::string, std::string>{{"pass", "\xff\xfe"}}, {});
  ASSERT_FALSE(created);
  EXPECT_THAT(created.error().What(),
              HasSubstr("unable to create the service instance parameters"));
  EXPECT_EQ(CountRequests("POST", "serviceinstances"), 0);
}

TEST_F(CatalogTest, InstanceListsLabelValuesAndDeletion) {
  for (const auto& [name, app] : std::vector<std::pair<std::string, std::string>>{
           {"a", "shop"}, {"b", "blog"}, {"c", "shop"}, {"d", ""}}) {
    std::map<std::string, std::string> labels = {{"app.kubernetes.io/instance", name}};
    if (!app.empty()) labels["app.kubernetes.io/part-of"] = app;
    if (name == "c") labels["app.kubernetes.io/instance"] = "a";  // two services of one name
    ASSERT_TRUE(client_->CreateServiceInstance(name, "redis", "default", std::nullopt, labels));
  }
  auto values = client_->GetServiceInstanceLabelValues("app.kubernetes.io/part-of", "");
  ASSERT_TRUE(values) << values.error().What();
  EXPECT_THAT(*values, ElementsAre("blog", "shop", "shop"));
  auto shop = client_->GetServiceInstanceList("app.kubernetes.io/part-of=shop");
  ASSERT_TRUE(shop);
  EXPECT_EQ(shop->size(), 2u);

  // Binding before instance, instance by instance, in list order.
  cluster_->ClearRequests();
  ASSERT_TRUE(client_->DeleteServiceInstance(
      {{"app.kubernetes.io/part-of", "shop"}, {"app.kubernetes.io/instance", "a"}}));
  std::vector<std::string> deletions;
  for (const auto& r : cluster_->Requests()) {
    if (r.method == "DELETE") deletions.push_back(r.path.substr(r.path.rfind("/s") + 1));
  }
  EXPECT_THAT(deletions, ElementsAre("servicebindings/a", "serviceinstances/a", "servicebindings/c",
                                     "serviceinstances/c"));
  EXPECT_TRUE(cluster_->Get("servicecatalog.k8s.io", "serviceinstances", kNs, "b"));

  // No match is no error; no labels would select everything and is refused.
  EXPECT_TRUE(client_->DeleteServiceInstance({{"app.kubernetes.io/instance", "zzz"}}));
  auto everything = client_->DeleteServiceInstance({});
  ASSERT_FALSE(everything);
  EXPECT_EQ(everything.error().What(), "labels for deletion are empty");
  EXPECT_TRUE(cluster_->Get("servicecatalog.k8s.io", "serviceinstances", kNs, "b"));

  cluster_->InjectFault(FaultOn("DELETE", "servicebindings/b", 500).Message("stuck"));
  auto failed = client_->DeleteServiceInstance({{"app.kubernetes.io/part-of", "blog"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().What(), "unable to delete serviceBinding: stuck");
  EXPECT_TRUE(cluster_->Get("servicecatalog.k8s.io", "serviceinstances", kNs, "b"));
}

class LinkTest : public ClusterTest {
 protected:
  // The deployment configuration of component web in application shop, whose
  // first container takes its environment from `env_from`.
  void PutComponent(const json& env_from) {
    json container = {{"name", "web-shop"}, {"image", "web:latest"}};
    if (!env_from.is_null()) container["envFrom"] = env_from;
    auto dc = cluster_->Put({{"apiVersion", "apps.halvoreen.io/v1"},
                             {"kind", "DeploymentConfig"},
                             {"metadata", {{"name", "web-shop"}, {"namespace", kNs}}},
                             {"spec",
                              {{"replicas", 0},
                               {"selector", {{"deploymentconfig", "web-shop"}}},
                               {"template",
                                {{"metadata", {{"labels", {{"deploymentconfig", "web-shop"}}}}},
                                 {"spec", {{"containers", {container}}}}}}}}});
    ASSERT_TRUE(dc) << dc.error().What();
  }
  json EnvFrom() const {
    auto dc = cluster_->Get("apps.halvoreen.io", "deploymentconfigs", kNs, "web-shop");
    return (*dc)["spec"]["template"]["spec"]["containers"][0].value("envFrom", json());
  }
  static json Secret(const std::string& name) { return {{"secretRef", {{"name", name}}}}; }
};

TEST_F(LinkTest, LinkPutsTheSecretFirst) {
  struct Case {
    std::string label;
    json before;
    json after;
  } cases[] = {
      {"no sources", json(), json::array({Secret("db")})},
      {"empty list", json::array(), json::array({Secret("db")})},
      {"two sources", json::array({Secret("a"), {{"configMapRef", {{"name", "cm"}}}}}),
       json::array({Secret("db"), Secret("a"), {{"configMapRef", {{"name", "cm"}}}}})},
      // Nothing checks for a link already there.
      {"linked before", json::array({Secret("db")}), json::array({Secret("db"), Secret("db")})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PutComponent(c.before);
    auto linked = client_->LinkSecret("db", "web", "shop");
    ASSERT_TRUE(linked) << linked.error().What();
    EXPECT_EQ(EnvFrom(), c.after);
  }
  EXPECT_EQ(CountRequests("PATCH", "deploymentconfigs/web-shop"), 4);
  for (const auto& r : cluster_->Requests()) {
    if (r.method == "PATCH") {
      EXPECT_EQ(r.content_type, "application/json-patch+json");
    }
  }
}

TEST_F(LinkTest, UnlinkRemovesTheFirstMatchingSource) {
  PutComponent(json::array(
      {{{"configMapRef", {{"name", "b"}}}}, Secret("a"), Secret("b"), Secret("c"), Secret("b")}));
  ASSERT_TRUE(client_->UnlinkSecret("b", "web", "shop"));
  EXPECT_EQ(
      EnvFrom(),
      json::array({{{"configMapRef", {{"name", "b"}}}}, Secret("a"), Secret("c"), Secret("b")}));

  cluster_->ClearRequests();
  auto missing = client_->UnlinkSecret("zzz", "web", "shop");
  ASSERT_FALSE(missing);
  EXPECT_EQ(
      missing.error().What(),
      "Unable to create a patch for the DeploymentConfig: DeploymentConfig does not contain a "
      "link to zzz");
  EXPECT_EQ(CountRequests("PATCH", "deploymentconfigs"), 0);

  PutComponent(json());
  EXPECT_THAT(client_->UnlinkSecret("a", "web", "shop").error().What(),
              HasSubstr("does not contain a link to a"));
}

TEST_F(LinkTest, FailuresNameTheComponentAndTheObject) {
  auto no_component = client_->LinkSecret("db", "web", "shop");
  ASSERT_FALSE(no_component);
  EXPECT_THAT(
      no_component.error().What(),
      HasSubstr("Unable to locate DeploymentConfig for component web of application shop: "));
  EXPECT_TRUE(no_component.error().IsNotFound());

  EXPECT_EQ(client_->LinkSecret("db", "", "shop").error().What(),
            "namespacing: component name cannot be blank");

  auto dc = cluster_->Put({{"apiVersion", "apps.halvoreen.io/v1"},
                           {"kind", "DeploymentConfig"},
                           {"metadata", {{"name", "web-shop"}, {"namespace", kNs}}},
                           {"spec", {{"replicas", 0}, {"template", {{"spec", json::object()}}}}}});
  ASSERT_TRUE(dc);
  EXPECT_THAT(client_->LinkSecret("db", "web", "shop").error().What(),
              HasSubstr("Unable to create a patch for the DeploymentConfig: DeploymentConfig "
                        "web-shop has no container"));

  PutComponent(json());
  cluster_->InjectFault(FaultOn("PATCH", "deploymentconfigs/web-shop", 500).Message("refused"));
  EXPECT_EQ(client_->LinkSecret("db", "web", "shop").error().What(),
            "DeploymentConfig not patched web-shop: refused");
}

}  // namespace
}  // namespace zevo::hvclient
