// Claims, volumes in deployment configurations, exec, extraction and
// deletions in a pod, against the fake cluster.
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/hvclient/component_internal.h"
#include "pkg/hvclient/fixture_test.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/log/log.h"
#include "pkg/sync/sync.h"

namespace zevo::hvclient {
namespace {

using namespace testing;

json Container(const std::string& name, json mounts = json::array()) {
  return {{"name", name}, {"image", "x"}, {"volumeMounts", mounts}};
}

DeploymentConfig DC(const std::string& name, json containers, json volumes = json::array()) {
  return DeploymentConfig(json{
      {"apiVersion", "apps.halvoreen.io/v1"},
      {"kind", "DeploymentConfig"},
      {"metadata", {{"name", name}}},
      {"spec", {{"template", {{"spec", {{"containers", containers}, {"volumes", volumes}}}}}}}});
}

json ClaimVolume(const std::string& name, const std::string& claim) {
  return {{"name", name}, {"persistentVolumeClaim", {{"claimName", claim}}}};
}
json Mount(const std::string& name, const std::string& path) {
  return {{"name", name}, {"mountPath", path}};
}

std::vector<std::string> Names(const json& list) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item.value("name", ""));
  return out;
}

class StorageTest : public ClusterTest {
 protected:
  void PutDC(DeploymentConfig dc) {
    dc.SetNamespace(kNs);
    auto put = cluster_->Put(dc.Json());
    ASSERT_TRUE(put) << put.error().What();
  }
  void PutPod(const std::string& name) {
    auto put = cluster_->Put({{"apiVersion", "v1"},
                              {"kind", "Pod"},
                              {"metadata", {{"name", name}, {"namespace", kNs}}},
                              {"spec", {{"containers", {{{"name", "web-app"}, {"image", "x"}}}}}},
                              {"status", {{"phase", "Running"}}}});
    ASSERT_TRUE(put) << put.error().What();
  }
  std::filesystem::path InPod(const std::string& pod, const std::string& path) {
    return cluster_->SandboxPath(kNs, pod, "web-app", path);
  }
};

// ---- Claims ----

TEST_F(StorageTest, CreatePVCWithOwners) {
  std::vector<OwnerReference> owners = {
      {.APIVersion = "apps.halvoreen.io/v1", .Kind = "DeploymentConfig", .Name = "a", .UID = "1"},
      {.APIVersion = "apps.halvoreen.io/v1", .Kind = "DeploymentConfig", .Name = "b", .UID = "2"}};
  auto created = client_->CreatePVC("data", "1Gi", {{"storage", "data"}}, owners);
  ASSERT_TRUE(created) << created.error().What();
  auto stored = cluster_->Get("", "persistentvolumeclaims", kNs, "data");
  ASSERT_TRUE(stored);
  PersistentVolumeClaim pvc(*stored);
  EXPECT_EQ(pvc.RequestedSize(), "1Gi");
  EXPECT_EQ((*stored)["spec"]["accessModes"], json({"ReadWriteOnce"}));
  EXPECT_EQ(pvc.Labels(), (std::map<std::string, std::string>{{"storage", "data"}}));
  EXPECT_EQ(pvc.OwnerReferences(), owners);

  auto bad = client_->CreatePVC("other", "lots", {}, {});
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().What(), StartsWith("unable to parse size: lots: "));
  EXPECT_EQ(CountRequests("POST", "/persistentvolumeclaims"), 1);

  cluster_->InjectFault(FaultOn("POST", "/persistentvolumeclaims", 403));
  auto refused = client_->CreatePVC("third", "1Gi", {}, {});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().What(), StartsWith("unable to create PVC: "));
}

