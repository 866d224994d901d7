// The deployment-configuration templates against golden documents, the
// environment merges, and the volume-seeding script run by a real sh.
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/scratch/scoped_env.h"
#include "pkg/hvclient/templates.h"
#include "tests/harness.h"

namespace zevo::hvclient {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

const ObjectMeta kMeta{.Name = "web-app",
                       .Labels = {{"app", "app"}},
                       .Annotations = {{"app.kubernetes.io/component-source-type", "git"}}};
const std::vector<ContainerPort> kPorts = {
    ContainerPort{.name = "8080-tcp", .container_port = 8080, .protocol = "TCP", .host_ip = ""}};
const std::vector<EnvVar> kEnv = {{.Name = "A", .Value = "1"}};

ResourceRequirements MemoryLimit() {
  return ResourceRequirements{.Limits = {{"memory", quantity::Quantity::MustParse("512Mi")}}};
}

TEST(Templates, GitForm) {
  DeploymentConfig dc =
      generateGitDeploymentConfig(kMeta, "web-app:latest", kPorts, kEnv, MemoryLimit());
  EXPECT_EQ(dc.Json(), json::parse(R"json({
    "apiVersion": "apps.halvoreen.io/v1",
    "kind": "DeploymentConfig",
    "metadata": {"name": "web-app", "labels": {"app": "app"},
                 "annotations": {"app.kubernetes.io/component-source-type": "git"}},
    "spec": {
      "strategy": {"type": "Recreate"},
      "replicas": 1,
      "selector": {"deploymentconfig": "web-app"},
      "template": {
        "metadata": {"labels": {"deploymentconfig": "web-app"}},
        "spec": {"containers": [{
          "name": "web-app", "image": "",
          "ports": [{"name": "8080-tcp", "containerPort": 8080, "protocol": "TCP"}],
          "env": [{"name": "A", "value": "1"}],
          "resources": {"limits": {"memory": "512Mi"}}}]}},
      "triggers": [{"type": "ImageChange", "imageChangeParams": {
        "automatic": false, "containerNames": ["web-app"],
        "from": {"kind": "ImageStreamTag", "name": "web-app:latest"}}}]}
  })json"));

  // Without resources the container has none.
  DeploymentConfig bare = generateGitDeploymentConfig(kMeta, "web-app:latest", {}, {}, {});
  EXPECT_EQ(bare.Json()["spec"]["template"]["spec"]["containers"][0],
            json({{"name", "web-app"}, {"image", ""}}));
}

TEST(Templates, SupervisorFormWithInitContainersAndVolumes) {
  std::optional<testingutil::ScopedEnv> env;
  env.emplace("ZEVO_BOOTSTRAPPER_IMAGE", "registry.test/init:1");
  CommonImageMeta image{.Name = "nodejs", .Tag = "10", .Namespace = "", .Ports = kPorts};
  json env_from = json::array({{{"secretRef", {{"name", "db"}}}}});
  DeploymentConfig dc = generateSupervisordDeploymentConfig(kMeta, image, kEnv, env_from, {});
  ASSERT_TRUE(addInitVolumesToDC(dc, "web-app", "/deployments"));
  env.reset();

  json golden = json::parse(R"json({
    "apiVersion": "apps.halvoreen.io/v1",
    "kind": "DeploymentConfig",
    "metadata": {"name": "web-app", "labels": {"app": "app"},
                 "annotations": {"app.kubernetes.io/component-source-type": "git"}},
    "spec": {
      "strategy": {"type": "Recreate"},
      "replicas": 1,
      "selector": {"deploymentconfig": "web-app"},
      "template": {
        "metadata": {"labels": {"deploymentconfig": "web-app"},
                     "annotations": {"alpha.image.policy.halvoreen.io/resolve-names": "*"}},
        "spec": {
          "initContainers": [
            {"name": "copy-files-to-volume", "image": " ", "command": ["sh", "-c"],
             "args": ["SCRIPT"],
             "volumeMounts": [{"name": "web-app-q7bdata", "mountPath": "/mnt"}]},
            {"name": "copy-supervisord", "image": "registry.test/init:1",
             "command": ["/usr/bin/cp"], "args": ["-r", "/opt/zevo-init/.", "/opt/zevo/"],
             "volumeMounts": [{"name": "zevo-supervisord-shared-data", "mountPath": "/opt/zevo/"}]}],
          "containers": [{
            "name": "web-app", "image": " ",
            "ports": [{"name": "8080-tcp", "containerPort": 8080, "protocol": "TCP"}],
            "command": ["/opt/zevo/bin/go-init"],
            "args": ["-pre", "/opt/zevo/bin/q7b-setup", "-main",
                     "/opt/zevo/bin/supervisord -c /opt/app-root/conf/supervisor.conf"],
            "env": [{"name": "A", "value": "1"}],
            "envFrom": [{"secretRef": {"name": "db"}}],
            "volumeMounts": [
              {"name": "zevo-supervisord-shared-data", "mountPath": "/opt/zevo/"},
              {"name": "web-app-q7bdata", "mountPath": "/opt/app-root", "subPath": "app-root"},
              {"name": "web-app-q7bdata", "mountPath": "/deployments", "subPath": "deployment"}]}],
          "volumes": [
            {"name": "zevo-supervisord-shared-data", "emptyDir": {}},
            {"name": "web-app-q7bdata", "persistentVolumeClaim": {"claimName": "web-app-q7bdata"}}]}},
      "triggers": [
        {"type": "ConfigChange"},
        {"type": "ImageChange", "imageChangeParams": {
          "automatic": true, "containerNames": ["web-app", "copy-files-to-volume"],
          "from": {"kind": "ImageStreamTag", "name": "nodejs:10", "namespace": "halvoreen"}}}]}
  })json");
  golden["spec"]["template"]["spec"]["initContainers"][0]["args"][0] = CopyFilesToVolumeScript();
  EXPECT_EQ(dc.Json(), golden);

