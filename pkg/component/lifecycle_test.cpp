// A classic component's whole life against the loopback fake cluster:
// created from the local configuration, configured (URLs), pushed, updated
// along each road between git and local/binary sources, and deleted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include <regex>

#include "pkg/component/apply_config.h"
#include "pkg/component/component.h"
#include "pkg/component/create.h"
#include "pkg/component/push.h"
#include "pkg/component/update.h"
#include "pkg/config/local_config_test_util.h"
#include "pkg/hvclient/fixture_test.h"
#include "pkg/log/capture_test.h"
#include "pkg/log/log.h"

namespace zevo::component {
namespace {

namespace fc = testingutil::fakecluster;
namespace stdfs = std::filesystem;
using namespace hvclient::testing;
using json = nlohmann::json;

// Gives each test a fake cluster with one nodejs builder image, a source directory `web` holding
// server.js, and captured log output. Config rewrites the component's settings, and the other
// helpers read back what the cluster then holds.
class LifecycleTest : public ClusterTest {
 protected:
  void SetUp() override {
    // This must be set before the base SetUp runs, since that is where it is read: the cluster is
    // started further down with options of its own.
    manual_start_ = true;
    ClusterTest::SetUp();
    // Both variables could come from the shell that runs the tests and change which configuration
    // or which mode is used, so they are removed first.
    env_.Unset("LOCALZEVOCONFIG");
    env_.Unset("ZEVO_EXPERIMENTAL");
    fc::Options options;
    // The container directories include /tmp/src, the place where a push puts the source and where
    // the first test reads server.js back.
    options.container_dirs = {"/tmp/src", "/opt/app-root/src", "/opt/zevo"};
    StartCluster(options);
    // The destination label `/tmp` comes back as ZEVO_Q7B_SRC_BIN_PATH in the deployment's
    // environment, which the first test checks.
    ASSERT_TRUE(
        cluster_->AddBuilderImage("halvoreen", "nodejs", {"10"},
                                  {{"io.halvoreen.q7b.scripts-url", "image:///usr/libexec/s"},
                                   {"io.halvoreen.q7b.destination", "/tmp"},
                                   {"name", "nodejs-10"}},
                                  {"8080/tcp"}, "/opt/app-root/src"));
    src_ = home_ / "web";
    stdfs::create_directories(src_ / ".zevo");
    WriteText(src_ / "server.js", "listen(8080)");
    // Capturing starts last, so the text that tests compare holds nothing printed by the setup
    // above.
    output_.emplace();
  }
  void TearDown() override {
    // The capture ends before the base class takes the cluster down, the reverse of the order in
    // SetUp.
    output_.reset();
    ClusterTest::TearDown();
  }

  // Writes the component's configuration with this source and extra
  // settings, and reads it back.
  config::LocalConfigInfo Config(const std::string& source_type, const std::string& location,
                                 const std::string& extra = "", const std::string& name = "web") {
    // Each call replaces the same config.yaml, so the file on disk is that of the latest call.
    // `extra` lands directly under ComponentSettings after the Envs list, and so has to be
    // indented by two spaces and end in a line break.
    WriteText(src_ / ".zevo" / "config.yaml",
              "kind: LocalConfig\napiversion: zevo.halvoreen.io/v1alpha1\nComponentSettings:\n"
              "  Type: nodejs:10\n  SourceType: " +
                  source_type + "\n  SourceLocation: " + location +
                  "\n  Application: app\n  Project: myproject\n  Name: " + name +
                  "\n"
                  "  Envs:\n  - Name: API_TOKEN\n    Value: s3cret-value\n" +
                  extra);
    return config::testing::ReadLocalConfig(src_);
  }
  config::LocalConfigInfo LocalConfig(const std::string& extra = "") {
    return Config("local", src_.string(), extra);
  }