TEST_F(StorageTest, ClaimReadsUpdatesAndDeletes) {
  PutClaim("a-data", {{"app", "a"}});
  PutClaim("b-data", {{"app", "a"}});
  PutClaim("c-data", {{"app", "c"}});

  auto names = client_->GetPVCNamesFromSelector("app=a");
  ASSERT_TRUE(names) << names.error().What();
  EXPECT_THAT(*names, ElementsAre("a-data", "b-data"));

  auto pvc = client_->GetPVCFromName("a-data");
  ASSERT_TRUE(pvc) << pvc.error().What();
  ASSERT_TRUE(client_->UpdatePVCLabels(*pvc, {{"app", "z"}}));
  EXPECT_EQ(cluster_->Get("", "persistentvolumeclaims", kNs, "a-data")->at("metadata")["labels"],
            json({{"app", "z"}}));

  ASSERT_TRUE(client_->DeletePVC("a-data"));
  EXPECT_FALSE(cluster_->Get("", "persistentvolumeclaims", kNs, "a-data"));
  auto gone = client_->GetPVCFromName("a-data");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Reason(), "NotFound");
  auto again = client_->DeletePVC("a-data");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Reason(), "NotFound");

  cluster_->InjectFault(FaultOn("GET", "/persistentvolumeclaims", 500).Times(2));
  auto failed = client_->GetPVCsFromSelector("app=a");
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().What(), StartsWith("unable to get PVCs for selector: app=a: "));
  auto failed_names = client_->GetPVCNamesFromSelector("app=a");
  ASSERT_FALSE(failed_names);
  EXPECT_THAT(failed_names.error().What(),
              StartsWith("unable to get PVCs from selector: unable to get PVCs for selector: "));
  cluster_->InjectFault(FaultOn("PUT", "/persistentvolumeclaims", 409));
  auto conflict = client_->UpdatePVCLabels(*client_->GetPVCFromName("b-data"), {});
  ASSERT_FALSE(conflict);
  EXPECT_THAT(conflict.error().What(), StartsWith("unable to remove storage label from PVC: "));
}

TEST_F(StorageTest, OwnerReferencesAreAppended) {
  PersistentVolumeClaim pvc = PutClaim("data");
  cluster_->ClearRequests();
  auto none = updateStorageOwnerReference(*client_, pvc, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().What(), "owner references are empty");
  EXPECT_TRUE(cluster_->Requests().empty());

  OwnerReference first{.APIVersion = "v1", .Kind = "A", .Name = "a", .UID = "1"};
  OwnerReference second{.APIVersion = "v1", .Kind = "B", .Name = "b", .UID = "2"};
  ASSERT_TRUE(updateStorageOwnerReference(*client_, pvc, {first}));
  ASSERT_TRUE(updateStorageOwnerReference(*client_, pvc, {second}));  // a stale copy is fine
  auto stored = client_->GetPVCFromName("data");
  ASSERT_TRUE(stored);
  EXPECT_THAT(stored->OwnerReferences(), ElementsAre(first, second));
}

// ---- Volumes in memory ----

TEST_F(StorageTest, AddPVCToDeploymentConfig) {
  DeploymentConfig dc = DC("web-app", {Container("web-app"), Container("side")});
  ASSERT_TRUE(AddPVCToDeploymentConfig(dc, "data", "/data"));
  ASSERT_TRUE(AddPVCToDeploymentConfig(dc, "data", "/again"));
  const json& spec = *dc.PodSpec();
  ASSERT_EQ(spec["volumes"].size(), 2u);
  std::string first = spec["volumes"][0]["name"], second = spec["volumes"][1]["name"];
  EXPECT_THAT(first, ::testing::MatchesRegex("data-[a-z]{5}-volume"));
  EXPECT_NE(first, second);
  EXPECT_EQ(spec["volumes"][0]["persistentVolumeClaim"]["claimName"], "data");
  EXPECT_EQ(spec["containers"][0]["volumeMounts"],
            json::array({Mount(first, "/data"), Mount(second, "/again")}));
  EXPECT_TRUE(spec["containers"][1]["volumeMounts"].empty());

  DeploymentConfig no_template(json{{"metadata", {{"name", "bare"}}}});
  auto failed = AddPVCToDeploymentConfig(no_template, "data", "/data");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().What(), "TemplatePodSpec in bare DeploymentConfig is empty");
  DeploymentConfig no_container = DC("empty", json::array());
  failed = AddPVCToDeploymentConfig(no_container, "data", "/data");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().What(), "DeploymentConfig empty doesn't have any Containers defined");
  EXPECT_TRUE(no_container.PodSpec()->at("volumes").empty());
}