  // A namespace of its own stays.
  image.Namespace = "myproject";
  DeploymentConfig own = generateSupervisordDeploymentConfig(kMeta, image, {}, json::array(), {});
  EXPECT_EQ(own.Json()["spec"]["triggers"][1]["imageChangeParams"]["from"]["namespace"],
            "myproject");
}

TEST(Templates, DeploymentDirectoryMount) {
  for (const auto& [dir, extra] :
       std::vector<std::pair<std::string, bool>>{{"", false},
                                                 {"/opt/app-root", false},
                                                 {"/opt/app-root/src/", false},
                                                 {"/opt/app-root/src/../lib", false},
                                                 {"/deployments", true},
                                                 {"/opt/app-root/a/b", true}}) {
    SCOPED_TRACE(dir);
    DeploymentConfig dc = generateSupervisordDeploymentConfig(kMeta, {.Name = "n", .Tag = "1"}, {},
                                                              json::array(), {});
    ASSERT_TRUE(addInitVolumesToDC(dc, "web-app", dir));
    const json& mounts = dc.Json()["spec"]["template"]["spec"]["containers"][0]["volumeMounts"];
    ASSERT_EQ(mounts.size(), extra ? 3u : 2u);
    if (extra) {
      EXPECT_EQ(mounts[2]["mountPath"], dir);
    }
  }

  DeploymentConfig empty(json{{"metadata", {{"name", "x"}}}});
  EXPECT_FALSE(addInitVolumesToDC(empty, "x", ""));
  EXPECT_EQ(empty.Json(), json({{"metadata", {{"name", "x"}}}}));
}

TEST(Templates, IsSubDir) {
  EXPECT_TRUE(isSubDir("/opt/app-root", "/opt/app-root"));
  EXPECT_TRUE(isSubDir("/opt/app-root", "/opt/app-root/src"));
  EXPECT_TRUE(isSubDir("/opt/app-root/", "/opt//app-root/./src/"));
  EXPECT_FALSE(isSubDir("/opt/app-root", "/opt/app-root/a/b"));
  EXPECT_FALSE(isSubDir("/opt/app-root", "/opt/app-rooted"));
  EXPECT_FALSE(isSubDir("/opt/app-root", "/opt"));
}