  std::optional<json> Get(const std::string& group, const std::string& resource,
                          const std::string& name) {
    // An object that does not exist gives an empty optional, so the tests use the result itself as
    // a check of existence.
    return cluster_->Get(group, resource, kNs, name);
  }
  std::map<std::string, std::string> DCEnv() {
    std::map<std::string, std::string> env;
    auto dc = Get("apps.halvoreen.io", "deploymentconfigs", "web-app");
    // Without the deployment configuration the map is empty, so a lookup in it reads as an unset
    // variable instead of ending the test.
    if (!dc) return env;
    for (const auto& var :
         (*dc)["spec"]["template"]["spec"]["containers"][0].value("env", json::array())) {
      // A variable without a plain value is recorded as an empty string. Of two entries with the
      // same name the later one wins, so this map cannot show duplicates.
      env[var["name"]] = var.value("value", "");
    }
    return env;
  }
  std::string PodName() {
    auto pods = cluster_->List("", "pods", kNs, "deploymentconfig=web-app");
    // With several pods the last one listed is taken; with none the name is empty.
    return pods.empty() ? "" : pods.back()["metadata"]["name"].get<std::string>();
  }
  std::string Output() { return output_->Text(); }

  stdfs::path src_;
  stream::StringWriter build_log_;
  std::optional<log::capture::Output> output_;
};

TEST_F(LifecycleTest, ALocalComponentIsCreatedConfiguredPushedUpdatedAndDeleted) {
  auto lc = LocalConfig(
      "  Ports:\n  - \"8080\"\n  Storage:\n  - Name: data\n    Size: 1Gi\n    Path: /data\n"
      "  Url:\n  - Name: site\n    Port: 8080\n");
  Status created = CreateComponent(*client_, lc, src_.string(), build_log_);
  ASSERT_TRUE(created) << created.error().What();
  // The claim is named after the storage and the application, not the component: storage `data` in
  // `app` gives data-app-pvc.
  EXPECT_TRUE(Get("", "persistentvolumeclaims", "data-app-pvc"));
  auto env = DCEnv();
  // The three values come from three places: the port is the default, API_TOKEN is in the Envs
  // that Config writes, and `/tmp` is the image's destination label.
  EXPECT_EQ(env["DEBUG_PORT"], "5858");
  EXPECT_EQ(env["API_TOKEN"], "s3cret-value");
  EXPECT_EQ(env["ZEVO_Q7B_SRC_BIN_PATH"], "/tmp");
  auto exists = Exists(*client_, "web", "app");
  ASSERT_TRUE(exists);
  EXPECT_TRUE(*exists);

  // The last argument tells whether the component already exists. It is false right after
  // creation, where just the URLs remain to be made, and true for the later update.
  Status applied = ApplyConfig(&*client_, nullptr, &lc, nullptr, build_log_, false);
  ASSERT_TRUE(applied) << applied.error().What();
  EXPECT_TRUE(Get("route.halvoreen.io", "routes", "site-app"));
  EXPECT_THAT(Output(),
              HasSubstr("URL site: http://site-app-myproject.apps.halvoreen.test created"));

  // This is a forced push with empty file lists: the whole directory goes, so server.js arrives
  // without being named. The .zevo directory is passed as an ignore rule.
  Status pushed = PushLocal(*client_, "web", "app", src_.string(), nullptr, {}, {}, true,
                            {(src_ / ".zevo").string()}, false);
  ASSERT_TRUE(pushed) << pushed.error().What();
  // The target is the source path variable plus `/src`, here `/tmp` and `/src`, seen through the
  // sandbox directory that stands for the container's file system.
  EXPECT_EQ(ReadText(cluster_->SandboxPath(kNs, PodName(), "web-app", "/tmp/src/server.js")),
            "listen(8080)");

  // An existing component takes the changed settings; its source stays local.
  auto changed = LocalConfig("  Ports:\n  - \"9090\"\n  Url:\n  - Name: site\n    Port: 8080\n");
  Status updated = ApplyConfig(&*client_, nullptr, &changed, nullptr, build_log_, true);
  ASSERT_TRUE(updated) << updated.error().What();
  auto dc = Get("apps.halvoreen.io", "deploymentconfigs", "web-app");
  ASSERT_TRUE(dc);
  EXPECT_EQ((*dc)["spec"]["template"]["spec"]["containers"][0]["ports"][0]["containerPort"], 9090);
  // The changed settings name no storage, so the claim made at creation is removed. The URL is
  // still listed, so it is reported as existing and not made again.
  EXPECT_FALSE(Get("", "persistentvolumeclaims", "data-app-pvc"));
  EXPECT_TRUE(DCEnv().contains("ZEVO_SRC_BACKUP_DIR"));
  EXPECT_THAT(Output(), HasSubstr("URL site already exists"));

  ASSERT_TRUE(Delete(*client_, true, "web", "app"));
  EXPECT_FALSE(Get("apps.halvoreen.io", "deploymentconfigs", "web-app"));
}

TEST_F(LifecycleTest, AGitComponentIsBuiltAndDeployedAndAFailedBuildShowsItsLogNotTheEnvironment) {
  // Names under `.invalid` are reserved and never resolve, so the test cannot depend on a real
  // repository: the fake cluster decides how the build ends.
  auto lc = Config("git", "https://git.invalid/web.git");
  Status created = CreateComponent(*client_, lc, src_.string(), build_log_);
  ASSERT_TRUE(created) << created.error().What();
  EXPECT_TRUE(Get("build.halvoreen.io", "buildconfigs", "web-app"));
  // The number of builds matters, not just that one exists: a creation that triggered twice would
  // give 2.
  EXPECT_EQ(cluster_->List("build.halvoreen.io", "builds", kNs).size(), 1u);
  EXPECT_THAT(Output(), HasSubstr("Deploying component web"));

  // The component has to be gone first, so that the next call is a creation from nothing under the
  // same name and fails because of the build alone.
  ASSERT_TRUE(Delete(*client_, true, "web", "app"));
  cluster_->SetBuildOutcome("", "Failed", "npm ERR! missing script: start\n");
  Status failed = CreateComponent(*client_, lc, src_.string(), build_log_);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().What(),
              HasSubstr("failed to build component with args {Name:web SourcePath:"
                        "https://git.invalid/web.git"));
  EXPECT_THAT(failed.error().What(), HasSubstr("npm ERR! missing script: start"));
  // The message prints the creation arguments, and the settings hold API_TOKEN with the value
  // s3cret-value. Its value must not reach an error text that ends up on a terminal or in a log.
  EXPECT_THAT(failed.error().What(), Not(HasSubstr("s3cret")));
}

TEST_F(LifecycleTest, CreationFailuresNameTheComponentAndMakeNothing) {
  WriteText(home_ / "file.txt", "x");
  // The storage is there to show the order of the steps: if claims were made before the source
  // path is checked, data-app-pvc would be left behind by this failure.
  auto file_source = Config("local", (home_ / "file.txt").string(),
                            "  Storage:\n  - Name: data\n    Size: 1Gi\n    Path: /data\n");
  Status not_dir = CreateComponent(*client_, file_source, src_.string(), build_log_);
  ASSERT_FALSE(not_dir);
  EXPECT_THAT(not_dir.error().What(),
              HasSubstr("component creation with args {Name:web SourcePath:"));
  EXPECT_THAT(not_dir.error().What(), HasSubstr("as path needs to be a directory"));
  EXPECT_FALSE(Get("", "persistentvolumeclaims", "data-app-pvc"));

  // The call is made for the file it writes, and its result is dropped. The type is then replaced
  // in that file, as Config itself can only write nodejs:10.
  Config("local", src_.string());
  WriteText(src_ / ".zevo" / "config.yaml",
            std::regex_replace(ReadText(src_ / ".zevo" / "config.yaml"), std::regex("nodejs:10"),
                               "python:3"));
  // The configuration is read again because the replacement was made on disk, after Config had
  // already read the file.
  auto python = config::LocalConfigInfo::NewLocalConfigInfo(src_.string());
  ASSERT_TRUE(python);
  Status no_image = CreateComponent(*client_, *python, src_.string(), build_log_);
  ASSERT_FALSE(no_image);
  EXPECT_THAT(no_image.error().What(),
              ::testing::StartsWith("failed to create component with args {Name:web"));
  EXPECT_THAT(no_image.error().What(), Not(HasSubstr("s3cret")));
}

TEST_F(LifecycleTest, UpdatesMoveAComponentBetweenGitAndTheSupervisor) {
  ASSERT_TRUE(CreateComponent(*client_, LocalConfig(), src_.string(), build_log_));
  // This claim belongs to components whose source is pushed into the pod. A git component runs the
  // built image and has none, so the claim's coming and going marks each change of road below.
  EXPECT_TRUE(Get("", "persistentvolumeclaims", "web-app-q7bdata"));
  // The first rollout is over before the update reads the configuration.
  ASSERT_TRUE(cluster_->WaitForControllers());

  // local -> git: a build configuration, a build, the built image; no data claim.
  auto git = Config("git", "https://git.invalid/web.git");
  Status to_git = Update(*client_, git, "https://git.invalid/web.git", build_log_);
  ASSERT_TRUE(to_git) << to_git.error().What();
  auto bc = Get("build.halvoreen.io", "buildconfigs", "web-app");
  ASSERT_TRUE(bc);
  EXPECT_EQ((*bc)["spec"]["source"]["git"]["uri"], "https://git.invalid/web.git");
  EXPECT_EQ(cluster_->List("build.halvoreen.io", "builds", kNs).size(), 1u);
  // The claim may go some time after Update returns, so the test waits for it. The callback gets
  // an optional, and an empty one means that the object is gone.
  EXPECT_TRUE(cluster_->WaitFor("", "persistentvolumeclaims", kNs, "web-app-q7bdata",
                                [](const auto& pvc) { return !pvc.has_value(); }));
  auto dc = Get("apps.halvoreen.io", "deploymentconfigs", "web-app");
  ASSERT_TRUE(dc);
  EXPECT_EQ((*dc)["metadata"]["annotations"]["app.kubernetes.io/component-source-type"], "git");

  // git -> git with another repository: the build follows it and runs again.
  auto moved = Config("git", "https://git.invalid/other.git");
  ASSERT_TRUE(Update(*client_, moved, "https://git.invalid/other.git", build_log_));
  bc = Get("build.halvoreen.io", "buildconfigs", "web-app");
  ASSERT_TRUE(bc);
  EXPECT_EQ((*bc)["spec"]["source"]["git"]["uri"], "https://git.invalid/other.git");
  // Builds add up over the test: one from the change to git and one from the change of repository
  // make 2. Changing the address without a new build would leave 1.
  EXPECT_EQ(cluster_->List("build.halvoreen.io", "builds", kNs).size(), 2u);

  // git -> binary: no build configuration, a new data claim, no source backup.
  WriteText(src_ / "app.jar", "jar");
  auto binary = Config("binary", (src_ / "app.jar").string());
  // The new source is given twice, in the settings and as an argument of its own, and each update
  // in this test keeps the two the same.
  Status to_binary = Update(*client_, binary, (src_ / "app.jar").string(), build_log_);
  ASSERT_TRUE(to_binary) << to_binary.error().What();
  EXPECT_FALSE(Get("build.halvoreen.io", "buildconfigs", "web-app"));
  EXPECT_TRUE(Get("", "persistentvolumeclaims", "web-app-q7bdata"));
  EXPECT_FALSE(DCEnv().contains("ZEVO_SRC_BACKUP_DIR"));

  // binary -> local: rewritten in place, the backup directory comes back.
  ASSERT_TRUE(Update(*client_, LocalConfig(), src_.string(), build_log_));
  EXPECT_TRUE(DCEnv().contains("ZEVO_SRC_BACKUP_DIR"));
}

// What the cluster mounts in web-app: mount path -> claim.
std::map<std::string, std::string> Mounts(const json& dc) {
  // Volumes and mounts are separate lists joined by the volume's name, so each claim is looked up
  // among the mounts of the first container. A claim mounted at two paths gives two entries; one
  // that is not mounted gives none.
  std::map<std::string, std::string> claims;
  for (const auto& volume : dc["spec"]["template"]["spec"].value("volumes", json::array())) {
    // Other kinds of volume have no claim name to read, so they are passed over.
    if (!volume.contains("persistentVolumeClaim")) continue;
    for (const auto& mount :
         dc["spec"]["template"]["spec"]["containers"][0].value("volumeMounts", json::array())) {
      if (mount["name"] == volume["name"]) {
        claims[mount["mountPath"]] = volume["persistentVolumeClaim"]["claimName"];
      }
    }
  }
  return claims;
}

TEST_F(LifecycleTest, AFailedUpdateChangesNoStorageAndTheCorrectedPushSucceeds) {
  const std::string data = "  Storage:\n  - Name: data\n    Size: 1Gi\n    Path: /data\n";
  const std::string logs = "  Storage:\n  - Name: logs\n    Size: 1Gi\n    Path: /logs\n";
  ASSERT_TRUE(CreateComponent(*client_, LocalConfig(data), src_.string(), build_log_));
  ASSERT_TRUE(cluster_->WaitForControllers());

  // Each value read after the storage used to be changed: a bad port, a bad
  // memory size, a source type that is none of the three.
  struct Case {
    std::string extra, source_type, error;
  };
  // Each case spoils a single setting. `Local` differs from the accepted `local` just in its
  // capital letter, so it also shows that the source type is compared with regard to case.
  for (const auto& c : {Case{"  Ports:\n  - \"80a\"\n", "local", "invalid port number 80a"},
                        Case{"  MinMemory: lots\n", "local", "failed to parse min memory"},
                        Case{"", "Local", "unknown source type \"Local\""}}) {
    SCOPED_TRACE(c.error);
    // Besides its fault, each bad configuration swaps storage `data` for `logs`. An update that
    // touched storage before reading the faulty value would therefore leave a trace in the claims.
    auto bad = Config(c.source_type, src_.string(), logs + c.extra);
    Status failed = Update(*client_, bad, src_.string(), build_log_);
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().What(), HasSubstr(c.error));
    // Both directions are checked: the old claim must not be removed, and the new one must not be
    // made.
    EXPECT_TRUE(Get("", "persistentvolumeclaims", "data-app-pvc"));
    EXPECT_FALSE(Get("", "persistentvolumeclaims", "logs-app-pvc"));
  }