TEST_F(StorageTest, MountAndUnmountInOnePass) {
  DeploymentConfig dc =
      DC("web-app",
         {Container("web-app", {Mount("shared", "/opt/zevo/"), Mount("a-vol", "/a"),
                                Mount("b-vol", "/b"), Mount("c-vol", "/c")})},
         {ClaimVolume("a-vol", "a"),
          {{"name", "shared"}, {"emptyDir", json::object()}},
          ClaimVolume("b-vol", "b"),
          ClaimVolume("c-vol", "c")});
  std::map<std::string, PersistentVolumeClaim> mount = {
      {"/new", PersistentVolumeClaim(json{{"metadata", {{"name", "fresh"}}}})}};
  ASSERT_TRUE(addOrRemoveVolumeAndVolumeMount(dc, mount, {{"/a", "a"}, {"/b", "b"}}));
  const json& spec = *dc.PodSpec();
  const json& mounts = spec["containers"][0]["volumeMounts"];
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[0], Mount("shared", "/opt/zevo/"));
  EXPECT_EQ(mounts[1], Mount("c-vol", "/c"));
  EXPECT_EQ(mounts[2]["mountPath"], "/new");
  ASSERT_EQ(spec["volumes"].size(), 3u);
  EXPECT_EQ(spec["volumes"][0]["name"], "shared");
  EXPECT_EQ(spec["volumes"][1]["name"], "c-vol");
  EXPECT_EQ(spec["volumes"][2]["persistentVolumeClaim"]["claimName"], "fresh");

  DeploymentConfig two = DC("two", {Container("a", {Mount("a-vol", "/a")}), Container("b")},
                            {ClaimVolume("a-vol", "a")});
  const json before = two.Json();
  auto refused = addOrRemoveVolumeAndVolumeMount(two, mount, {{"/a", "a"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().What(), "more than one container found in dc");
  EXPECT_EQ(two.Json(), before);

  DeploymentConfig none = DC("none", json::array());
  refused = addOrRemoveVolumeAndVolumeMount(none, mount, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().What(), "DeploymentConfig none doesn't have any Containers defined");
}

TEST_F(StorageTest, VolumeQueriesAndRemovals) {
  DeploymentConfig dc =
      DC("web-app",
         {Container("web-app", {Mount("web-app-q7bdata", "/opt/app-root"),
                                Mount("web-app-q7bdata", "/deployments"), Mount("a-vol", "/a")}),
          Container("side", {Mount("a-vol", "/side")})},
         {ClaimVolume("web-app-q7bdata", "web-app-q7bdata"),
          ClaimVolume("a-vol", "a"),
          {{"name", "scratch"}, {"emptyDir", json::object()}},
          ClaimVolume("a-again", "a")});

  EXPECT_THAT(getVolumeNamesFromPVC("a", dc), ElementsAre("a-vol", "a-again"));
  EXPECT_TRUE(getVolumeNamesFromPVC("none", dc).empty());
  EXPECT_EQ(GetPVCNameFromVolumeMountName("a-vol", dc), "a");
  EXPECT_EQ(GetPVCNameFromVolumeMountName("scratch", dc), "");
  EXPECT_EQ(GetPVCNameFromVolumeMountName("missing", dc), "");
  EXPECT_TRUE(IsVolumeAnEmptyDir("scratch", dc));
  EXPECT_FALSE(IsVolumeAnEmptyDir("a-vol", dc));
  EXPECT_TRUE(IsAppSupervisorDVolume("web-app-q7bdata", "web-app"));
  EXPECT_FALSE(IsAppSupervisorDVolume("web-app-q7bdata-1", "web-app"));
  EXPECT_EQ(GetVolumeMountsFromDC(dc).size(), 4u);

  EXPECT_TRUE(removeVolumeMountsFromDC("web-app-q7bdata", dc));  // both mounts
  EXPECT_EQ(Names(dc.PodSpec()->at("containers")[0]["volumeMounts"]),
            std::vector<std::string>{"a-vol"});
  EXPECT_FALSE(removeVolumeMountsFromDC("web-app-q7bdata", dc));
  EXPECT_TRUE(removeVolumeMountsFromDC("a-vol", dc));  // in every container
  EXPECT_TRUE(GetVolumeMountsFromDC(dc).empty());
  EXPECT_TRUE(removeVolumeFromDC("scratch", dc));
  EXPECT_FALSE(removeVolumeFromDC("scratch", dc));
  EXPECT_EQ(Names(dc.PodSpec()->at("volumes")),
            (std::vector<std::string>{"web-app-q7bdata", "a-vol", "a-again"}));
}

// ---- Removing a claim's volume on the cluster ----

TEST_F(StorageTest, RemoveVolumeFromDeploymentConfig) {
  PutDC(DC("web-app", {Container("web-app", {Mount("a-vol", "/a"), Mount("b-vol", "/b")})},
           {ClaimVolume("a-vol", "a"), ClaimVolume("b-vol", "b"), ClaimVolume("b-2", "b")}));
  ASSERT_TRUE(client_->RemoveVolumeFromDeploymentConfig("a", "web-app"));
  auto stored = client_->GetDeploymentConfigFromName("web-app");
  ASSERT_TRUE(stored);
  EXPECT_EQ(Names(stored->PodSpec()->at("volumes")), (std::vector<std::string>{"b-vol", "b-2"}));
  EXPECT_EQ(Names(stored->PodSpec()->at("containers")[0]["volumeMounts"]),
            std::vector<std::string>{"b-vol"});

  struct Case {
    std::string claim, dc, error;
  };
  for (const auto& c : std::vector<Case>{
           {"b", "web-app", "found more than one volume for PVC b in DC web-app, expected one"},
           {"z", "web-app", "no volume found for PVC z in DC web-app, expected one"},
           {"a", "nothing", "unable to get Deployment Config: nothing: "}}) {
    SCOPED_TRACE(c.claim);
    cluster_->ClearRequests();
    auto failed = client_->RemoveVolumeFromDeploymentConfig(c.claim, c.dc);
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().What(),
                StartsWith(fmt::format("updating Deployment Config {} failed: {}", c.dc, c.error)));
    EXPECT_EQ(CountRequests("PUT", "/deploymentconfigs"), 0);
  }
}

