// Deleting components and projects, and the lookups, against the fake cluster.
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/hvclient/fixture_test.h"
#include "pkg/hvclient/hvclient.h"

namespace zevo::hvclient {
namespace {

using namespace testing;
using namespace std::chrono_literals;

using Labels = std::map<std::string, std::string>;

const Labels kFront = {{"app.kubernetes.io/part-of", "shop"},
                       {"app.kubernetes.io/instance", "front"}};
const Labels kBack = {{"app.kubernetes.io/part-of", "shop"},
                      {"app.kubernetes.io/instance", "back"}};

class DeletionTest : public ClusterTest {
 protected:
  json Put(const std::string& api_version, const std::string& kind, const std::string& name,
           const Labels& labels, const std::string& ns = kNs) {
    json object = {{"apiVersion", api_version},
                   {"kind", kind},
                   {"metadata", {{"name", name}, {"namespace", ns}}}};
    if (!labels.empty()) object["metadata"]["labels"] = labels;
    auto put = cluster_->Put(object);
    EXPECT_TRUE(put) << put.error().What();
    return put ? *put : json();
  }
  // A deployment configuration, build configuration and image stream named
  // `name` with `labels`.
  void PutComponent(const std::string& name, const Labels& labels) {
    Put("apps.halvoreen.io/v1", "DeploymentConfig", name, labels);
    Put("build.halvoreen.io/v1", "BuildConfig", name, labels);
    Put("image.halvoreen.io/v1", "ImageStream", name, labels);
  }
  bool Exists(const std::string& group, const std::string& resource, const std::string& name) {
    return cluster_->Get(group, resource, kNs, name).has_value();
  }
  bool ComponentExists(const std::string& name) {
    return Exists("apps.halvoreen.io", "deploymentconfigs", name) ||
           Exists("build.halvoreen.io", "buildconfigs", name) ||
           Exists("image.halvoreen.io", "imagestreams", name);
  }
  void ShortWaits(std::chrono::milliseconds bound) {
    ObjectWaits waits;
    waits.component_deletion = bound;
    waits.project_deletion = bound;
    client_->SetObjectWaitsForTesting(waits);
  }
};

TEST_F(DeletionTest, DeleteRemovesTheSelectedObjectsOnly) {
  PutComponent("front-shop", kFront);
  PutComponent("back-shop", kBack);
  Put("v1", "Service", "front-shop", kFront);

  ASSERT_TRUE(client_->Delete(kFront, /*wait=*/false));
  EXPECT_FALSE(ComponentExists("front-shop"));
  EXPECT_TRUE(Exists("apps.halvoreen.io", "deploymentconfigs", "back-shop"));
  EXPECT_TRUE(Exists("build.halvoreen.io", "buildconfigs", "back-shop"));
  EXPECT_TRUE(Exists("image.halvoreen.io", "imagestreams", "back-shop"));
  EXPECT_TRUE(Exists("", "services", "front-shop"));  // goes with its owner, not by label

  // An application's labels take all of its components.
  ASSERT_TRUE(client_->Delete({{"app.kubernetes.io/part-of", "shop"}}, false));
  EXPECT_FALSE(ComponentExists("back-shop"));
}

TEST_F(DeletionTest, DeleteWithWaitRemovesDependentsFirstAndReturnsOnceDeleted) {
  json dc = Put("apps.halvoreen.io/v1", "DeploymentConfig", "front-shop", kFront);
  json owned = {{"apiVersion", "v1"},
                {"kind", "Secret"},
                {"metadata",
                 {{"name", "front-shop-8080"},
                  {"namespace", kNs},
                  {"ownerReferences",
                   {{{"apiVersion", "apps.halvoreen.io/v1"},
                     {"kind", "DeploymentConfig"},
                     {"name", "front-shop"},
                     {"uid", dc["metadata"]["uid"]}}}}}}};
  ASSERT_TRUE(cluster_->Put(owned));

  auto deleted = client_->Delete(kFront, /*wait=*/true);
  ASSERT_TRUE(deleted) << deleted.error().What();
  EXPECT_FALSE(Exists("apps.halvoreen.io", "deploymentconfigs", "front-shop"));
  // Foreground: the dependents are gone before the owner's deletion is seen.
  EXPECT_FALSE(Exists("", "secrets", "front-shop-8080"));
}

TEST_F(DeletionTest, EmptyLabelsDeleteNothing) {
  PutComponent("front-shop", kFront);
  for (bool wait : {false, true}) {
    auto deleted = client_->Delete({}, wait);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().What(), "labels for deletion are empty");
  }
  auto bc = client_->DeleteBuildConfig(ObjectMeta{.Name = "front-shop"});
  ASSERT_FALSE(bc);
  EXPECT_EQ(bc.error().What(), "labels for deletion are empty");
  EXPECT_TRUE(Exists("apps.halvoreen.io", "deploymentconfigs", "front-shop"));
  EXPECT_TRUE(Exists("build.halvoreen.io", "buildconfigs", "front-shop"));
  EXPECT_EQ(CountRequests("DELETE", "/"), 0);
}

TEST_F(DeletionTest, DeleteTriesEveryStepAndJoinsTheFailures) {
  PutComponent("front-shop", kFront);
  cluster_->InjectFault(FaultOn("DELETE", "/buildconfigs", 500));
  cluster_->InjectFault(FaultOn("DELETE", "/imagestreams", 403));
  auto deleted = client_->Delete(kFront, false);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().What(), "unable to delete buildconfig,unable to delete imagestream");
  EXPECT_FALSE(Exists("apps.halvoreen.io", "deploymentconfigs", "front-shop"));

