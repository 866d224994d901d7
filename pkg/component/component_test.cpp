/*
 * Runs Exists against a fake cluster that holds one deployment configuration and checks three
 * outcomes: found, absent and could not tell. The fixture stores the object, and the tests then
 * vary the names, the client's project and the faults the server injects, or stop the server
 * altogether.
 */
#include "pkg/component/component.h"

#include <gtest/gtest.h>

#include <string>

#include "pkg/hvclient/fixture_test.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/testingutil/fakecluster/fake_cluster.h"

namespace zevo::component {
namespace {

namespace fc = zevo::testingutil::fakecluster;

class ComponentExistsTest : public hvclient::testing::ClusterTest {
 protected:
  ComponentExistsTest() { options_.controllers.deployment_configs = false; }
  void SetUp() override {
    // A fatal assertion only leaves the function it stands in, so without this wrapper SetUp would
    // go on with a cluster that failed to start.
    ASSERT_NO_FATAL_FAILURE(ClusterTest::SetUp());
    // The object carries no labels, so component web of application shop can be found by the
    // joined name web-shop alone.
    auto put = cluster_->Put({{"apiVersion", "apps.halvoreen.io/v1"},
                              {"kind", "DeploymentConfig"},
                              {"metadata", {{"name", "web-shop"}, {"namespace", "myproject"}}}});
    ASSERT_TRUE(put) << put.error().What();
  }
};

TEST_F(ComponentExistsTest, ByTheDeploymentConfigurationOfComponentAndApplication) {
  struct Case {
    std::string component, application, ns;
    int fault = 0;
    bool exists = false;
    bool error = false;
  };
  // The swapped row asks for shop-web, which is a different object. In the 404 row the object is
  // stored, yet the server's answer decides and the result is false.
  const Case cases[] = {
      {.component = "web", .application = "shop", .ns = "myproject", .exists = true},
      {.component = "web", .application = "other", .ns = "myproject"},
      {.component = "shop", .application = "web", .ns = "myproject"},
      {.component = "web",
       .application = "shop",
       .ns = "elsewhere"},  // the client's project counts
      {.component = "web", .application = "shop", .ns = "myproject", .fault = 404},
      // A component that cannot be read is not taken for a missing one.
      {.component = "web", .application = "shop", .ns = "myproject", .fault = 500, .error = true},
      {.component = "web", .application = "shop", .ns = "myproject", .fault = 403, .error = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.component + "/" + c.application + " in " + c.ns);
    // The cluster is shared by the rows, so a fault left from the row before would decide this one
    // too.
    cluster_->ClearFaults();
    if (c.fault != 0) {
      fc::Fault fault;
      fault.path_contains = "/deploymentconfigs/";
      fault.code = c.fault;
      fault.times = -1;
      cluster_->InjectFault(fault);
    }
    client_->Namespace = c.ns;
    auto exists = Exists(*client_, c.component, c.application);
    if (c.error) {
      ASSERT_FALSE(exists);
      EXPECT_TRUE(
          exists.error().What().starts_with("unable to check whether component web exists: "))
          << exists.error().What();
      continue;
    }
    ASSERT_TRUE(exists) << exists.error().What();
    EXPECT_EQ(*exists, c.exists);
  }
}

TEST_F(ComponentExistsTest, NamesThatCannotFormTheObjectName) {
  for (auto [component, application] :
       {std::pair<std::string, std::string>{"", "shop"}, {"web", ""}}) {
    auto exists = Exists(*client_, component, application);
    ASSERT_FALSE(exists);
    // Message() is the outermost text alone, while What() goes on with a colon and the cause.
    EXPECT_EQ(exists.error().Message(), "unable to create namespaced name");
    EXPECT_TRUE(exists.error().What().starts_with("unable to create namespaced name: "));
  }
}

TEST_F(ComponentExistsTest, UnreachableServerIsAnError) {
  cluster_->Stop();
  auto exists = Exists(*client_, "web", "shop");
  ASSERT_FALSE(exists);
  // A not-found error here would let a caller mistake an outage for a missing component.
  EXPECT_FALSE(exists.error().IsNotFound());
}

}  // namespace
}  // namespace zevo::component