TEST_F(StorageTest, RemoveVolumeRetriesConflicts) {
  auto put = [&] {
    PutDC(
        DC("web-app", {Container("web-app", {Mount("a-vol", "/a")})}, {ClaimVolume("a-vol", "a")}));
  };
  put();
  cluster_->InjectFault(FaultOn("PUT", "/deploymentconfigs/web-app", 409).Times(3));
  ASSERT_TRUE(client_->RemoveVolumeFromDeploymentConfig("a", "web-app"));
  EXPECT_EQ(CountRequests("PUT", "/deploymentconfigs/web-app"), 4);

  put();
  cluster_->ClearRequests();
  cluster_->InjectFault(FaultOn("PUT", "/deploymentconfigs/web-app", 409).Times(4));
  auto failed = client_->RemoveVolumeFromDeploymentConfig("a", "web-app");
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().What(), StartsWith("updating Deployment Config web-app failed: "));
  EXPECT_TRUE(failed.error().IsConflict());
  EXPECT_EQ(CountRequests("PUT", "/deploymentconfigs/web-app"), 4);
}

// ---- The pod ----

TEST_F(StorageTest, ExecCMDInContainer) {
  PutPod("web-app-1");
  cluster_->AddExecScript({.argv_prefix = {"greet"}, .stdout_data = "hi\n", .stderr_data = "!"});
  cluster_->AddExecScript({.argv_prefix = {"fail"}, .stderr_data = "broken\n", .exit_code = 3});
  stream::StringWriter out, err;
  ASSERT_TRUE(client_->ExecCMDInContainer({"web-app-1", "ignored"}, {"greet", "x"}, &out, &err,
                                          nullptr, false));
  EXPECT_EQ(out.str(), "hi\n");
  EXPECT_EQ(err.str(), "!");

  stream::StringWriter out2, err2;
  auto failed =
      client_->ExecCMDInContainer({"web-app-1", ""}, {"fail"}, &out2, &err2, nullptr, false);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().What(), StartsWith("error while streaming command: "));
  EXPECT_EQ(failed.error().NumberDetail(kExitCodeDetail), 3);
  EXPECT_EQ(err2.str(), "broken\n");

  auto execs = cluster_->Execs();
  ASSERT_EQ(execs.size(), 2u);
  EXPECT_THAT(execs[0].argv, ElementsAre("greet", "x"));
  EXPECT_EQ(execs[0].container, "web-app");  // the pod's only container, not the one named
}

TEST_F(StorageTest, SourceCopiedIntoThePodReadsBack) {
  PutPod("web-app-1");
  auto source = home_ / "src";
  std::filesystem::create_directories(source / "lib");
  testing::WriteText(source / "server.js", "listen()\n");
  testing::WriteText(source / "lib" / "a.txt", "a");
  std::filesystem::create_directories(InPod("web-app-1", "/tmp/src"));
  auto copied = sync::CopyFile(*client_, source.string(), {"web-app-1", ""}, "/tmp/src", {}, {});
  ASSERT_TRUE(copied) << copied.error().What();
  EXPECT_EQ(testing::ReadText(InPod("web-app-1", "/tmp/src/server.js")), "listen()\n");
  EXPECT_EQ(testing::ReadText(InPod("web-app-1", "/tmp/src/lib/a.txt")), "a");
  auto execs = cluster_->Execs();
  ASSERT_EQ(execs.size(), 1u);
  EXPECT_THAT(execs[0].argv, ElementsAre("tar", "xf", "-", "-C", "/tmp/src"));
}

