// Services against the loopback fake cluster, over the real clients.
#include "pkg/service/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/klog/klog.h"
#include "pkg/hvclient/fixture_test.h"
#include "pkg/version/version.h"

namespace zevo::service {
namespace {

using namespace hvclient::testing;
using nlohmann::json;

// Tests look classes and plans up by externalName, so "mysql" here finds class-mysql. The first
// class is complete and has one plan without parameters. The other three each carry one edge: an
// empty dependency list, metadata that is an array instead of an object, and a parameter whose
// "required" is a list instead of a boolean.
constexpr const char* kCatalog = R"({"serviceClasses": [
  {"name": "class-mysql", "externalName": "mysql", "tags": ["database"], "bindable": true,
   "description": "MySQL database", "broker": "template-broker",
   "externalMetadata": {"longDescription": "A relational database",
                        "dependencies": ["mysql:5.7", "mysql:8.0"]},
   "plans": [
     {"name": "mysql-small", "externalName": "small", "description": "one node",
      "externalMetadata": {"displayName": "Small"},
      "parameters": {"$schema": "http://json-schema.org/draft-04/schema",
                     "required": ["MYSQL_USER", "MYSQL_PORT"],
                     "properties": {
                       "MYSQL_USER": {"title": "User", "type": "string", "name": "ignored"},
                       "MYSQL_PORT": {"type": "integer", "default": 8080},
                       "MAX_ROWS": {"description": "rows", "type": "integer", "default": 1000000},
                       "DEBUG": {"type": "boolean", "default": true, "Title": "Debug"}}}},
     {"name": "mysql-bare", "externalName": "bare"}]},
  {"name": "class-empty", "externalName": "empty", "externalMetadata": {"dependencies": []}},
  {"name": "class-bad-meta", "externalName": "badmeta", "externalMetadata": ["x"]},
  {"name": "class-bad-plan", "externalName": "badplan",
   "plans": [{"name": "bad-plan", "externalName": "bad",
              "parameters": {"properties": {"P": {"required": ["P"]}}}}]}
]})";

// Fixture with the service catalog seeded afresh for each test. The helpers write objects straight
// into cluster_, past the code under test, which reaches the same cluster through client().
class ServiceTest : public hvclient::testing::ClusterTest {
 protected:
  // The base set-up has to run first, because seeding needs cluster_. A fatal assertion in SetUp
  // keeps the test body from running, so no test sees a half-seeded catalog.
  void SetUp() override {
    ClusterTest::SetUp();
    auto seeded = cluster_->Seed(kCatalog);
    ASSERT_TRUE(seeded) << seeded.error().What();
  }

  const hvclient::Client& client() const { return *client_; }

  // A service instance as the catalog reports it: provisioned, with these
  // conditions, labels and parameters.
  void PutInstance(const std::string& name, const json& labels, const json& conditions,
                   const json& parameters = json::object()) {
    // The class and plan are the external names from kCatalog.
    // ListReportsEachInstancesFirstCondition reads these two back as the Type and Plan of a
    // service.
    auto put =
        cluster_->Put({{"apiVersion", "servicecatalog.k8s.io/v1beta1"},
                       {"kind", "ServiceInstance"},
                       {"metadata", {{"name", name}, {"namespace", kNs}, {"labels", labels}}},
                       {"spec",
                        {{"clusterServiceClassExternalName", "mysql"},
                         {"clusterServicePlanExternalName", "small"},
                         {"parameters", parameters}}}});
    // A fatal assertion leaves only this helper, not the test that called it; the test goes on and
    // then fails on the absent instance.
    ASSERT_TRUE(put) << put.error().What();
    // Stored once the fake's catalog has provisioned the new instance, so
    // that these conditions stay as they are.
    ASSERT_TRUE(cluster_->WaitForControllers());
    // The stored object is read back and only its status replaced, so everything else the cluster
    // holds for the instance goes back unchanged with the second Put.
    auto stored = *cluster_->Get("servicecatalog.k8s.io", "serviceinstances", kNs, name);
    stored["status"] = {{"provisionStatus", "Provisioned"}, {"conditions", conditions}};
    ASSERT_TRUE(cluster_->Put(stored));
  }