  // Corrected, the push goes through, and the claim no longer wanted goes
  // only once it is unmounted.
  Status updated = Update(*client_, LocalConfig(logs), src_.string(), build_log_);
  ASSERT_TRUE(updated) << updated.error().What();
  auto dc = Get("apps.halvoreen.io", "deploymentconfigs", "web-app");
  ASSERT_TRUE(dc);
  // If `/logs` is not mounted, at() throws and the test fails here, while operator[] would add an
  // empty entry and hide what is missing.
  EXPECT_EQ(Mounts(*dc).at("/logs"), "logs-app-pvc");
  EXPECT_FALSE(Mounts(*dc).contains("/data"));
  EXPECT_TRUE(cluster_->WaitFor("", "persistentvolumeclaims", kNs, "data-app-pvc",
                                [](const auto& pvc) { return !pvc.has_value(); }));

  // A claim deleted under a mounted volume (as an older push left it) no
  // longer stops the component: it is described, and the next push makes it again.
  ASSERT_TRUE(cluster_->WaitForControllers());
  ASSERT_TRUE(cluster_->Delete("", "persistentvolumeclaims", kNs, "logs-app-pvc"));
  // The component is read while its volume still names a claim that no longer exists; this has to
  // work before the next push can repair it.
  auto described = GetComponent(*client_, "web", "app", kNs);
  ASSERT_TRUE(described) << described.error().What();
  Status again = Update(*client_, LocalConfig(logs), src_.string(), build_log_);
  ASSERT_TRUE(again) << again.error().What();
  EXPECT_TRUE(Get("", "persistentvolumeclaims", "logs-app-pvc"));
  dc = Get("apps.halvoreen.io", "deploymentconfigs", "web-app");
  ASSERT_TRUE(dc);
  auto mounts = Mounts(*dc);
  mounts.erase("/opt/app-root");  // the component's own data volume
  // The whole map is compared, so a mount left over from `/data` or a second one for `logs` fails
  // the test too.
  EXPECT_EQ(mounts, (std::map<std::string, std::string>{{"/logs", "logs-app-pvc"}}));
}

