// The update path of classic components against the fake cluster: every
// change of source type, and the small in-place edits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/hvclient/fixture_test.h"
#include "pkg/hvclient/hvclient.h"

namespace zevo::hvclient {
namespace {

using namespace testing;
using namespace std::chrono_literals;

const std::map<std::string, std::string> kLabels = {{"app.kubernetes.io/instance", "web"}};

ObjectMeta Meta(const std::string& type) {
  return ObjectMeta{.Name = "web-shop",
                    .Labels = kLabels,
                    .Annotations = {{"app.kubernetes.io/component-source-type", type}}};
}

std::vector<std::string> NamesIn(const json& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const auto& item : list) out.push_back(item.value("name", ""));
  return out;
}

class UpdateTest : public ClusterTest {
 protected:
  void SetUp() override {
    ClusterTest::SetUp();
    ASSERT_TRUE(cluster_->AddBuilderImage("halvoreen", "nodejs", {"10"},
                                          {{"io.halvoreen.q7b.scripts-url", "image:///s"}},
                                          {"8080/tcp"}, "/opt/app-root/src"));
    ObjectWaits waits;
    waits.rollout = 20s;
    client_->SetObjectWaitsForTesting(waits);
  }
  CreateArgs Args(const std::string& type) {
    return CreateArgs{.Name = "web",
                      .SourcePath = type == "git" ? "https://git.invalid/web.git" : "/src",
                      .SourceType = type,
                      .ImageName = "nodejs:10",
                      .Ports = {"8080"}};
  }
  DeploymentConfig Current() {
    auto dc = client_->GetDeploymentConfigFromName("web-shop");
    EXPECT_TRUE(dc) << dc.error().What();
    return dc ? *dc : DeploymentConfig();
  }
  // Waits until the controllers have rolled the configuration out.
  void Settle() { ASSERT_TRUE(cluster_->WaitForControllers()); }
  UpdateComponentParams Params(const std::string& type, std::vector<EnvVar> env = {}) {
    UpdateComponentParams params;
    params.CommonObjectMeta = Meta(type);
    params.EnvVars = std::move(env);
    params.ExistingDC = Current();
    params.DcRollOutWaitCond = IsDCRolledOut;
    params.ImageMeta = {
        .Name = type == "git" ? "web-shop:latest" : "nodejs",
        .Tag = type == "git" ? "" : "10",
        .Ports = {ContainerPort{
            .name = "8080-tcp", .container_port = 8080, .protocol = "TCP", .host_ip = ""}}};
    return params;
  }
  // The first container's environment; empty when it has none (a git form
  // made without variables carries no "env" at all).
  static std::map<std::string, std::string> Env(const DeploymentConfig& dc) {
    std::map<std::string, std::string> out;
    const json* containers = dc.At({"spec", "template", "spec", "containers"});
    if (containers == nullptr || !containers->is_array() || containers->empty()) return out;
    const json& first = containers->front();
    auto env = first.is_object() ? first.find("env") : first.end();
    for (const auto& var : EnvVarsFromJson(env != first.end() ? &*env : nullptr)) {
      out[var.Name] = var.Value;
    }
    return out;
  }
};

TEST_F(UpdateTest, UpdateBuildConfigKeepsTheRestOfTheSource) {
  ASSERT_TRUE(cluster_->Put(
      {{"apiVersion", "build.halvoreen.io/v1"},
       {"kind", "BuildConfig"},
       {"metadata",
        {{"name", "web-shop"},
         {"namespace", kNs},
         {"annotations", {{"old", "1"}, {"app.halvoreen.io/vcs-uri", "a"}}}}},
       {"spec",
        {{"source",
          {{"type", "Git"},
           {"contextDir", "services/web"},
           {"sourceSecret", {{"name", "git-credentials"}}},
           {"git", {{"uri", "https://git.invalid/a"}, {"ref", "release-2"}}}}},
         {"strategy",
          {{"type", "Source"},
           {"sourceStrategy",
            {{"from", {{"kind", "ImageStreamTag"}, {"name", "nodejs:latest"}}}}}}}}}}));
  cluster_->ClearRequests();
  auto blank = client_->UpdateBuildConfig("web-shop", "", {});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().What(), "gitURL for UpdateBuildConfig must not be blank");
  EXPECT_TRUE(cluster_->Requests().empty());

  ASSERT_TRUE(client_->UpdateBuildConfig("web-shop", "https://git.invalid/b",
                                         {{"app.halvoreen.io/vcs-uri", "https://git.invalid/b"}}));
  auto bc = cluster_->Get("build.halvoreen.io", "buildconfigs", kNs, "web-shop");
  ASSERT_TRUE(bc);
  EXPECT_EQ((*bc)["spec"]["source"], json::parse(R"({"type":"Git","contextDir":"services/web",
      "sourceSecret":{"name":"git-credentials"},
      "git":{"uri":"https://git.invalid/b","ref":"release-2"}})"));
  EXPECT_EQ((*bc)["metadata"]["annotations"],
            json({{"app.halvoreen.io/vcs-uri", "https://git.invalid/b"}}));