  // An empty service leaves the instance label out altogether instead of storing an empty one.
  // Labels("shop", "") thus gives an instance that belongs to the application but has no service
  // name.
  static json Labels(const std::string& app, const std::string& service) {
    json labels = {{"app.kubernetes.io/part-of", app}, {"app.kubernetes.io/name", "mysql"}};
    if (!service.empty()) labels["app.kubernetes.io/instance"] = service;
    return labels;
  }

  // A component's deployment configuration taking its environment from `env_from`.
  void PutComponent(const std::string& component, const std::string& app, const json& env_from,
                    bool instance_label = true) {
    // Component web of application shop becomes web-shop, which is the name EnvFrom has to be
    // given later.
    const std::string name = component + "-" + app;
    json labels = {{"app.kubernetes.io/part-of", app}};
    // Without this label the object still belongs to the application through part-of, but nothing
    // on it names a component. The deletion test expects such a configuration to be left alone.
    if (instance_label) labels["app.kubernetes.io/instance"] = component;
    // Putting the same component again replaces its environment, which the deletion test uses to
    // bring a link back. The extra braces round the container matter: they make "containers" an
    // array holding one object, where one pair fewer would make it an object.
    auto put = cluster_->Put(
        {{"apiVersion", "apps.halvoreen.io/v1"},
         {"kind", "DeploymentConfig"},
         {"metadata", {{"name", name}, {"namespace", kNs}, {"labels", labels}}},
         {"spec",
          {{"replicas", 0},
           {"selector", {{"deploymentconfig", name}}},
           {"template",
            {{"metadata", {{"labels", {{"deploymentconfig", name}}}}},
             {"spec",
              {{"containers", {{{"name", name}, {"image", "x"}, {"envFrom", env_from}}}}}}}}}}});
    ASSERT_TRUE(put) << put.error().What();
  }
  // Reads the first container only, which is the sole one PutComponent writes. The result of Get
  // is dereferenced unchecked, so the configuration must exist.
  json EnvFrom(const std::string& dc_name) const {
    auto dc = cluster_->Get("apps.halvoreen.io", "deploymentconfigs", kNs, dc_name);
    return (*dc)["spec"]["template"]["spec"]["containers"][0]["envFrom"];
  }
  // The secret has no data, because the tests that use it depend only on whether a secret of the
  // service's name exists.
  void PutSecret(const std::string& name) {
    ASSERT_TRUE(cluster_->Put({{"apiVersion", "v1"},
                               {"kind", "Secret"},
                               {"metadata", {{"name", name}, {"namespace", kNs}}}}));
  }
  // This and ConfigMapRef build one envFrom entry each. Both can carry the same name, so a test
  // can tell whether the kind of source is looked at as well as the name.
  static json SecretRef(const std::string& name) { return {{"secretRef", {{"name", name}}}}; }
  static json ConfigMapRef(const std::string& name) { return {{"configMapRef", {{"name", name}}}}; }
};

// Keeps the order of the list, so an ElementsAre on the result checks the sorting too: instances
// stored as ready, failing, blank, fresh are expected back as blank, failing, fresh, ready.
std::vector<std::pair<std::string, std::string>> NamesAndStatuses(const ServiceList& list) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& s : list.Items) out.emplace_back(s.ObjectMeta.Name, s.Status.Status);
  return out;
}

