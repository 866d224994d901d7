// Routes against the loopback fake cluster.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/hvclient/fixture_test.h"
#include "pkg/hvclient/hvclient.h"

namespace zevo::hvclient {
namespace {

using namespace testing;

class RouteTest : public ClusterTest {
 protected:
  void SetUp() override {
    ClusterTest::SetUp();
    PutDeploymentConfig("nodejs-app");
  }

  void PutDeploymentConfig(const std::string& name) {
    auto dc =
        cluster_->Put({{"apiVersion", "apps.halvoreen.io/v1"},
                       {"kind", "DeploymentConfig"},
                       {"metadata", {{"name", name}, {"namespace", kNs}}},
                       {"spec", {{"replicas", 0}, {"selector", {{"deploymentconfig", name}}}}}});
    ASSERT_TRUE(dc) << dc.error().What();
    dc_uid_ = (*dc)["metadata"]["uid"].get<std::string>();
  }

  std::string dc_uid_;
};

TEST_F(RouteTest, CreateRouteOwnedByTheDeploymentConfig) {
  struct Case {
    std::string name;
    IntOrString port;
    bool secure;
  } cases[] = {{"plain-app", 8080, false}, {"secure-app", IntOrString("http"), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto route =
        client_->CreateRoute(c.name, "nodejs-app", c.port,
                             {{"app", "app"}, {"zevo.halvoreen.io/url-name", "url"}}, c.secure);
    ASSERT_TRUE(route) << route.error().What();
    // The host the cluster gave is in the result.
    EXPECT_EQ(route->Host(), c.name + "-myproject.apps.halvoreen.test");

    auto stored = cluster_->Get("route.halvoreen.io", "routes", kNs, c.name);
    ASSERT_TRUE(stored);
    Route r(*stored);
    EXPECT_EQ(r.Labels().at("zevo.halvoreen.io/url-name"), "url");
    EXPECT_EQ(r.ToKind(), "Service");
    EXPECT_EQ(r.ToName(), "nodejs-app");
    EXPECT_EQ(r.TargetPort(), c.port);
    ASSERT_EQ(r.OwnerReferences().size(), 1u);
    EXPECT_EQ(r.OwnerReferences()[0], (OwnerReference{.APIVersion = "apps.halvoreen.io/v1",
                                                      .Kind = "DeploymentConfig",
                                                      .Name = "nodejs-app",
                                                      .UID = dc_uid_}));
    EXPECT_FALSE((*stored)["metadata"]["ownerReferences"][0].contains("controller"));
    EXPECT_FALSE((*stored)["metadata"]["ownerReferences"][0].contains("blockOwnerDeletion"));
    if (c.secure) {
      EXPECT_EQ((*stored)["spec"]["tls"],
                json({{"termination", "edge"}, {"insecureEdgeTerminationPolicy", "Redirect"}}));
    } else {
      EXPECT_FALSE((*stored)["spec"].contains("tls"));
    }
  }
}

TEST_F(RouteTest, CreateRouteWithoutADeploymentConfigCreatesNothing) {
  auto route = client_->CreateRoute("orphan-app", "missing-app", 8080, {}, false);
  ASSERT_FALSE(route);
  EXPECT_THAT(route.error().What(), StartsWith("unable to get DeploymentConfig missing-app: "));
  EXPECT_TRUE(route.error().IsNotFound());
  EXPECT_TRUE(cluster_->List("route.halvoreen.io", "routes", kNs).empty());
  EXPECT_EQ(CountRequests("POST", "/routes"), 0);
}

TEST_F(RouteTest, CreateRouteRefusedByTheServer) {
  cluster_->InjectFault(FaultOn("POST", "/routes", 403));
  auto route = client_->CreateRoute("refused-app", "nodejs-app", 8080, {}, false);
  ASSERT_FALSE(route);
  EXPECT_THAT(route.error().What(), StartsWith("error creating route: "));
}

TEST_F(RouteTest, GetListAndDelete) {
  ASSERT_TRUE(client_->CreateRoute("a-app", "nodejs-app", 8080, {{"app", "app"}}, false));
  ASSERT_TRUE(client_->CreateRoute("b-app", "nodejs-app", 8080, {{"app", "app"}}, true));
  ASSERT_TRUE(client_->CreateRoute("c-app", "nodejs-app", 8080, {{"app", "other"}}, false));

  auto listed = client_->ListRoutes("app=app");
  ASSERT_TRUE(listed) << listed.error().What();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[1].Name(), "b-app");
  EXPECT_TRUE((*listed)[1].Secure());
  auto names = client_->ListRouteNames("app=app");
  ASSERT_TRUE(names);
  EXPECT_THAT(*names, ElementsAre("a-app", "b-app"));
  auto everything = client_->ListRouteNames("");
  ASSERT_TRUE(everything);
  EXPECT_EQ(everything->size(), 3u);

  auto got = client_->GetRoute("c-app");
  ASSERT_TRUE(got) << got.error().What();
  EXPECT_EQ(got->Labels().at("app"), "other");

  ASSERT_TRUE(client_->DeleteRoute("c-app"));
  auto gone = client_->GetRoute("c-app");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Reason(), "NotFound");  // passed on unwrapped
  auto again = client_->DeleteRoute("c-app");
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error().What(), StartsWith("unable to delete route: "));
}

TEST_F(RouteTest, ListFailuresAreWrapped) {
  cluster_->InjectFault(FaultOn("GET", "/routes", 500).Times(2));
  auto listed = client_->ListRoutes("app=app");
  ASSERT_FALSE(listed);
  EXPECT_THAT(listed.error().What(), StartsWith("unable to get route list: "));
  auto names = client_->ListRouteNames("app=app");
  ASSERT_FALSE(names);
  EXPECT_THAT(names.error().What(),
              StartsWith("unable to list routes: unable to get route list: "));
}

TEST_F(RouteTest, DeletingTheComponentDeletesItsRoute) {
  ASSERT_TRUE(client_->CreateRoute("owned-app", "nodejs-app", 8080, {}, false));
  ASSERT_TRUE(cluster_->Delete("apps.halvoreen.io", "deploymentconfigs", kNs, "nodejs-app"));
  EXPECT_TRUE(cluster_->WaitFor("route.halvoreen.io", "routes", kNs, "owned-app",
                                [](const std::optional<json>& route) { return !route; }));
}

TEST_F(RouteTest, EmptyNamesAddressNoCollection) {
  cluster_->ClearRequests();
  auto deleted = client_->DeleteRoute("");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().What(), "unable to delete route: resource name may not be empty");
  EXPECT_FALSE(client_->GetRoute(""));
  EXPECT_FALSE(client_->CreateRoute("", "nodejs-app", 8080, {}, false));
  EXPECT_FALSE(client_->CreateRoute("x-app", "", 8080, {}, false));
  EXPECT_TRUE(cluster_->Requests().empty());
}

}  // namespace
}  // namespace zevo::hvclient