  // The wait's own failure comes last.
  PutComponent("front-shop", kFront);
  cluster_->InjectFault(FaultOn("DELETE", "/deploymentconfigs", 500));
  cluster_->InjectFault(FaultOn("GET", "/deploymentconfigs", 500).Query("watch"));
  deleted = client_->Delete(kFront, true);
  ASSERT_FALSE(deleted);
  EXPECT_THAT(deleted.error().What(), StartsWith("unable to delete deploymentconfig,"));
  EXPECT_FALSE(Exists("build.halvoreen.io", "buildconfigs", "front-shop"));
  EXPECT_EQ(CountRequests("DELETE", "/imagestreams"), 2);
}

TEST_F(DeletionTest, DeleteBuildConfigBySelector) {
  PutComponent("front-shop", kFront);
  PutComponent("back-shop", kBack);
  ASSERT_TRUE(client_->DeleteBuildConfig(ObjectMeta{.Name = "front-shop", .Labels = kFront}));
  EXPECT_FALSE(Exists("build.halvoreen.io", "buildconfigs", "front-shop"));
  EXPECT_TRUE(Exists("build.halvoreen.io", "buildconfigs", "back-shop"));
  EXPECT_TRUE(Exists("apps.halvoreen.io", "deploymentconfigs", "front-shop"));

  cluster_->InjectFault(FaultOn("DELETE", "/buildconfigs", 403));
  auto refused = client_->DeleteBuildConfig(ObjectMeta{.Labels = kBack});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().IsForbidden());  // the API's error itself
}

// The component deletion wait against each way it can end.
TEST_F(DeletionTest, WaitForComponentDeletionOutcomes) {
  const std::string selector = "app.kubernetes.io/instance=front";
  struct Case {
    std::string name;
    std::function<void(std::stop_source&)> act;  // once the watch is open
    std::string error;                           // empty: success
  };
  std::vector<Case> cases = {
      {"deleted",
       [&](std::stop_source&) {
         cluster_->Delete("apps.halvoreen.io", "deploymentconfigs", kNs, "front-shop");
       },
       ""},
      {"watch closed", [&](std::stop_source&) { cluster_->CloseWatches("deploymentconfigs"); },
       "Unable to watch deployment config"},
      {"error event", [&](std::stop_source&) { cluster_->FailWatches("deploymentconfigs"); },
       "Unable to watch deployment config"},
      {"silence", [](std::stop_source&) {}, "Time out waiting for component to get deleted"},
      {"cancelled", [](std::stop_source& stop) { stop.request_stop(); },
       "cancelled waiting for component to get deleted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartCluster();  // a fresh one, so that no watch of a case before is open
    Put("apps.halvoreen.io/v1", "DeploymentConfig", "front-shop", kFront);
    ShortWaits(c.name == "silence" ? 200ms : 60s);
    std::stop_source stop;
    auto waited = std::async(std::launch::async, [&] {
      return client_->WaitForComponentDeletion(selector, stop.get_token());
    });
    ASSERT_TRUE(cluster_->WaitForWatches(1));
    c.act(stop);
    auto result = waited.get();
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error().What();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().What(), c.error);
      EXPECT_EQ(result.error().Is(ErrorKind::kTimedOut), c.name == "silence");
      EXPECT_EQ(result.error().Is(ErrorKind::kCancelled), c.name == "cancelled");
    }
  }
}

TEST_F(DeletionTest, WaitForComponentDeletionWatchRefused) {
  cluster_->InjectFault(FaultOn("GET", "/deploymentconfigs", 403).Query("watch"));
  auto waited = client_->WaitForComponentDeletion("app=x");
  ASSERT_FALSE(waited);
  EXPECT_TRUE(waited.error().IsForbidden());
}