TEST_F(ServiceTest, ClassWithItsPlansAndParameters) {
  // Result holds a pair of the class and its plans; the structured binding below refers into it,
  // so found has to stay alive for the rest of the checks.
  auto found = GetServiceClassAndPlans(client(), "mysql");
  ASSERT_TRUE(found) << found.error().What();
  const auto& [service_class, plans] = *found;
  EXPECT_EQ(service_class.Name, "mysql");
  EXPECT_TRUE(service_class.Bindable);
  EXPECT_EQ(service_class.ShortDescription, "MySQL database");
  EXPECT_EQ(service_class.LongDescription, "A relational database");
  EXPECT_THAT(service_class.Tags, ElementsAre("database"));
  EXPECT_THAT(service_class.VersionsAvailable, ElementsAre("mysql:5.7", "mysql:8.0"));
  EXPECT_EQ(service_class.ServiceBrokerName, "template-broker");

  ASSERT_EQ(plans.size(), 2u);
  // The plans are picked by name, so the test does not depend on the order they come in. The small
  // plan is copied because its parameters are sorted in place below, while the bare one is only
  // read.
  const ServicePlan& bare = plans[0].Name == "bare" ? plans[0] : plans[1];
  ServicePlan small = plans[0].Name == "small" ? plans[0] : plans[1];
  EXPECT_TRUE(bare.Parameters.empty());
  EXPECT_EQ(small.DisplayName, "Small");
  EXPECT_EQ(small.Description, "one node");
  small.Parameters.Sort();
  std::vector<json> parameters;
  // Parsing the dumped text again gives plain json values, whose comparison ignores the order of
  // keys. Only the content of each parameter counts here, not how ToJson arranges it.
  for (const auto& p : small.Parameters) parameters.push_back(json::parse(p.ToJson().dump()));
  // The key names a parameter whatever its own "name" says; "required" comes
  // from the schema's list; defaults in their text form.
  EXPECT_THAT(
      parameters,
      ElementsAre(
          json{{"name", "DEBUG"}, {"title", "Debug"}, {"default", "true"}, {"type", "boolean"}},
          json{{"name", "MAX_ROWS"},
               {"description", "rows"},
               {"default", "1e+06"},
               {"type", "integer"}},
          json{
              {"name", "MYSQL_PORT"}, {"default", "8080"}, {"required", true}, {"type", "integer"}},
          json{{"name", "MYSQL_USER"}, {"title", "User"}, {"required", true}, {"type", "string"}}));

  // An empty dependency list is reported as one empty version, not as no versions, and a class
  // without plans is a success with an empty plan list.
  auto empty = GetServiceClassAndPlans(client(), "empty");
  ASSERT_TRUE(empty) << empty.error().What();
  EXPECT_THAT(empty->first.VersionsAvailable, ElementsAre(""));
  EXPECT_TRUE(empty->second.empty());

  // The expected texts are prefixes, since what follows them is the parser's own wording. For
  // badplan the prefix also quotes the plan's schema, which tells the reader which plan could not
  // be read.
  struct Case {
    std::string name;
    std::string error;
  } failures[] = {
      {"nope", "unable to get the given service: class 'nope' not found"},
      {"badmeta", "unable to unmarshal data the given service: "},
      {"badplan",
       R"(unable to unmarshal data the given service: {"properties":{"P":{"required":["P"]}}}: )"},
  };
  // Each failing class sits in the same catalog as the valid mysql one, which was read above
  // without trouble: a malformed class harms only its own lookup.
  for (const auto& c : failures) {
    auto failed = GetServiceClassAndPlans(client(), c.name);
    ASSERT_FALSE(failed) << c.name;
    EXPECT_THAT(failed.error().What(), ::testing::StartsWith(c.error));
  }
}

// Numbers switch to exponent form by their decimal exponent: 999999 has exponent 5 and stays
// plain, 1000000 has 6 and becomes 1e+06. At the small end 0.0001 has exponent -4 and stays plain,
// while 0.00001 has -5 and becomes 1e-05. Integers and fractions follow the same rule.
TEST_F(ServiceTest, DefaultsInTheirTextForm) {
  struct Case {
    json value;
    std::string text;
  } cases[] = {
      {"text", "text"},
      {8080, "8080"},
      {1000000, "1e+06"},
      {999999, "999999"},
      {1234567, "1.234567e+06"},
      {1.5, "1.5"},
      {-0.25, "-0.25"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1e21, "1e+21"},
      {false, "false"},
      {json::array({1, "a", json::array({true})}), "[1 a [true]]"},
      {json{{"b", 2}, {"a", json::array()}}, "map[a:[] b:2]"},
  };
  for (const auto& c : cases) {
    // A new parameter for each case, because UnmarshalJSON can leave an earlier default in place,
    // as the null case below shows.
    ServicePlanParameter parameter;
    ASSERT_TRUE(parameter.UnmarshalJSON({{"default", c.value}}));
    EXPECT_EQ(parameter.Default, c.text) << c.value.dump();
  }
  // A null default counts as absent and keeps the earlier value, and an unknown key is ignored
  // without an error.
  ServicePlanParameter kept;
  kept.Default = "was";
  ASSERT_TRUE(kept.UnmarshalJSON({{"default", nullptr}, {"other", 1}}));
  EXPECT_EQ(kept.Default, "was");
  // A value of the wrong JSON type is refused, not converted. The list given for "required" is the
  // same mistake that makes the badplan class of the catalog fail.
  ServicePlanParameter wrong;
  EXPECT_FALSE(wrong.UnmarshalJSON({{"required", json::array()}}));
  EXPECT_FALSE(wrong.UnmarshalJSON({{"title", 3}}));
}