TEST_F(LifecycleTest, AFailedCreationLeavesNoClaimInTheWayOfTheNextOne) {
  const std::string cache = "  Storage:\n  - Name: cache\n    Size: 1Gi\n    Path: /cache\n";
  // Refused before any claim is made.
  for (const std::string extra : {"  MaxMemory: lots\n", "  Ports:\n  - \"x\"\n"}) {
    SCOPED_TRACE(extra);
    Status failed =
        CreateComponent(*client_, LocalConfig(cache + extra), src_.string(), build_log_);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(Get("", "persistentvolumeclaims", "cache-app-pvc"));
  }
  // Refused by the cluster after the claim was made: the next creation mounts it.
  cluster_->InjectFault(hvclient::testing::FaultOn("POST", "/imagestreams", 500));
  ASSERT_FALSE(CreateComponent(*client_, LocalConfig(cache), src_.string(), build_log_));
  EXPECT_TRUE(Get("", "persistentvolumeclaims", "cache-app-pvc"));
  Status created = CreateComponent(*client_, LocalConfig(cache), src_.string(), build_log_);
  ASSERT_TRUE(created) << created.error().What();
  auto dc = Get("apps.halvoreen.io", "deploymentconfigs", "web-app");
  ASSERT_TRUE(dc);
  EXPECT_EQ(Mounts(*dc).at("/cache"), "cache-app-pvc");
  auto pvc = Get("", "persistentvolumeclaims", "cache-app-pvc");
  ASSERT_TRUE(pvc);
  // The claim from the failed attempt must end up owned by the new deployment configuration; in
  // Kubernetes an owner reference lets the claim be collected when its owner is deleted.
  EXPECT_EQ((*pvc)["metadata"]["ownerReferences"][0]["name"], "web-app");
}