TEST(Templates, UpdateSupervisorDeploymentConfig) {
  DeploymentConfig existing = generateSupervisordDeploymentConfig(kMeta, {.Name = "n", .Tag = "1"},
                                                                  kEnv, json::array(), {});
  ASSERT_TRUE(addInitVolumesToDC(existing, "web-app", ""));
  ObjectMeta meta = kMeta;
  meta.Annotations["app.kubernetes.io/component-source-type"] = "binary";
  std::vector<ContainerPort> ports = {
      ContainerPort{.name = "9090-udp", .container_port = 9090, .protocol = "UDP", .host_ip = ""}};
  json env_from = json::array({{{"secretRef", {{"name", "s"}}}}});
  DeploymentConfig updated = updateSupervisorDeploymentConfig(
      {.existingDc = existing,
       .commonObjectMeta = meta,
       .commonImageMeta = {.Name = "other", .Tag = "2", .Ports = ports},
       .envVar = {{.Name = "B", .Value = "2"}},
       .envFrom = env_from,
       .resourceRequirements = MemoryLimit()});

  json want = existing.Json();
  want["metadata"]["annotations"]["app.kubernetes.io/component-source-type"] = "binary";
  json& container = want["spec"]["template"]["spec"]["containers"][0];
  container["ports"] = {{{"name", "9090-udp"}, {"containerPort", 9090}, {"protocol", "UDP"}}};
  container["env"] = {{{"name", "B"}, {"value", "2"}}};
  container["envFrom"] = env_from;
  container["resources"] = {{"limits", {{"memory", "512Mi"}}}};
  EXPECT_EQ(updated.Json(), want);  // image, command, mounts, triggers untouched

  DeploymentConfig without(json{{"metadata", {{"name", "old"}}}, {"spec", {{"replicas", 2}}}});
  DeploymentConfig only_meta = updateSupervisorDeploymentConfig(
      {.existingDc = without, .commonObjectMeta = {.Name = "new"}});
  EXPECT_EQ(only_meta.Json(), json({{"metadata", {{"name", "new"}}}, {"spec", {{"replicas", 2}}}}));
}

std::vector<std::string> Pairs(const std::vector<EnvVar>& env) {
  std::vector<std::string> out;
  for (const auto& var : env) out.push_back(var.Name + "=" + var.Value);
  return out;
}

TEST(Templates, EnvironmentMerges) {
  EXPECT_THAT(
      Pairs(uniqueAppendOrOverwriteEnvVars({{"A", "1"}, {"B", "2"}}, {{"B", "3"}, {"C", "4"}})),
      ElementsAre("A=1", "B=3", "C=4"));
  EXPECT_THAT(Pairs(uniqueAppendOrOverwriteEnvVars({{"A", "1"}, {"B", "2"}, {"A", "5"}}, {})),
              ElementsAre("A=5", "B=2"));
  EXPECT_THAT(Pairs(deleteEnvVars({{"A", "1"}, {"B", "2"}, {"B", "3"}}, "B")),
              ElementsAre("A=1", "B=3"));
  EXPECT_THAT(Pairs(deleteEnvVars({{"A", "1"}}, "Z")), ElementsAre("A=1"));

  Q7BPaths paths{.ScriptsPathProtocol = "image://",
                 .ScriptsPath = "/s",
                 .SrcOrBinPath = "/tmp",
                 .DeploymentDir = "/d",
                 .WorkingDir = "/w",
                 .SrcBackupPath = "/opt/app-root/src-backup",
                 .BuilderImgName = "img"};
  EXPECT_THAT(Pairs(injectQ7BPaths({{"ZEVO_Q7B_SRC_BIN_PATH", "old"}, {"X", "y"}}, paths)),
              ElementsAre("ZEVO_Q7B_SRC_BIN_PATH=/tmp", "X=y", "ZEVO_Q7B_SCRIPTS_URL=/s",
                          "ZEVO_Q7B_SCRIPTS_PROTOCOL=image://", "ZEVO_Q7B_DEPLOYMENT_DIR=/d",
                          "ZEVO_Q7B_WORKING_DIR=/w", "ZEVO_Q7B_BUILDER_IMG=img"));
}

// ---- The seeding script, run by sh on a temporary tree ----

