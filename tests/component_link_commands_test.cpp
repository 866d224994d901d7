// `zevo link` and `zevo unlink` run as a user runs them, against the loopback
// fake cluster: the deployment configuration's envFrom, the printed keys (never
// the values) and the errors of choosing the target.
#include <chrono>
#include <thread>

#include "tests/cluster_fixture.h"

namespace zevo::testing {
namespace {

class ComponentLinkCommandsTest : public ClusterTest {
 protected:
  void SetUp() override {
    fc::Options options = NoRolloutOptions();
    // The tests provide the bindings' secrets themselves.
    options.controllers.service_catalog = false;
    ASSERT_NO_FATAL_FAILURE(StartCluster(options));
    sandbox_.WriteFile("front/.zevo/config.yaml", classic::LocalConfig({.name = "frontend"}));
    cwd_ = sandbox_.Root() + "/front";
    Put(classic::Component(kNs, "frontend", "app"));
    Put(classic::Component(kNs, "backend", "app"));
  }

  static json Secret(const std::string& name, const json& data, const json& labels = nullptr,
                     const json& annotations = nullptr) {
    json s = {{"apiVersion", "v1"},
              {"kind", "Secret"},
              {"type", "Opaque"},
              {"metadata", {{"name", name}, {"namespace", kNs}}},
              {"data", data}};
    if (!labels.is_null()) s["metadata"]["labels"] = labels;
    if (!annotations.is_null()) s["metadata"]["annotations"] = annotations;
    return s;
  }
  static json Binding(const std::string& name) {
    return {{"apiVersion", "servicecatalog.k8s.io/v1beta1"},
            {"kind", "ServiceBinding"},
            {"metadata", {{"name", name}, {"namespace", kNs}}},
            {"spec", {{"instanceRef", {{"name", name}}}, {"secretName", name}}}};
  }
  // A provisioned service "mydb" of the application: instance, binding and
  // its secret (values "luke" and "s3cr3t-pw").
  void ProvisionService() {
    Put(classic::ServiceInstance(kNs, "mydb", "app", "postgresql", "dev"));
    Put(Binding("mydb"));
    Put(Secret("mydb", {{"DB_USER", "bHVrZQ=="}, {"DB_PASSWORD", "czNjcjN0LXB3"}}));
  }
  // The backend's link secret for `port`.
  void ExposeBackendPort(const std::string& port) {
    Put(Secret(
        "backend-app-" + port,
        {{"COMPONENT_BACKEND_HOST", "YmFja2VuZC1hcHA="}, {"COMPONENT_BACKEND_PORT", "ODA4MA=="}},
        {{"app.kubernetes.io/part-of", "app"}, {"app.kubernetes.io/instance", "backend"}},
        {{"component-port", port}}));
  }
  // The secrets the frontend's first container takes its environment from.
  std::vector<std::string> LinkedSecrets() {
    auto dc = cluster_->Get("apps.halvoreen.io", "deploymentconfigs", kNs, "frontend-app");
    EXPECT_TRUE(dc.has_value());
    std::vector<std::string> names;
    if (!dc) return names;
    const json& container = (*dc)["spec"]["template"]["spec"]["containers"][0];
    if (!container.contains("envFrom")) return names;
    for (const auto& source : container["envFrom"]) {
      names.push_back(source["secretRef"]["name"].get<std::string>());
    }
    return names;
  }
};

TEST_F(ComponentLinkCommandsTest, LinkAndUnlinkAService) {
  ProvisionService();

  auto r = Run({"link", "mydb"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(LinkedSecrets(), std::vector<std::string>{"mydb"});
  EXPECT_THAT(r.out, HasSubstr("Service mydb has been successfully linked to the component "
                               "frontend\n\n"));
  EXPECT_THAT(r.out, HasSubstr("The below secret environment variables were added to the "
                               "'frontend' component:"));
  EXPECT_THAT(r.out, HoldsAll({"· DB_USER\n", "· DB_PASSWORD\n",
                               "is now available as a variable within component frontend"}));
  for (const char* value : {"luke", "s3cr3t-pw", "bHVrZQ", "czNjcjN0"}) {
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(value)));
  }

  // A second link is refused before anything changes.
  EXPECT_THAT(Run({"link", "mydb"}),
              FailsWith("Component frontend has previously been linked to service mydb"));
  EXPECT_EQ(LinkedSecrets(), std::vector<std::string>{"mydb"});

  r = Run({"component", "unlink", "mydb"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(LinkedSecrets().empty());
  EXPECT_THAT(r.out, HasSubstr("Service mydb has been successfully unlinked from the component "
                               "frontend"));
  EXPECT_THAT(r.out, HasSubstr("were removed from the 'frontend' component:"));
  EXPECT_THAT(r.out, Not(HasSubstr("luke")));

  // Nothing left to unlink.
  EXPECT_THAT(Run({"unlink", "mydb"}),
              FailsWith("DeploymentConfig does not contain a link to mydb"));
}

TEST_F(ComponentLinkCommandsTest, ServiceChecks) {
  // Not made by the program: no binding.
  Put(classic::ServiceInstance(kNs, "foreign", "app", "postgresql", "dev"));
  auto r = Run({"link", "foreign"});
  EXPECT_THAT(r, FailsWith("The service was not created via zevo. Please delete the service "
                           "and recreate it using 'zevo service create foreign'"));

  // Bound but its secret not there yet.
  Put(classic::ServiceInstance(kNs, "slow", "app", "postgresql", "dev"));
  Put(Binding("slow"));
  EXPECT_THAT(Run({"link", "slow"}),
              FailsWith("The service slow created by 'zevo service create' is being "
                        "provisioned."));
  EXPECT_TRUE(LinkedSecrets().empty());

  // --wait-for-target waits for the secret instead; it comes while the
  // command watches for it. A secret without data gets the no-data line.
  std::thread provision([this] {
    if (cluster_->WaitForWatches(1, std::chrono::seconds(20))) Put(Secret("slow", json::object()));
  });
  r = Run({"link", "slow", "--wait-for-target"});
  provision.join();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Waiting for secret of service slow to come up"));
  EXPECT_THAT(r.out,
              HasSubstr("There are no secret environment variables to expose within the slow "
                        "service"));
  EXPECT_EQ(LinkedSecrets(), std::vector<std::string>{"slow"});

  // A name that is both a service and a component is the service.
  ProvisionService();
  Put(classic::Component(kNs, "mydb", "app"));
  r = Run({"link", "mydb"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Service mydb has been successfully linked"));
}

TEST_F(ComponentLinkCommandsTest, LinkToAComponentByPort) {
  // No link secret at all.
  auto r = Run({"link", "backend"});
  EXPECT_THAT(r, FailsWith("A secret should have been created for component backend"));

  ExposeBackendPort("8080");
  ExposeBackendPort("9090");
  EXPECT_THAT(Run({"link", "backend"}),
              FailsWith("Unable to properly link to component backend. Please select one "
                        "of the following ports: '8080,9090'"));
  EXPECT_THAT(Run({"link", "backend", "--port", "7000"}),
              FailsWith("Unable to properly link to component backend using port 7000"));
  EXPECT_TRUE(LinkedSecrets().empty());

  r = Run({"link", "backend", "--port", "9090"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(LinkedSecrets(), std::vector<std::string>{"backend-app-9090"});
  EXPECT_THAT(r.out, HasSubstr("Component backend has been successfully linked to the component "
                               "frontend"));
  EXPECT_THAT(r.out, HasSubstr("· COMPONENT_BACKEND_PORT\n"));

  EXPECT_THAT(Run({"link", "backend", "--port", "9090"}),
              FailsWith("Component frontend has previously been linked to component "
                        "backend"));

  r = Run({"unlink", "backend", "--port", "9090"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(LinkedSecrets().empty());

  EXPECT_THAT(Run({"link", "ghost"}),
              FailsWith("Neither a service nor a component named ghost could be located. "
                        "Please create one of the two before attempting to use 'zevo "
                        "link'"));
  r = Run({"link"});
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace zevo::testing
