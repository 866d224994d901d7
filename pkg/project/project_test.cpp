#include "pkg/project/project.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "pkg/hvclient/fixture_test.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/testingutil/fakecluster/fake_cluster.h"

namespace zevo::project {
namespace {

namespace fc = zevo::testingutil::fakecluster;

// The client's fixture with the cluster started from `options`, and
// KUBECONFIG naming its kubeconfig, so that a client read afresh
// (hvclient::Client::New) sees what a project switch wrote there.
class ProjectTest : public hvclient::testing::ClusterTest {
 protected:
  void SetUpWith(fc::Options options) {
    manual_start_ = true;
    ClusterTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(StartCluster(std::move(options)));
    env_.Set("KUBECONFIG", cluster_->KubeconfigPath());
  }
};

class ProjectExistsTest : public ProjectTest {
 protected:
  void SetUp() override {
    fc::Options options;
    options.namespaces = {"halvoreen", "shop"};
    SetUpWith(std::move(options));
  }
};

TEST_F(ProjectExistsTest, Answers) {
  struct Case {
    std::string name;
    int fault;  // 0: none
    bool exists;
    bool error;
  };
  const Case cases[] = {
      {"shop", 0, true, false},     {"myproject", 0, true, false},
      {"Shop", 0, false, false},     // names are exact
      {"nowhere", 0, false, false},  // not found
      {"shop", 403, false, false},   // not visible to the user
      {"shop", 500, false, true},    // any other failure is passed on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " fault " + std::to_string(c.fault));
    cluster_->ClearFaults();
    if (c.fault != 0) {
      fc::Fault fault;
      fault.method = "GET";
      fault.path_contains = "/projects/" + c.name;
      fault.code = c.fault;
      fault.times = -1;
      cluster_->InjectFault(fault);
    }
    auto exists = Exists(*client_, c.name);
    ASSERT_EQ(exists.has_value(), !c.error);
    if (exists) {
      EXPECT_EQ(*exists, c.exists);
    }
  }
}

TEST_F(ProjectExistsTest, UnreachableServerIsAnError) {
  cluster_->Stop();
  auto exists = Exists(*client_, "shop");
  ASSERT_FALSE(exists);
  EXPECT_FALSE(exists.error().What().empty());
}

TEST_F(ProjectExistsTest, ListMarksTheCurrentProjectAndPrintsTheRecordJson) {
  auto list = List(*client_);
  ASSERT_TRUE(list) << list.error().What();
  int active = 0;
  for (const Project& p : list->Items) {
    if (p.Active) {
      ++active;
      EXPECT_EQ(p.ObjectMeta.Name, "myproject");
    }
  }
  EXPECT_EQ(active, 1);
  auto doc = machineoutput::MarshalJSONIndented(ToJson(GetMachineReadableFormat("shop", true)));
  ASSERT_TRUE(doc);
  EXPECT_EQ(*doc, R"({
    "kind": "Project",
    "apiVersion": "zevo.halvoreen.io/v1alpha1",
    "metadata": {
        "name": "shop",
        "namespace": "shop",
        "creationTimestamp": null
    },
    "spec": {},
    "status": {
        "active": true
    }
})");
  auto empty = machineoutput::MarshalJSONIndented(ToJson(getMachineReadableFormatForList({})));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, R"({
    "kind": "List",
    "apiVersion": "zevo.halvoreen.io/v1alpha1",
    "metadata": {},
    "items": null
})");
}

TEST_F(ProjectExistsTest, CreateSwitchAndDelete) {
  auto empty = Create(*client_, "", true);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().What(), "no project name given");

  ASSERT_TRUE(Create(*client_, "web", /*wait=*/true));
  EXPECT_EQ(Exists(*client_, "web").value_or(false), true);
  ASSERT_TRUE(Create(*client_, "api", /*wait=*/false));
  auto again = Create(*client_, "web", false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "unable to create new project");

  ASSERT_TRUE(SetCurrent(*client_, "web"));
  EXPECT_EQ(GetCurrent(*client_), "web");
  auto reloaded = hvclient::Client::New();
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->GetCurrentProjectName(), "web");

  ASSERT_TRUE(Delete(*client_, "web"));
  EXPECT_EQ(Exists(*client_, "web").value_or(true), false);
  auto missing = Delete(*client_, "nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "unable to delete project");
}

TEST_F(ProjectExistsTest, EverySwitchIsWrittenToTheKubeconfig) {
  ASSERT_TRUE(Create(*client_, "api", /*wait=*/true));
  for (const std::string name : {"api", "shop", "myproject"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(SetCurrent(*client_, name));
    // A client read afresh from the file sees the switch, and its connection
    // still works.
    auto reloaded = hvclient::Client::New();
    ASSERT_TRUE(reloaded) << reloaded.error().What();
    EXPECT_EQ(reloaded->GetCurrentProjectName(), name);
    auto list = List(*reloaded);
    ASSERT_TRUE(list) << list.error().What();
    for (const Project& p : list->Items) EXPECT_EQ(p.Active, p.ObjectMeta.Name == name);
  }
}

// A deletion the cluster never finishes: the namespace stays terminating.
class ProjectDeletionWaitTest : public ProjectTest {
 protected:
  void SetUp() override {
    fc::Options options;
    options.namespaces = {"halvoreen", "stuck"};
    options.controllers.namespaces = false;
    SetUpWith(std::move(options));
  }
};

TEST_F(ProjectDeletionWaitTest, EndsOnAStopRequest) {
  std::stop_source stop;
  std::thread interrupt([&] {
    if (cluster_->WaitForWatches(1)) stop.request_stop();
  });
  auto deleted = Delete(*client_, "stuck", stop.get_token());
  interrupt.join();
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().Message(), "unable to delete project");
  EXPECT_TRUE(deleted.error().Is(ErrorKind::kCancelled)) << deleted.error().What();
}

TEST_F(ProjectDeletionWaitTest, GivesUpAtItsBound) {
  hvclient::ObjectWaits waits;
  waits.project_deletion = std::chrono::milliseconds(300);
  client_->SetObjectWaitsForTesting(waits);
  auto deleted = Delete(*client_, "stuck");
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(deleted.error().Is(ErrorKind::kTimedOut)) << deleted.error().What();
}

}  // namespace
}  // namespace zevo::project