class SeedingScript : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = sandbox_.Root() + "/seed dir";  // a blank, so that quoting matters
    src_ = root_ + "/image/opt/app-root";
    dest_ = root_ + "/mnt/app-root";
    fs::create_directories(src_ + "/src/lib");
    fs::create_directories(root_ + "/mnt");
    Write(src_ + "/src/server.js", "listen()\n");
    Write(src_ + "/src/lib/it's $HOME.txt", "odd name\n");
    Write(src_ + "/etc/conf", "v1\n");
    fs::permissions(src_ + "/etc/conf", fs::perms::owner_read | fs::perms::owner_write);
  }

  static void Write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::string Quoted(const std::string& path) {
    std::string out = "'";
    for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }

  // The script with the image root and the volume moved below root_.
  testing::RunResult Run(const std::string& sync_volume = "") {
    std::string script(CopyFilesToVolumeScript());
    auto replace = [&](const std::string& from, const std::string& to) {
      auto at = script.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      script.replace(at, from.size(), to);
    };
    replace("src=/opt/app-root\n", "src=" + Quoted(src_) + "\n");
    replace("dest=/mnt/app-root\n", "dest=" + Quoted(dest_) + "\n");
    if (sync_volume.empty()) {
      sandbox_.UnsetEnv("JUPYTER_SYNC_VOLUME");
    } else {
      sandbox_.SetEnv("JUPYTER_SYNC_VOLUME", sync_volume);
    }
    return sandbox_.RunProgram("/bin/sh", {"-c", script});
  }

  testing::Sandbox sandbox_;
  std::string root_, src_, dest_;
};

TEST_F(SeedingScript, CopiesTheTreeOnceThroughAStagingDirectory) {
  auto first = Run();
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(Read(dest_ + "/src/server.js"), "listen()\n");
  EXPECT_EQ(Read(dest_ + "/src/lib/it's $HOME.txt"), "odd name\n");
  EXPECT_EQ(fs::status(dest_ + "/etc/conf").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_THAT(first.out, HasSubstr("src/server.js"));  // each file is listed
  EXPECT_FALSE(fs::exists(dest_ + ".setup-volume"));

  // Kept across restarts: changes in the volume stay, new image files do not come.
  Write(dest_ + "/src/server.js", "edited\n");
  Write(src_ + "/src/new.js", "new\n");
  auto second = Run();
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(Read(dest_ + "/src/server.js"), "edited\n");
  EXPECT_FALSE(fs::exists(dest_ + "/src/new.js"));
}

TEST_F(SeedingScript, LeftoverStagingIsReplaced) {
  Write(dest_ + ".setup-volume/stale.txt", "half a copy");
  auto run = Run();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(fs::exists(dest_ + "/stale.txt"));
  EXPECT_TRUE(fs::exists(dest_ + "/src/server.js"));
}

TEST_F(SeedingScript, DeleteMarkerReseeds) {
  ASSERT_EQ(Run().status, 0);
  Write(dest_ + "/src/server.js", "edited\n");
  Write(dest_ + "/.delete-volume", "");
  auto run = Run();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Read(dest_ + "/src/server.js"), "listen()\n");
  EXPECT_FALSE(fs::exists(dest_ + "/.delete-volume"));
}

TEST_F(SeedingScript, SyncAddsMissingFilesOnly) {
  struct Case {
    std::string name;
    bool marker;
    std::string variable;
    bool synced;
  };
  for (const auto& c : std::vector<Case>{{"marker", true, "", true},
                                         {"marker, refused", true, "no", false},
                                         {"variable", false, "y", true},
                                         {"variable 1", false, "1", true},
                                         {"neither", false, "", false},
                                         {"other value", false, "maybe", false}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dest_);
    fs::remove(src_ + "/src/new.js");
    ASSERT_EQ(Run().status, 0);
    Write(dest_ + "/src/server.js", "edited\n");
    if (c.marker) Write(dest_ + "/.sync-volume", "");
    Write(src_ + "/src/new.js", "new\n");
    fs::create_directories(src_ + "/fresh/dir");
    Write(src_ + "/fresh/dir/f.txt", "f");
    auto run = Run(c.variable);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Read(dest_ + "/src/server.js"), "edited\n");  // existing files untouched
    EXPECT_EQ(fs::exists(dest_ + "/src/new.js"), c.synced);
    EXPECT_EQ(fs::exists(dest_ + "/fresh/dir/f.txt"), c.synced);
    fs::remove_all(src_ + "/fresh");
  }
}

TEST_F(SeedingScript, AFailedCopyLeavesNoTreeUnderTheFinalName) {
  fs::remove_all(src_);  // the image has no application root
  auto run = Run();
  EXPECT_NE(run.status, 0) << run.err;
  EXPECT_FALSE(fs::exists(dest_));
}

}  // namespace
}  // namespace zevo::hvclient