// Creates a service through the real call and checks what reached the cluster: labels, parameters
// and the secret. It then uses that service to test the existence check and a second creation
// under the same name.
TEST_F(ServiceTest, CreateServiceLabelsAndBindsTheInstance) {
  ASSERT_TRUE(CreateService(client(), "db", "mysql", "small",
                            std::map<std::string, std::string>{{"MYSQL_USER", "u"}}, "shop"));
  auto instance = cluster_->Get("servicecatalog.k8s.io", "serviceinstances", kNs, "db");
  ASSERT_TRUE(instance);
  // The whole label map is compared, so an additional label fails the test as much as a lost one.
  // The application shows up twice, under "app" and under part-of.
  EXPECT_EQ((*instance)["metadata"]["labels"],
            (json{{"app", "shop"},
                  {"app.kubernetes.io/instance", "db"},
                  {"app.kubernetes.io/managed-by", "zevo"},
                  {"app.kubernetes.io/managed-by-version", std::string(version::VERSION)},
                  {"app.kubernetes.io/name", "mysql"},
                  {"app.kubernetes.io/part-of", "shop"}}));
  EXPECT_EQ((*instance)["spec"]["parameters"], (json{{"MYSQL_USER", "u"}}));
  // The secret may turn up only after CreateService has returned, so it is waited for instead of
  // being read once.
  EXPECT_TRUE(cluster_->WaitFor("", "secrets", kNs, "db",
                                [](const std::optional<json>& o) { return o.has_value(); }));

  // SvcExists can fail as well as answer no. The result is therefore checked before its value is
  // read.
  auto exists = SvcExists(client(), "db", "shop");
  ASSERT_TRUE(exists);
  EXPECT_TRUE(*exists);
  // Whole names only, and only in the application.
  EXPECT_FALSE(*SvcExists(client(), "d", "shop"));
  EXPECT_FALSE(*SvcExists(client(), "db", "blog"));

  // A name already taken is an error even when the parameters are left out. Only the two nested
  // prefixes are compared, as the cluster's own message follows them.
  auto again = CreateService(client(), "db", "mysql", "small", std::nullopt, "shop");
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error().What(),
              HasSubstr("unable to create service instance: unable to create the service instance "
                        "db for the service type mysql and plan small: "));
}