class ProjectDeletionTest : public DeletionTest {
 protected:
  void SetUp() override {
    manual_start_ = true;
    DeletionTest::SetUp();
  }
  void Start(bool namespace_controller) {
    testingutil::fakecluster::Options options;
    options.namespaces = {"halvoreen", "doomed"};
    options.controllers.namespaces = namespace_controller;
    StartCluster(options);
  }
};

TEST_F(ProjectDeletionTest, DeleteProjectWaitsForTheProjectToGo) {
  Start(/*namespace_controller=*/true);
  Put("v1", "ConfigMap", "settings", {}, "doomed");
  klog::SetVerbosity(4);
  testing::CaptureStderr captured;
  auto deleted = client_->DeleteProject("doomed");
  std::string log = captured.Release();
  ASSERT_TRUE(deleted) << deleted.error().What();
  EXPECT_FALSE(cluster_->Get("", "namespaces", "", "doomed"));
  EXPECT_FALSE(cluster_->Get("", "configmaps", "doomed", "settings"));
  // The events of the project while it terminates are passed over.
  EXPECT_THAT(log, HasSubstr("Status of delete of project doomed is Terminating"));
  EXPECT_THAT(log, HasSubstr("Status of delete of project doomed is \n"));
}

TEST_F(ProjectDeletionTest, DeleteProjectFailures) {
  struct Case {
    std::string name;
    std::function<void()> act;  // once the watch is open
    std::string error;
  };
  std::vector<Case> cases = {
      {"watch closed", [&] { cluster_->CloseWatches("projects"); },
       "received unexpected signal {Type: Object:<nil>} on project watch channel"},
      {"error event", [&] { cluster_->FailWatches("projects"); },
       "failed watching the deletion of project doomed"},
      {"time-out", [] {}, "timed out waiting for project doomed to be deleted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start(/*namespace_controller=*/false);  // the project stays Terminating
    ShortWaits(c.name == "time-out" ? 200ms : 60s);
    auto waited = std::async(std::launch::async, [&] { return client_->DeleteProject("doomed"); });
    ASSERT_TRUE(cluster_->WaitFor("", "namespaces", "", "doomed", [](const auto& ns) {
      return ns && (*ns)["metadata"].contains("deletionTimestamp");
    }));
    c.act();
    auto result = waited.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().What(), c.error);
  }

  cluster_->InjectFault(FaultOn("DELETE", "/projects/doomed", 403));
  auto refused = client_->DeleteProject("doomed");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().What(), StartsWith("unable to delete project: "));
  cluster_->InjectFault(FaultOn("GET", "/projects", 500).Query("watch"));
  refused = client_->DeleteProject("doomed");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().What(), StartsWith("unable to watch project: "));
}

TEST_F(ProjectDeletionTest, DeleteProjectIsCancellable) {
  Start(/*namespace_controller=*/false);
  std::stop_source stop;
  auto waited = std::async(std::launch::async,
                           [&] { return client_->DeleteProject("doomed", stop.get_token()); });
  ASSERT_TRUE(cluster_->WaitFor("", "namespaces", "", "doomed", [](const auto& ns) {
    return ns && (*ns)["metadata"].contains("deletionTimestamp");
  }));
  stop.request_stop();
  auto result = waited.get();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(ErrorKind::kCancelled));
}

// ---- Lookups ----

TEST_F(DeletionTest, LookupsByName) {
  Put("apps.halvoreen.io/v1", "DeploymentConfig", "front-shop", kFront);
  Put("build.halvoreen.io/v1", "BuildConfig", "front-shop", kFront);

  auto dc = client_->GetDeploymentConfigFromName("front-shop");
  ASSERT_TRUE(dc) << dc.error().What();
  EXPECT_EQ(dc->Labels(), kFront);
  auto missing = client_->GetDeploymentConfigFromName("nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Reason(), "NotFound");  // unwrapped
  EXPECT_EQ(missing.error().Cause(), nullptr);

  auto bc = client_->GetBuildConfigFromName("front-shop");
  ASSERT_TRUE(bc) << bc.error().What();
  EXPECT_EQ(bc->Name(), "front-shop");
  auto no_bc = client_->GetBuildConfigFromName("nothing");
  ASSERT_FALSE(no_bc);
  EXPECT_THAT(no_bc.error().What(), StartsWith("unable to get BuildConfig nothing: "));
  EXPECT_TRUE(no_bc.error().IsNotFound());
}

TEST_F(DeletionTest, ListsBySelector) {
  Put("apps.halvoreen.io/v1", "DeploymentConfig", "front-shop", kFront);
  Put("apps.halvoreen.io/v1", "DeploymentConfig", "back-shop", kBack);
  Put("apps.halvoreen.io/v1", "DeploymentConfig", "plain", {});
  Put("apps.halvoreen.io/v1", "DeploymentConfig", "elsewhere", kFront, "default");

  auto names = [](const std::vector<DeploymentConfig>& dcs) {
    std::vector<std::string> out;
    for (const auto& dc : dcs) out.push_back(dc.Name());
    return out;
  };
  auto all = client_->GetDeploymentConfigsFromSelector("");
  ASSERT_TRUE(all) << all.error().What();
  EXPECT_THAT(names(*all), ElementsAre("back-shop", "front-shop", "plain"));
  auto front = client_->GetDeploymentConfigsFromSelector("app.kubernetes.io/instance=front");
  ASSERT_TRUE(front);
  EXPECT_THAT(names(*front), ElementsAre("front-shop"));

  cluster_->InjectFault(FaultOn("GET", "/deploymentconfigs", 500));
  auto failed = client_->GetDeploymentConfigsFromSelector("");
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().What(), StartsWith("unable to list DeploymentConfigs: "));

  cluster_->InjectFault(FaultOn("GET", "/services", 500));
  auto services = client_->GetServicesFromSelector("a=b");
  ASSERT_FALSE(services);
  EXPECT_THAT(services.error().What(), StartsWith("unable to list Services: "));
}