  // A ref asked for replaces the recorded one.
  ASSERT_TRUE(client_->UpdateBuildConfig("web-shop", "https://git.invalid/c", {}, "v3"));
  bc = cluster_->Get("build.halvoreen.io", "buildconfigs", kNs, "web-shop");
  ASSERT_TRUE(bc);
  EXPECT_EQ((*bc)["spec"]["source"]["git"],
            json({{"uri", "https://git.invalid/c"}, {"ref", "v3"}}));
  EXPECT_EQ((*bc)["spec"]["source"]["contextDir"], "services/web");

  auto missing = client_->UpdateBuildConfig("nothing", "https://git.invalid/b", {});
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().What(), StartsWith("unable to get the BuildConfig file: "));
}

TEST_F(UpdateTest, GitToGitRollsOutEvenUnchanged) {
  ASSERT_TRUE(client_->NewAppQ7B(Args("git"), Meta("git")));
  Settle();
  const int64_t before = Current().LatestVersion();
  ASSERT_TRUE(client_->UpdateDCToGit(Params("git"), /*delete_supervisor_data=*/false));
  EXPECT_EQ(Current().LatestVersion(), before + 1);
}

TEST_F(UpdateTest, GitToLocalAndBackToGit) {
  ASSERT_TRUE(client_->NewAppQ7B(Args("git"), Meta("git")));
  Settle();

  // git -> local: a fresh supervisor form with its data claim.
  ASSERT_TRUE(client_->DeleteBuildConfig(Meta("git")));
  auto to_local = client_->UpdateDCToSupervisor(Params("local"), /*to_local=*/true,
                                                /*create_data_claim=*/true);
  ASSERT_TRUE(to_local) << to_local.error().What();
  DeploymentConfig local = Current();
  EXPECT_EQ(Env(local)["ZEVO_SRC_BACKUP_DIR"], "/opt/app-root/src-backup");
  EXPECT_EQ(Env(local)["ZEVO_Q7B_SCRIPTS_URL"], "/s");
  EXPECT_THAT(NamesIn(local.PodSpec()->at("initContainers")),
              ElementsAre("copy-files-to-volume", "copy-supervisord"));
  EXPECT_EQ(local.Annotations()["app.kubernetes.io/component-source-type"], "local");
  auto claim = client_->GetPVCFromName("web-shop-q7bdata");
  ASSERT_TRUE(claim) << claim.error().What();
  EXPECT_EQ(claim->OwnerReferences()[0].UID, local.UID());
  Settle();

  // local -> binary: the backup directory goes, nothing else is created.
  auto to_binary = client_->UpdateDCToSupervisor(Params("binary"), false, false);
  ASSERT_TRUE(to_binary) << to_binary.error().What();
  EXPECT_FALSE(Env(Current()).contains("ZEVO_SRC_BACKUP_DIR"));
  Settle();

  // binary -> git, deleting the supervisor's data.
  auto to_git = client_->UpdateDCToGit(Params("git"), /*delete_supervisor_data=*/true);
  ASSERT_TRUE(to_git) << to_git.error().What();
  DeploymentConfig git = Current();
  const json& spec = *git.PodSpec();
  EXPECT_FALSE(spec.contains("initContainers") && !spec["initContainers"].empty());
  EXPECT_THAT(NamesIn(spec.value("volumes", json::array())), Not(Contains("web-shop-q7bdata")));
  EXPECT_THAT(NamesIn(spec.value("volumes", json::array())),
              Not(Contains("zevo-supervisord-shared-data")));
  EXPECT_TRUE(spec["containers"][0].value("volumeMounts", json::array()).empty());
  EXPECT_FALSE(Env(git).contains("ZEVO_Q7B_SCRIPTS_URL"));
  EXPECT_FALSE(client_->GetPVCFromName("web-shop-q7bdata"));
}

TEST_F(UpdateTest, SupervisorUpdateThatChangesNothingDoesNotWait) {
  ASSERT_TRUE(client_->BootstrapSupervisoredQ7B(Args("local"), Meta("local")));
  Settle();
  ASSERT_EQ(PutClaim("data").Name(), "data");
  cluster_->ClearRequests();
  UpdateComponentParams params = Params("local");
  params.EnvVars = {};  // the same environment as created
  auto same = client_->UpdateDCToSupervisor(params, /*to_local=*/true, false);
  ASSERT_TRUE(same) << same.error().What();
  EXPECT_EQ(CountRequests("GET", "/deploymentconfigs", "watch"), 0);

  // Mounting storage changes the template: the rollout is waited for and
  // the claim gets its owner afterwards.
  params = Params("local");
  params.StorageToBeMounted = {{"/data", *client_->GetPVCFromName("data")}};
  auto mounted = client_->UpdateDCToSupervisor(params, true, false);
  ASSERT_TRUE(mounted) << mounted.error().What();
  EXPECT_GE(CountRequests("GET", "/deploymentconfigs", "watch"), 1);
  auto claim = client_->GetPVCFromName("data");
  ASSERT_TRUE(claim);
  ASSERT_EQ(claim->OwnerReferences().size(), 1u);
  EXPECT_EQ(claim->OwnerReferences()[0].UID, Current().UID());
}