TEST_F(ServiceTest, ListReportsEachInstancesFirstCondition) {
  // The status is the reason of the first condition. The second one here, with reason Later, must
  // not show, and the True or False of a condition's own status plays no part.
  PutInstance(
      "ready", Labels("shop", "ready"),
      json::array({{{"type", "Ready"}, {"status", "True"}, {"reason", "ProvisionedSuccessfully"}},
                   {{"type", "Failed"}, {"reason", "Later"}}}));
  PutInstance(
      "failing", Labels("shop", "failing"),
      json::array({{{"type", "Ready"}, {"status", "False"}, {"reason", "ProvisionCallFailed"}}}));
  // A condition without a reason gives an empty status. That differs from having no condition at
  // all, which the next instance covers and which is reported as Unknown.
  PutInstance("blank", Labels("shop", "blank"), json::array({{{"type", "Ready"}}}));
  PutInstance("fresh", Labels("shop", "fresh"), json::array(), {{"MYSQL_PASSWORD", "s3cret"}});
  PutInstance("other", Labels("blog", "other"), json::array({{{"reason", "X"}}}));

  // The same listing runs quietly and at a high log level, because more verbose logging could
  // print more of the instance. The warning must appear and the password stay out at both levels.
  for (int level : {0, 9}) {
    SCOPED_TRACE(level);
    klog::SetVerbosity(level);
    // The capture spans the List call alone and is released before the assertions, so their
    // failure messages still reach the terminal.
    CaptureStderr capture;
    auto list = List(client(), "shop");
    std::string errors = capture.Release();
    ASSERT_TRUE(list) << list.error().What();
    EXPECT_THAT(
        NamesAndStatuses(*list),
        ElementsAre(std::pair<std::string, std::string>{"blank", ""},
                    std::pair<std::string, std::string>{"failing", "ProvisionCallFailed"},
                    std::pair<std::string, std::string>{"fresh", "Unknown"},
                    std::pair<std::string, std::string>{"ready", "ProvisionedSuccessfully"}));
    // The warning names the instance; its parameters never reach the log.
    EXPECT_THAT(errors, HasSubstr("no condition in status for {Name:fresh Namespace:myproject}, "
                                  "marking it as Unknown"));
    EXPECT_THAT(errors, Not(HasSubstr("s3cret")));
  }
  // The level is not tied to this test or its client, so it is set back before anything else runs.
  klog::SetVerbosity(0);

  // An empty application name lists the services of every application: four of shop and one of
  // blog make five.
  auto all = List(client(), "");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->Items.size(), 5u);
  EXPECT_EQ(all->Items[0].Spec, (ServiceSpec{.Type = "mysql", .Plan = "small"}));

  // An application without services is a success. Its items are written as null, not as an empty
  // array.
  auto none = List(client(), "nothing");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->ToJson().dump(),
            R"({"kind":"ServiceList","apiVersion":"zevo.halvoreen.io/v1alpha1",)"
            R"("metadata":{"creationTimestamp":null},"items":null})");
  // Items are sorted by name, so the first is blank. Its empty status leaves an empty object in
  // the output, and the instance's labels are not carried over into the metadata.
  EXPECT_EQ(List(client(), "shop")->Items[0].ToJson().dump(),
            R"({"kind":"Service","apiVersion":"zevo.halvoreen.io/v1alpha1",)"
            R"("metadata":{"name":"blank","creationTimestamp":null},)"
            R"("spec":{"type":"mysql","plan":"small"},"status":{}})");
}

// A single instance without the instance label fails the listing, the detailed listing and the
// existence check alike, even though a valid service stands beside it.
TEST_F(ServiceTest, AnInstanceWithoutServiceNameFailsTheWholeListing) {
  PutInstance("good", Labels("shop", "good"), json::array({{{"reason", "R"}}}));
  PutInstance("nameless", Labels("shop", ""), json::array({{{"reason", "R"}}}),
              {{"MYSQL_PASSWORD", "s3cret"}});
  PutSecret("good");
  // The message is compared in full, not by a part of it. That also proves that the instance's
  // parameters, here a password, do not get into the error text.
  const std::string expected = "element {Name:nameless Namespace:myproject} returned blank name";
  auto list = List(client(), "shop");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().What(), expected);
  EXPECT_EQ(ListWithDetailedStatus(client(), "shop").error().What(), expected);
  // The service asked for does exist, yet the answer is an error and not true, because SvcExists
  // works on the complete list.
  auto exists = SvcExists(client(), "good", "shop");
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error().What(), "unable to get the service list: " + expected);

  // A 404 on the list request itself is reported as a failure. It must not pass for an application
  // that simply has no services.
  cluster_->InjectFault(FaultOn("GET", "serviceinstances", 404)
                            .Message("the server could not "
                                     "find the requested resource"));
  EXPECT_THAT(List(client(), "shop").error().What(),
              HasSubstr("unable to list services: unable to list ServiceInstances: "));
}

