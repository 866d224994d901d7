// `zevo app list|describe|delete` (alias `application`) run as a user runs
// them, against the loopback fake cluster.
#include "tests/cluster_fixture.h"

namespace zevo::testing {
namespace {

// Stands under the heading of `app describe` and again as the last line of its output.
constexpr const char* kRule = "--------------------------------------\n";

// Seeds applications straight into the fake cluster, runs the commands as processes, and checks
// both what they print and what is left in the cluster afterwards.
class AppCommandsTest : public ClusterTest {
 protected:
  void SetUp() override { StartCluster(NoRolloutOptions({"halvoreen", "shop"})); }

  // Asks the cluster itself, so a command that only claims to have deleted something is caught.
  // The name joins component and application: web in store is "web-store".
  bool HasComponent(const std::string& name) const {
    return cluster_->Get("apps.halvoreen.io", "deploymentconfigs", kNs, name).has_value();
  }
  // Two components and a service in "store", one component in "batch".
  void SeedApplications() {
    // web alone owns a claim and a route, which gives describe and delete a storage and a URL to
    // show. The separate application batch shows that deleting store touches nothing else.
    Put(classic::Component(kNs, "web", "store", "nodejs", {{"data", "/data"}}));
    Put(classic::Claim(kNs, "data", "web", "store", "1Gi"));
    Put(classic::Route(kNs, "site", "web", "store", 8080));
    Put(classic::Component(kNs, "api", "store", "python"));
    Put(classic::ServiceInstance(kNs, "db", "store", "mysql", "small"));
    Put(classic::ServiceBinding(kNs, "db", "store"));
    Put(classic::Component(kNs, "worker", "batch", "java"));
  }
};

TEST_F(AppCommandsTest, ListWithoutApplications) {
  // Finding nothing is a success in both modes: a sentence in text, and in JSON a List whose items
  // are an empty array and not null.
  auto r = Run({"app", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "There are no applications deployed in the project 'myproject'\n");

  json doc = PrintedJson(Run({"-o", "json", "app", "list"}));
  EXPECT_EQ(doc["kind"], "List");
  EXPECT_EQ(doc["apiVersion"], "zevo.halvoreen.io/v1alpha1");
  ASSERT_TRUE(doc["items"].is_array());
  EXPECT_TRUE(doc["items"].empty());
}

TEST_F(AppCommandsTest, ListInTheCurrentAndAnotherProject) {
  SeedApplications();
  // An application exists as soon as any object names it, so sessions is listed although it has no
  // component.
  Put(classic::ServiceInstance(kNs, "cache", "sessions", "redis", "dev"));  // services only
  // Lives in the other project and must show up only when --project asks for it.
  Put(classic::Component("shop", "front", "retail"));

  auto r = Run({"app", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, ::testing::StartsWith(
                         "The project 'myproject' has the following applications:\nNAME\n"));
  // The order of the applications is not part of the contract, so each name is looked for by
  // itself. The newline makes sure that the name ends its line.
  for (const char* app : {"store\n", "batch\n", "sessions\n"}) EXPECT_THAT(r.out, HasSubstr(app));
  EXPECT_THAT(r.out, Not(HasSubstr("retail")));

  r = Run({"application", "list", "--project", "shop"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "The project 'shop' has the following applications:\nNAME\nretail\n");

  json doc = PrintedJson(Run({"-o", "json", "app", "list"}));
  // Keyed by name so that the checks below do not depend on the order of the items.
  std::map<std::string, json> apps;
  for (const auto& item : doc["items"]) {
    EXPECT_EQ(item["kind"], "Application");
    EXPECT_EQ(item["metadata"]["namespace"], kNs);
    apps[item["metadata"]["name"]] = item;
  }
  ASSERT_EQ(apps.size(), 3u);
  EXPECT_THAT(apps["store"]["spec"]["components"],
              ::testing::UnorderedElementsAre(json("web"), json("api")));
  EXPECT_EQ(apps["batch"]["spec"]["components"], json::array({"worker"}));
  // Both a missing spec and a spec without components are accepted. The && keeps the second
  // operand from indexing a spec that is not there.
  EXPECT_FALSE(apps["sessions"].contains("spec") &&
               apps["sessions"]["spec"].contains("components"));
}

TEST_F(AppCommandsTest, DescribeWithComponentsAndServices) {
  SeedApplications();
  auto r = Run({"app", "describe", "store"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The counts follow from the seed: web and api are the two components, db is the one service.
  EXPECT_THAT(
      r.out,
      ::testing::StartsWith(
          std::string("Application Name: store has 2 component(s) and 1 service(s):\n") + kRule));
  EXPECT_THAT(r.out, HoldsAll({"Component Name: web\nType: nodejs\n",
                               "Storage:\n · data of size 1Gi mounted to /data\n",
                               "Component Name: api\nType: python\n",
                               std::string("Service Name: db\nType: mysql\nStatus: ")}));
  EXPECT_THAT(r.out, ::testing::EndsWith(kRule));

  json doc = PrintedJson(Run({"-o", "json", "app", "describe", "batch"}));
  EXPECT_EQ(doc["kind"], "Application");
  EXPECT_EQ(doc["metadata"]["name"], "batch");
  EXPECT_EQ(doc["metadata"]["namespace"], kNs);
  EXPECT_EQ(doc["spec"]["components"], json::array({"worker"}));
}

TEST_F(AppCommandsTest, DescribeOfAnEmptyApplication) {
  auto r = Run({"app", "describe", "ghost"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The expected sentence has no newline at its end, and the exact comparison holds the command to
  // that.
  EXPECT_EQ(r.out, "Application ghost has no components or services deployed.");

  json doc = PrintedJson(Run({"-o", "json", "app", "describe", "ghost"}));
  EXPECT_EQ(doc["metadata"]["name"], "ghost");
  EXPECT_FALSE(doc.contains("spec") && doc["spec"].contains("components"));

  // No application named and none from a component directory.
  for (const char* sub : {"describe", "delete"}) {
    r = Run({"app", sub});
    EXPECT_EQ(r.status, 1) << sub;
    EXPECT_THAT(r.err, HasSubstr("Please specify the application name and project name")) << sub;
  }
}

TEST_F(AppCommandsTest, DeleteAsksFirst) {
  SeedApplications();
  // The second argument is the answer fed to the prompt. Everything that would be deleted is
  // listed even though the user then declines.
  auto r = Run({"app", "delete", "store"}, "n\n");
  // Declining is no failure here.
  ASSERT_EQ(r.status, 0) << r.err;
  // The text stops before the component's name, since either web or api may be listed first.
  EXPECT_THAT(r.out, HasSubstr("This application has following components that will be deleted\n"
                               "component named "));
  // The host begins with URL name, application and project: site, store and myproject give
  // site-store-myproject.
  EXPECT_THAT(r.out, HasSubstr("This component has following urls that will be deleted with "
                               "component\nURL named site with host "
                               "site-store-myproject.apps.halvoreen.test having protocol http at "
                               "port 8080\n"));
  EXPECT_THAT(r.out, HasSubstr("The component has following storages which will be deleted with "
                               "the component\nStorage named data of size 1Gi\n"));
  EXPECT_THAT(r.out, HasSubstr("This application has following service(s) that will be deleted\n"
                               "service named db of type mysql\n"));
  EXPECT_THAT(r.out, HasSubstr("Are you sure you want to delete the application: store from "
                               "project: myproject"));
  EXPECT_THAT(r.out, HasSubstr("Aborting deletion of application: store\n"));
  // Declining must leave the cluster as it was, and the next run depends on it because it deletes
  // the same application.
  EXPECT_TRUE(HasComponent("web-store"));

  r = Run({"app", "delete", "store"}, "y\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Deleted application: store from project: myproject\n"));
  // Both components and the service instance go, while worker in the application batch stays.
  EXPECT_FALSE(HasComponent("web-store"));
  EXPECT_FALSE(HasComponent("api-store"));
  EXPECT_FALSE(cluster_->Get("servicecatalog.k8s.io", "serviceinstances", kNs, "db").has_value());
  EXPECT_TRUE(HasComponent("worker-batch"));

  // With -f no answer is supplied, and the question must not be printed at all.
  r = Run({"app", "delete", "-f", "batch"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr("Are you sure")));
  EXPECT_FALSE(HasComponent("worker-batch"));

  // batch went in the step before. Deleting an unknown application fails even with -f, whereas
  // describing one succeeds.
  EXPECT_THAT(Run({"app", "delete", "-f", "batch"}), FailsWith("batch app does not exists"));

  // batch is still missing here, so this also shows that JSON mode is refused before the
  // application is looked up.
  EXPECT_THAT(Run({"-o", "json", "app", "delete", "-f", "batch"}),
              FailsWith("Machine readable output is not yet implemented for this command"));
}

}  // namespace
}  // namespace zevo::testing