TEST_F(StorageTest, FailedExtractionIsPrintedAndReturned) {
  PutPod("web-app-1");
  std::FILE* err = std::tmpfile();
  log::SetStreamsForTesting(nullptr, err);
  stream::StringReader garbage(std::string(1024, 'x'));
  auto extracted = client_->ExtractProjectToComponent({"web-app-1", ""}, "/nowhere", garbage);
  log::SetStreamsForTesting(nullptr, nullptr);
  std::rewind(err);
  std::string printed;
  for (int c; (c = std::fgetc(err)) != EOF;) printed += char(c);
  std::fclose(err);
  ASSERT_FALSE(extracted);
  EXPECT_THAT(extracted.error().What(), StartsWith("error while streaming command: "));
  EXPECT_THAT(printed, HasSubstr("Command 'tar xf - -C /nowhere' in container failed.\n"));
  EXPECT_THAT(printed, HasSubstr("stdout: "));
  EXPECT_THAT(printed, HasSubstr("stderr: "));
  EXPECT_THAT(printed, HasSubstr("err: error while streaming command: "));
}

TEST_F(StorageTest, PropagateDeletes) {
  PutPod("web-app-1");
  for (const char* path : {"/opt/app-root/src/a.txt", "/opt/app-root/src/d/b.txt", "/tmp/src/a.txt",
                           "/opt/app-root/src/keep.txt"}) {
    std::filesystem::create_directories(InPod("web-app-1", path).parent_path());
    testing::WriteText(InPod("web-app-1", path), "x");
  }
  ASSERT_TRUE(client_->PropagateDeletes("web-app-1", {"a.txt", "d/b.txt"},
                                        {"/opt/app-root/src", "/tmp/src"}));
  auto execs = cluster_->Execs();
  ASSERT_EQ(execs.size(), 1u);
  EXPECT_THAT(execs[0].argv,
              ElementsAre("rm", "-rf", "/opt/app-root/src/a.txt", "/opt/app-root/src/d/b.txt",
                          "/tmp/src/a.txt", "/tmp/src/d/b.txt"));
  EXPECT_FALSE(std::filesystem::exists(InPod("web-app-1", "/opt/app-root/src/a.txt")));
  EXPECT_FALSE(std::filesystem::exists(InPod("web-app-1", "/tmp/src/a.txt")));
  EXPECT_TRUE(std::filesystem::exists(InPod("web-app-1", "/opt/app-root/src/keep.txt")));

  cluster_->ClearExecs();
  auto empty = client_->PropagateDeletes("web-app-1", {}, {"/opt/app-root/src", "/tmp/src"});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().What(),
            "Failed to propagate deletions: q7bPaths: [/opt/app-root/src /tmp/src] and "
            "delSrcRelPaths: []");
  for (const char* bad : {"", ".", "./", "/etc/passwd", "../up", "a/../../b", "a/.."}) {
    SCOPED_TRACE(bad);
    auto refused = client_->PropagateDeletes("web-app-1", {"fine.txt", bad}, {"/tmp/src"});
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().What(), StartsWith("refusing to delete "));
  }
  EXPECT_TRUE(cluster_->Execs().empty());

  // A base path the pod left empty names no directory.
  ASSERT_TRUE(client_->PropagateDeletes("web-app-1", {"keep.txt"}, {"", "/opt/app-root/src"}));
  execs = cluster_->Execs();
  ASSERT_EQ(execs.size(), 1u);
  EXPECT_THAT(execs[0].argv, ElementsAre("rm", "-rf", "/opt/app-root/src/keep.txt"));
}

TEST_F(StorageTest, PortForwardRequest) {
  auto path = client_->BuildPortForwardReq("web-app-1");
  EXPECT_EQ(path.Path(), "/api/v1/namespaces/myproject/pods/web-app-1/portforward");
}

}  // namespace
}  // namespace zevo::hvclient