TEST_F(ServiceTest, DetailedStatusTellsBoundFromLinked) {
  // Each instance stands for one outcome. All start with the same condition, so any difference in
  // the result comes from the secrets and components added below.
  for (const char* name : {"linked", "bound", "elsewhere", "pending"}) {
    PutInstance(name, Labels("shop", name), json::array({{{"reason", "ProvisionedSuccessfully"}}}));
  }
  // The pending instance gets no secret and so keeps the reason of its condition as its status.
  for (const char* name : {"linked", "bound", "elsewhere"}) PutSecret(name);
  // A configuration-map source neither matches nor ends the scan.
  PutComponent("web", "shop",
               json::array({ConfigMapRef("linked"), SecretRef("other"), SecretRef("linked")}));
  // A component of another application does not count.
  PutComponent("api", "blog", json::array({SecretRef("elsewhere")}));

  // A secret of the service's name makes it bound, and a component of the same application that
  // takes its environment from that secret makes it linked. elsewhere is used only by a component
  // of blog and therefore stays at bound.
  auto list = ListWithDetailedStatus(client(), "shop");
  ASSERT_TRUE(list) << list.error().What();
  EXPECT_THAT(
      NamesAndStatuses(*list),
      ElementsAre(std::pair<std::string, std::string>{"bound", "ProvisionedAndBound"},
                  std::pair<std::string, std::string>{"elsewhere", "ProvisionedAndBound"},
                  std::pair<std::string, std::string>{"linked", "ProvisionedAndLinked"},
                  std::pair<std::string, std::string>{"pending", "ProvisionedSuccessfully"}));
  EXPECT_EQ(list->TypeMeta.Kind, "ServiceList");

  // When the secrets cannot be read the whole call fails; it does not fall back to the plain
  // condition reasons.
  cluster_->InjectFault(FaultOn("GET", "/secrets", 500).Message("no secrets"));
  EXPECT_EQ(ListWithDetailedStatus(client(), "shop").error().What(),
            "unable to list secrets as part of the bindings check: unable to get secret list: no "
            "secrets");
}

TEST_F(ServiceTest, DeleteUnlinksTheApplicationsComponents) {
  ASSERT_TRUE(CreateService(client(), "db", "mysql", "small", std::nullopt, "shop"));
  // The binding is confirmed to exist first, otherwise its absence after the deletion would prove
  // nothing.
  ASSERT_TRUE(client_->GetServiceBinding("db", kNs));
  // The four components differ in one respect each: a second secret that must stay, a
  // configuration map with the service's name, a missing instance label, and another application.
  PutComponent("web", "shop", json::array({SecretRef("web-shop-8080"), SecretRef("db")}));
  PutComponent("worker", "shop", json::array({ConfigMapRef("db"), SecretRef("db")}));
  PutComponent("unlabelled", "shop", json::array({SecretRef("db")}), false);
  PutComponent("api", "blog", json::array({SecretRef("db")}));

  ASSERT_TRUE(DeleteServiceAndUnlinkComponents(client(), "db", "shop"));
  // The binding has to go together with the instance. Of the components, only the two labelled
  // ones of shop lose an entry, and only the secret entry named db.
  EXPECT_FALSE(cluster_->Get("servicecatalog.k8s.io", "serviceinstances", kNs, "db"));
  EXPECT_FALSE(cluster_->Get("servicecatalog.k8s.io", "servicebindings", kNs, "db"));
  EXPECT_EQ(EnvFrom("web-shop"), json::array({SecretRef("web-shop-8080")}));
  EXPECT_EQ(EnvFrom("worker-shop"), json::array({ConfigMapRef("db")}));
  EXPECT_EQ(EnvFrom("unlabelled-shop"), json::array({SecretRef("db")}));
  EXPECT_EQ(EnvFrom("api-blog"), json::array({SecretRef("db")}));

  // No instance left: nothing is deleted, links are still removed; a failed
  // unlink is only a warning.
  PutComponent("web", "shop", json::array({SecretRef("db")}));
  PutComponent("worker", "shop", json::array({SecretRef("db")}));
  // Only the change to web-shop fails. The worker must still be unlinked afterwards, so one
  // failure does not end the loop, and the call as a whole succeeds.
  cluster_->InjectFault(FaultOn("PATCH", "deploymentconfigs/web-shop", 500));
  CaptureStderr capture;
  ASSERT_TRUE(DeleteServiceAndUnlinkComponents(client(), "db", "shop"));
  EXPECT_THAT(capture.Release(), HasSubstr("Unable to unlink component web from service"));
  EXPECT_EQ(EnvFrom("web-shop"), json::array({SecretRef("db")}));
  EXPECT_EQ(EnvFrom("worker-shop"), json::array());

  // Unlike a failed unlink, failing to list the components is an error, since it is then unknown
  // which of them still use the service.
  cluster_->InjectFault(FaultOn("GET", "deploymentconfigs", 500).Message("down"));
  EXPECT_EQ(DeleteServiceAndUnlinkComponents(client(), "db", "shop").error().What(),
            "unable to list the components in order to check if they need to be unlinked: unable "
            "to list DeploymentConfigs: down");
  // A failed look-up of the instance also ends the call. It is kept apart from finding no
  // instance, which the run above accepted.
  cluster_->InjectFault(FaultOn("GET", "serviceinstances", 500).Message("catalog down"));
  EXPECT_EQ(DeleteServiceAndUnlinkComponents(client(), "db", "shop").error().What(),
            "unable to list service instance: catalog down");
}