TEST_F(DeletionTest, SingleObjectLookups) {
  for (const char* name : {"a-1", "a-2"}) {
    Put("apps.halvoreen.io/v1", "DeploymentConfig", name, {{"app", "a"}});
    Put("v1", "Service", name, {{"app", "a"}});
    Put("v1", "Pod", name, {{"app", "a"}});
  }
  for (const char* name : {"b-1"}) {
    Put("apps.halvoreen.io/v1", "DeploymentConfig", name, {{"app", "b"}});
    Put("v1", "Service", name, {{"app", "b"}});
    Put("v1", "Pod", name, {{"app", "b"}});
  }
  struct Case {
    std::string kind;
    std::function<Result<std::string>(const std::string&)> get;
    std::string path;
    std::string listing, none, several;
  };
  auto named = [](const auto& object) -> Result<std::string> {
    if (!object) return std::unexpected(object.error());
    return object->Name();
  };
  std::vector<Case> cases = {
      {"dc",
       [&](const std::string& s) { return named(client_->GetOneDeploymentConfigFromSelector(s)); },
       "/deploymentconfigs", "unable to get DeploymentConfigs for the selector: ",
       "no Deployment Config was found for the selector: ",
       "multiple Deployment Configs exist for the selector: "},
      {"service",
       [&](const std::string& s) { return named(client_->GetOneServiceFromSelector(s)); },
       "/services", "unable to get services for the selector: ",
       "no Service was found for the selector: ", "multiple Services exist for the selector: "},
      {"pod", [&](const std::string& s) { return named(client_->GetOnePodFromSelector(s)); },
       "/pods", "unable to get Pod for the selector: ", "no Pod was found for the selector: ",
       "multiple Pods exist for the selector: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    auto one = c.get("app=b");
    ASSERT_TRUE(one) << one.error().What();
    EXPECT_EQ(*one, "b-1");
    auto none = c.get("app=c");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().What(), c.none + "app=c");
    auto several = c.get("app=a");
    ASSERT_FALSE(several);
    EXPECT_EQ(several.error().What(), c.several + "app=a. Only one must be present");
    cluster_->InjectFault(FaultOn("GET", c.path, 500));
    auto failed = c.get("app=b");
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().What(), StartsWith(c.listing + "app=b: "));
  }
}

TEST_F(DeletionTest, LabelValuesAreSortedWithDuplicates) {
  Put("apps.halvoreen.io/v1", "DeploymentConfig", "x", {{"app.kubernetes.io/part-of", "zeta"}});
  Put("apps.halvoreen.io/v1", "DeploymentConfig", "y", {{"app.kubernetes.io/part-of", "alpha"}});
  Put("apps.halvoreen.io/v1", "DeploymentConfig", "z", {{"app.kubernetes.io/part-of", "zeta"}});
  Put("apps.halvoreen.io/v1", "DeploymentConfig", "w", {{"other", "1"}});
  auto values = client_->GetDeploymentConfigLabelValues("app.kubernetes.io/part-of", "");
  ASSERT_TRUE(values) << values.error().What();
  EXPECT_THAT(*values, ElementsAre("alpha", "zeta", "zeta"));

  cluster_->InjectFault(FaultOn("GET", "/deploymentconfigs", 500));
  auto failed = client_->GetDeploymentConfigLabelValues("app", "");
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().What(), StartsWith("unable to list DeploymentConfigs: "));
}

}  // namespace
}  // namespace zevo::hvclient