TEST_F(LifecycleTest, AConfiguredDebugPortVariableIsTheOneTheComponentGets) {
  auto lc = LocalConfig("  Envs:\n  - Name: DEBUG_PORT\n    Value: \"9229\"\n");
  Status created = CreateComponent(*client_, lc, src_.string(), build_log_);
  ASSERT_TRUE(created) << created.error().What();
  ASSERT_TRUE(cluster_->WaitForControllers());
  Status updated = Update(*client_, lc, src_.string(), build_log_);
  ASSERT_TRUE(updated) << updated.error().What();
  auto dc = Get("apps.halvoreen.io", "deploymentconfigs", "web-app");
  ASSERT_TRUE(dc);
  int count = 0;
  // The entries are counted in the raw list because DCEnv puts them in a map, where two DEBUG_PORT
  // entries would look like one. The update before this uses the same settings, so it would show a
  // port added a second time.
  for (const auto& var : (*dc)["spec"]["template"]["spec"]["containers"][0]["env"]) {
    if (var["name"] == "DEBUG_PORT") ++count;
  }
  EXPECT_EQ(count, 1);
  EXPECT_EQ(DCEnv()["DEBUG_PORT"], "9229");
}

TEST_F(LifecycleTest, ExperimentalModeKeepsTheClassicRoadForAClassicComponent) {
  // This is set after SetUp, which unsets it. The component still has classic settings, so
  // creation, URLs and update must give the same kinds of objects as without it.
  env_.Set("ZEVO_EXPERIMENTAL", "true");
  auto lc = LocalConfig("  Ports:\n  - \"8080\"\n  Url:\n  - Name: site\n    Port: 8080\n");
  ASSERT_TRUE(CreateComponent(*client_, lc, src_.string(), build_log_));
  Status applied = ApplyConfig(&*client_, nullptr, &lc, nullptr, build_log_, false);
  ASSERT_TRUE(applied) << applied.error().What();
  EXPECT_TRUE(Get("route.halvoreen.io", "routes", "site-app"));
  ASSERT_TRUE(cluster_->WaitForControllers());
  auto changed = LocalConfig("  Ports:\n  - \"9090\"\n");
  Status updated = ApplyConfig(&*client_, nullptr, &changed, nullptr, build_log_, true);
  ASSERT_TRUE(updated) << updated.error().What();
  // The changed settings list no URL, so the route made above is removed by the update, and not
  // just left alone.
  EXPECT_FALSE(Get("route.halvoreen.io", "routes", "site-app"));
  auto dc = Get("apps.halvoreen.io", "deploymentconfigs", "web-app");
  ASSERT_TRUE(dc);
  EXPECT_EQ((*dc)["spec"]["template"]["spec"]["containers"][0]["ports"][0]["containerPort"], 9090);
}