// Uses the bare cluster without the service catalog, as operator-backed services need only the
// definitions that the test seeds itself.
class OperatorServiceTest : public hvclient::testing::ClusterTest {};

TEST_F(OperatorServiceTest, CreatesTheCustomResourceOfASeededOperator) {
  // The seed is YAML here, so its indentation counts. The definition makes the databases resource
  // known to the cluster, and the ClusterServiceVersion names that definition as owned by the
  // operator.
  ASSERT_TRUE(cluster_->Seed(R"(
objects:
- apiVersion: apiextensions.k8s.io/v1
  kind: CustomResourceDefinition
  metadata: {name: databases.db.example.com}
  spec:
    group: db.example.com
    scope: Namespaced
    names: {plural: databases, kind: Database, singular: database}
    versions: [{name: v1alpha1, served: true, storage: true}]
- apiVersion: operators.dunmere.com/v1alpha1
  kind: ClusterServiceVersion
  metadata: {name: db-operator.v1, namespace: myproject}
  spec:
    customresourcedefinitions:
      owned: [{name: databases.db.example.com, kind: Database, version: v1alpha1}]
)"));
  // The fake's kubeconfig is the only source listed and the in-cluster fallback is off, so the
  // client cannot pick up another configuration from the machine or pod the test runs in.
  kube::LoadingRules rules;
  rules.precedence = {cluster_->KubeconfigPath().string()};
  rules.in_cluster_fallback = false;
  auto kclient = kclient::Client::NewForConfig(kube::ClientConfig(rules));
  ASSERT_TRUE(kclient) << kclient.error().What();

  auto csv = kclient->GetClusterServiceVersion("db-operator.v1");
  ASSERT_TRUE(csv) << csv.error().What();
  const json& owned = (*csv)["spec"]["customresourcedefinitions"]["owned"][0];
  EXPECT_EQ(owned["kind"], "Database");

  // The document gives no namespace of its own; the test then expects to find the object in kNs.
  const json database = {{"apiVersion", "db.example.com/v1alpha1"},
                         {"kind", "Database"},
                         {"metadata", {{"name", "orders"}}},
                         {"spec", {{"size", 3}}}};
  // The resource is addressed by its plural name, databases, and not by the kind Database that the
  // document carries.
  ASSERT_TRUE(CreateOperatorService(*kclient, "db.example.com", "v1alpha1", "databases", database));
  auto stored = cluster_->Get("db.example.com", "databases", kNs, "orders");
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["spec"]["size"], 3);

  // The added prefix must not hide the kind of the error: callers can still ask the wrapped error
  // whether the object already existed.
  auto again = CreateOperatorService(*kclient, "db.example.com", "v1alpha1", "databases", database);
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error().What(), HasSubstr("Unable to create operator backed service: "));
  EXPECT_TRUE(again.error().IsAlreadyExists());
}

}  // namespace
}  // namespace zevo::service