TEST_F(UpdateTest, ToGitWithoutADataVolumeWritesNothing) {
  ASSERT_TRUE(client_->NewAppQ7B(Args("git"), Meta("git")));
  Settle();
  cluster_->ClearRequests();
  auto failed = client_->UpdateDCToGit(Params("git"), /*delete_supervisor_data=*/true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().What(),
            "unable to update the current DeploymentConfig web-shop: Unable to correctly update dc "
            "web-shop using the specified prePatch handler: unable to find volume in dc with name: "
            "web-shop");
  EXPECT_EQ(CountRequests("PUT", "/"), 0);

  UpdateComponentParams blank = Params("git");
  blank.ImageMeta.Name = "";
  EXPECT_EQ(client_->UpdateDCToGit(blank, false).error().What(),
            "UpdateDCToGit imageName cannot be blank");
  UpdateComponentParams other = Params("git");
  other.CommonObjectMeta.Name = "other";
  EXPECT_EQ(client_->UpdateDCToGit(other, false).error().What(),
            "Unable to find container other: Unable to find container");
}

TEST(CopyVolumes, NewEntriesWinAndTheSharedVolumeStays) {
  DeploymentConfig existing(json::parse(R"({"metadata":{"name":"web"},"spec":{"template":{"spec":{
    "containers":[{"name":"web","volumeMounts":[
      {"name":"zevo-supervisord-shared-data","mountPath":"/opt/zevo/"},
      {"name":"web-q7bdata","mountPath":"/opt/app-root"},
      {"name":"web-q7bdata","mountPath":"/deployments"},
      {"name":"data","mountPath":"/old"}]}],
    "volumes":[{"name":"zevo-supervisord-shared-data","emptyDir":{}},
               {"name":"web-q7bdata","persistentVolumeClaim":{"claimName":"web-q7bdata"}},
               {"name":"data","persistentVolumeClaim":{"claimName":"old"}}]}}}})"));
  DeploymentConfig fresh(json::parse(R"({"metadata":{"name":"web"},"spec":{"template":{"spec":{
    "containers":[{"name":"web","volumeMounts":[{"name":"data","mountPath":"/new"}]}],
    "volumes":[{"name":"data","persistentVolumeClaim":{"claimName":"new"}}]}}}})"));
  const json& container = existing.PodSpec()->at("containers")[0];
  copyVolumesAndVolumeMounts(fresh, existing, container);
  EXPECT_EQ(fresh.PodSpec()->at("containers")[0]["volumeMounts"], json::parse(R"([
    {"name":"data","mountPath":"/new"},
    {"name":"web-q7bdata","mountPath":"/opt/app-root"},
    {"name":"web-q7bdata","mountPath":"/deployments"}])"));
  EXPECT_EQ(fresh.PodSpec()->at("volumes"), json::parse(R"([
    {"name":"data","persistentVolumeClaim":{"claimName":"new"}},
    {"name":"web-q7bdata","persistentVolumeClaim":{"claimName":"web-q7bdata"}}])"));

  ASSERT_TRUE(removeTracesOfSupervisordFromDC(fresh));
  EXPECT_EQ(NamesIn(fresh.PodSpec()->at("volumes")), std::vector<std::string>{"data"});
}

TEST_F(UpdateTest, AnnotationsAndEnvironmentInPlace) {
  ASSERT_TRUE(client_->NewAppQ7B(Args("git"), Meta("git")));
  ASSERT_TRUE(client_->UpdateDCAnnotations("web-shop", {{"only", "this"}}));
  EXPECT_EQ(Current().Annotations(), (std::map<std::string, std::string>{{"only", "this"}}));
  auto missing = client_->UpdateDCAnnotations("nothing", {});
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().What(), StartsWith("unable to get DeploymentConfig nothing: "));

  DeploymentConfig dc = Current();
  auto added =
      client_->AddEnvironmentVariablesToDeploymentConfig({{.Name = "X", .Value = "1"}}, dc);
  ASSERT_TRUE(added) << added.error().What();
  EXPECT_EQ(Env(Current())["X"], "1");

  DeploymentConfig two = Current();
  two.MutableContainers().push_back({{"name", "side"}});
  cluster_->ClearRequests();
  auto refused = client_->AddEnvironmentVariablesToDeploymentConfig({{.Name = "Y"}}, two);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().What(),
            "expected exactly one container in Deployment Config web-shop, got 2");
  EXPECT_EQ(CountRequests("PUT", "/"), 0);
}

}  // namespace
}  // namespace zevo::hvclient