TEST_F(LifecycleTest, LongNamesKeepTheirObjectsApart) {
  // Both names are cut to the same object name with the application's.
  const std::string first = std::string(56, 'w') + "-one";
  // Each name has 60 characters, 56 letters and an ending of 4. Together with `-app` that is 64,
  // one more than the 63 a Kubernetes label name may have, so the endings that tell the two apart
  // are lost.
  const std::string second = std::string(56, 'w') + "-two";
  const std::string storage = std::string(60, 's');
  auto lc = Config("local", src_.string(),
                   "  Storage:\n  - Name: " + storage + "\n    Size: 1Gi\n    Path: /s\n", first);
  Status created = CreateComponent(*client_, lc, src_.string(), build_log_);
  ASSERT_TRUE(created) << created.error().What();
  // The deployment configuration is found by listing, since its shortened name is not written out
  // in the test; exactly one is expected.
  auto dc = cluster_->List("apps.halvoreen.io", "deploymentconfigs", kNs);
  ASSERT_EQ(dc.size(), 1u);
  // Kubernetes refuses volume names longer than 63 characters, and the 60 of the storage name
  // leave little room for anything added to it.
  for (const auto& volume : dc[0]["spec"]["template"]["spec"]["volumes"]) {
    EXPECT_LE(volume["name"].get<std::string>().size(), 63u) << volume["name"];
  }

  config::ComponentSettings settings = lc.GetComponentSettings();
  // The object name is already taken, but by this same component, so checking its own settings
  // again is not a clash.
  EXPECT_TRUE(ValidateComponentCreateRequest(*client_, settings, src_.string()));
  settings.Name = second;
  // The second component does not exist, yet it would share the first one's objects. It is refused
  // with the full name of the holder, since the shortened one would not tell the two apart.
  Status refused = ValidateComponentCreateRequest(*client_, settings, src_.string());
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().What(), HasSubstr("is already used by component " + first));
}

}  // namespace
}  // namespace zevo::component
