// Pushes of devfile components to the loopback fake cluster, through the real
// Kubernetes client: objects written, the source tree synced into the
// container's sandbox, and the devfile commands run by exec.
#include "pkg/devfile/adapters/kubernetes/component/adapter.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/kube/kubeconfig.h"
#include "lib/scratch/scoped_env.h"
#include "pkg/devfile/devfile.h"
#include "pkg/envinfo/envinfo.h"
#include "pkg/exec/exec.h"
#include "pkg/kclient/cluster_test_util.h"
#include "pkg/log/capture_test.h"
#include "pkg/log/log.h"

namespace zevo::devfile::adapters::kubernetes::component {
namespace {

namespace fc = testingutil::fakecluster;
namespace stdfs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using kclient::testing::kNs;
// Names the Deployment and the Service and is the value of the "component" label. The environment
// file written by WriteEnv and several expected messages spell "app" out, so they have to change
// together with this constant.
constexpr const char* kName = "app";

// One runtime container that mounts the sources, with a port, a volume and
// both commands; `extra` is appended to the runtime component.
std::string Devfile(const std::string& extra = "", const std::string& build = "npm install") {
  // `extra` lands right after the volumes list of the runtime component, so its indentation
  // decides what it becomes: "      - name: data" is one more volume, "    command: [...]" is a
  // key of the runtime component itself. It must end with a newline, because "commands:" follows
  // directly.
  return R"(apiVersion: 1.0.0
metadata:
  name: nodejs
components:
  - type: dockerimage
    alias: runtime
    image: registry.invalid/node:12
    memoryLimit: 512Mi
    mountSources: true
    env:
      - name: PORT
        value: "3000"
    endpoints:
      - name: http-3000
        port: 3000
    volumes:
      - name: cache
        containerPath: /cache
)" + extra +
         R"(commands:
  - name: devbuild
    actions:
      - type: exec
        component: runtime
        command: )" +
         build + R"(
        workdir: /projects
  - name: devrun
    actions:
      - type: exec
        component: runtime
        command: npm start
        workdir: /projects
)";
}

// The expected commands are compared as whole argument lists, so one extra or reordered argument
// fails a test. The name "devrun" in the next one is the name of the run command in Devfile().
const std::vector<std::string> kStopAll = {"/opt/zevo/bin/supervisord", "ctl", "stop", "all"};
const std::vector<std::string> kStartRun = {"/opt/zevo/bin/supervisord", "ctl", "start", "devrun"};
const std::vector<std::string> kStartDaemon = {"/opt/zevo/bin/supervisord", "-c",
                                               "/opt/zevo/conf/devfile-supervisor.conf", "-d"};
// The working directory of the devfile command turns into a "cd" joined by "&&", so the command
// does not run when the directory cannot be entered. The path is quoted by the same helper instead
// of by hand, so the expectation follows its quoting rules.
const std::vector<std::string> kBuild = {
    "/bin/sh", "-c", "cd " + exec::ShellQuotePath("/projects") + " && npm install"};

// Experimental mode for the test's lifetime: URLs are ingresses then.
constexpr const char* kExperimental = "ZEVO_EXPERIMENTAL";

// Flattens a folder into sorted strings that can be compared with ==: a file "lib/a.js" holding
// "a\n" gives "lib/a.js=a\n", its folder gives "lib/". Equal results therefore mean equal names,
// equal contents and equal empty folders. A folder that does not exist gives an empty list.
std::vector<std::string> Tree(const stdfs::path& dir) {
  std::vector<std::string> entries;
  if (!stdfs::exists(dir)) return entries;
  for (const auto& entry : stdfs::recursive_directory_iterator(dir)) {
    std::string rel = stdfs::relative(entry.path(), dir).string();
    // Matches the start of the relative path, so it drops the top-level .zevo folder and
    // everything below it. The file index and the environment file live there and the push is told
    // to ignore them; counting them would make source and container differ.
    if (rel.starts_with(".zevo")) continue;
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      rel += "=" + std::string(std::istreambuf_iterator<char>(in), {});
    } else {
      rel += "/";
    }
    entries.push_back(std::move(rel));
  }
  // Directory iteration has no defined order, so two equal folders could otherwise give different
  // lists.
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The cluster and the source folder last for a whole test while each push by text makes a new
// adapter. What one push leaves behind (objects, pod, container files, file index) is therefore
// the starting point of the next, and most tests depend on that order.
class KubernetesPushTest : public kclient::testing::SourceClusterTest {
 protected:
  // Devfile components are pushed in experimental mode only.
  testingutil::ScopedEnv experimental_{kExperimental, "true"};

  void SetUp() override {
    // A fatal failure inside the base SetUp only returns from that function. The wrapper makes
    // this one return too, before it uses client_.
    ASSERT_NO_FATAL_FAILURE(SourceClusterTest::SetUp());
    // Bounds the waits of a push at 30 seconds. It is set here because the adapter takes its
    // client by value, so it has to be in place before MakeAdapter copies *client_.
    client_->SetWaitTimeoutsForTesting(std::chrono::seconds(30), std::chrono::seconds(30));
  }
  std::string Output() { return log_->Text(); }

  // A component adapter for the devfile text, as the factory makes it.
  Adapter MakeAdapter(const std::string& devfile_text) {
    // Rewritten only when it differs: the devfile is part of the synced tree.
    std::ifstream in(src_ / "devfile.yaml");
    // A file that does not exist reads as an empty string, so the first call with a non-empty text
    // writes the devfile. Later calls with the same text leave it untouched, which the test of an
    // unchanged push needs.
    if (std::string(std::istreambuf_iterator<char>(in), {}) != devfile_text) {
      Write("devfile.yaml", devfile_text);
    }
    // Parsed from the file in the source folder and not from the argument, so the adapter works on
    // the same devfile that is synced into the container.
    auto devfile = devfile::Parse((src_ / "devfile.yaml").string());
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. After
    // a failed parse the code goes on, which is why the next statement falls back to an empty
    // devfile instead of dereferencing the result.
    EXPECT_TRUE(devfile) << devfile.error().What();
    return Adapter(*client_,
                   common::AdapterContext{kName, devfile ? *devfile : parser::DevfileObj{}});
  }

  // Makes a new adapter for each call, so nothing kept in an adapter can reach the next push; only
  // the cluster, the source folder and env_ carry over.
  Status Push(const std::string& devfile_text, bool force = false) {
    Adapter adapter = MakeAdapter(devfile_text);
    return Push(adapter, force);
  }
  // The environment file of the component, with one URL (port 3000) per name.
  void WriteEnv(const std::vector<std::string>& urls) {
    // Replaces the whole file on each call: WriteEnv({"web"}) after WriteEnv({"app-3000"}) leaves
    // one URL, which is how a test removes one.
    std::string text = "ComponentSettings:\n  Name: app\n  Namespace: myproject\n  Url:\n";
    for (const auto& name : urls) {
      text += "  - Name: " + name + "\n    Port: 3000\n    host: example.test\n";
    }
    Write(".zevo/env/env.yaml", text);
    // Reads the file back through the real loader, so pushes get what a user's environment file
    // would give them. Pushes keep using this loaded object until WriteEnv is called again; before
    // the first call env_ is null and the push carries no environment file.
    auto env = envinfo::EnvSpecificInfo::NewEnvSpecificInfo(src_.string());
    ASSERT_TRUE(env) << env.error().What();
    env_ = std::make_shared<const envinfo::EnvSpecificInfo>(std::move(*env));
  }

  Status Push(Adapter& adapter, bool force = false) {
    common::PushParameters params;
    params.EnvSpecificInfo = env_;
    params.Path = src_.string();
    // Has to agree with Tree, which skips .zevo: were that folder synced, the file index and
    // environment file would travel into the container unnoticed by the tree comparisons.
    params.IgnoredFiles = {".git", ".zevo"};
    params.ForceBuild = force;
    // Forgets the commands of earlier pushes, so Commands() and TarSent() describe the latest push
    // alone. Whatever a test wants to check about one push must be checked before it starts the
    // next.
    cluster_->ClearExecs();
    return adapter.Push(params);
  }

  // Empty when the cluster has no such object, which the tests use to assert absence. The result
  // is a temporary: take a copy of any part of it that is needed after the statement.
  std::optional<json> Deployment() { return cluster_->Get("apps", "deployments", kNs, kName); }
  std::optional<json> Service() { return cluster_->Get("", "services", kNs, kName); }
  std::vector<json> Pods() {
    return cluster_->List("", "pods", kNs, std::string("component=") + kName);
  }
  // Gives the first pod of the component whose phase is "Running", and an empty string when there
  // is none. Pod names change when a pod is replaced, so tests ask again after a push instead of
  // keeping the old name.
  std::string RunningPod() {
    for (const json& pod : Pods()) {
      if (pod["status"].value("phase", "") == "Running") return pod["metadata"]["name"];
    }
    return "";
  }
  // Looks at the one container and folder that Devfile() sets up for the sources, the alias
  // "runtime" and /projects; another devfile layout would need other arguments here.
  std::vector<std::string> ContainerTree(const std::string& pod) {
    return Tree(cluster_->SandboxPath(kNs, pod, "runtime", "/projects"));
  }
  // The commands run in the pod, tar extractions left out.
  std::vector<std::vector<std::string>> Commands() {
    // Leaves "rm" in the list, so tests see when a push removes files in the container and that it
    // does so before the build.
    std::vector<std::vector<std::string>> commands;
    for (const auto& exec : cluster_->Execs()) {
      // The sync's own file commands: the archive and the listing of the folder.
      if (!exec.argv.empty() && (exec.argv[0] == "tar" || exec.argv[0] == "find")) continue;
      commands.push_back(exec.argv);
    }
    return commands;
  }
  // Bytes sent to "tar xf -" by the last push.
  std::string TarSent() {
    // Joins the raw input of the tar commands. A plain tar stream stores names and contents
    // uncompressed, so searching these bytes for a file name or a piece of its text shows whether
    // that file was sent.
    std::string sent;
    for (const auto& exec : cluster_->Execs()) {
      if (!exec.argv.empty() && exec.argv[0] == "tar") sent += exec.stdin_data;
    }
    return sent;
  }

  std::shared_ptr<const envinfo::EnvSpecificInfo> env_;
};

TEST_F(KubernetesPushTest, FirstPushWritesTheObjectsSyncsTheTreeAndRunsTheCommands) {
  Write("server.js", "listen(3000)\n");
  Write("lib/util.js", "exports.x = 1\n");
  Status pushed = Push(Devfile());
  ASSERT_TRUE(pushed) << pushed.error().What() << "\n" << Output();

  auto deployment = Deployment();
  ASSERT_TRUE(deployment);
  const json& spec = (*deployment)["spec"];
  EXPECT_EQ(spec["strategy"]["type"], "Recreate");
  // A braced list of pairs whose first part is a string becomes a JSON object, here
  // {"component":"app"}. The comparison is exact, so an additional label would fail it as well.
  EXPECT_EQ(spec["selector"]["matchLabels"], json({{"component", kName}}));
  EXPECT_EQ((*deployment)["metadata"]["labels"], json({{"component", kName}}));
  const json& pod_spec = spec["template"]["spec"];
  ASSERT_EQ(pod_spec["initContainers"].size(), 1u);
  EXPECT_EQ(pod_spec["initContainers"][0]["name"], "copy-supervisord");
  ASSERT_EQ(pod_spec["containers"].size(), 1u);
  const json& runtime = pod_spec["containers"][0];
  EXPECT_EQ(runtime["name"], "runtime");
  EXPECT_EQ(runtime["imagePullPolicy"], "Always");
  // No command of its own: the supervisor is the entrypoint.
  EXPECT_EQ(runtime["command"], json({"/opt/zevo/bin/supervisord"}));
  EXPECT_EQ(runtime["args"], json({"-c", "/opt/zevo/conf/devfile-supervisor.conf"}));
  EXPECT_EQ(runtime["resources"]["limits"]["memory"], "512Mi");
  EXPECT_EQ(runtime["ports"], json::parse(R"([{"name":"http-3000","containerPort":3000}])"));
  // JSON arrays compare in order: the devfile's own variable comes first, then the added ones. The
  // last two carry the command and working directory of "devrun" into the container.
  EXPECT_EQ(runtime["env"], json::parse(R"([{"name":"PORT","value":"3000"},
      {"name":"VELK_PROJECTS_ROOT","value":"/projects"},
      {"name":"ZEVO_COMMAND_RUN","value":"npm start"},
      {"name":"ZEVO_COMMAND_RUN_WORKING_DIR","value":"/projects"}])"));

  // The claim of the volume, owned by the Deployment and mounted through "<claim>-vol".
  auto claims = cluster_->List("", "persistentvolumeclaims", kNs);
  // Stops the test unless there is exactly one claim, since the next line takes the first element.
  ASSERT_EQ(claims.size(), 1u);
  const json& claim = claims[0];
  const std::string claim_name = claim["metadata"]["name"];
  // The name ends in four letters that differ from run to run, so it is matched by pattern and the
  // real name is then used to check the volume and the mount.
  EXPECT_THAT(claim_name, ::testing::MatchesRegex("cache-app-[a-z]{4}"));
  EXPECT_EQ(claim["metadata"]["labels"], json({{"component", kName}, {"storage-name", "cache"}}));
  // Kubernetes clean-up finds an owner by its uid. This reference is what makes the claim
  // disappear once the Deployment is deleted.
  EXPECT_EQ(claim["metadata"]["ownerReferences"][0]["uid"], (*deployment)["metadata"]["uid"]);
  EXPECT_EQ(claim["spec"]["resources"]["requests"]["storage"], "5Gi");
  json volumes = json::array();
  for (const json& v : pod_spec["volumes"]) volumes.push_back(v["name"]);
  EXPECT_EQ(volumes, json({"zevo-projects", "zevo-supervisord-shared-data", claim_name + "-vol"}));
  json mounts = json::array();
  for (const json& m : runtime["volumeMounts"])
    mounts.push_back(m["name"].get<std::string>() + "@" + m["mountPath"].get<std::string>());
  EXPECT_EQ(mounts, json({"zevo-projects@/projects", "zevo-supervisord-shared-data@/opt/zevo/",
                          claim_name + "-vol@/cache"}));

  auto service = Service();
  ASSERT_TRUE(service);
  EXPECT_EQ((*service)["spec"]["ports"][0]["port"], 3000);
  EXPECT_EQ((*service)["spec"]["selector"], json({{"component", kName}}));
  EXPECT_EQ((*service)["metadata"]["ownerReferences"][0]["name"], kName);

  const std::string pod = RunningPod();
  ASSERT_FALSE(pod.empty());
  EXPECT_EQ(ContainerTree(pod), Tree(src_));
  // Build, then the run command through the supervisor, which is already the
  // entrypoint: it is not started a second time.
  EXPECT_THAT(Commands(), ElementsAre(kBuild, kStopAll, kStartRun));
  // The index is written at the very end of a push, so its presence shows that the commands had
  // succeeded too.
  EXPECT_TRUE(stdfs::exists(src_ / ".zevo/zevo-file-index.json"));
  const std::string out = Output();
  EXPECT_THAT(out, HasSubstr("Validation\n"));
  EXPECT_THAT(out, HasSubstr("Creating Kubernetes resources for component app\n"));
  EXPECT_THAT(out, HasSubstr("Syncing to component app\n"));
  EXPECT_THAT(out, HasSubstr("Executing devfile commands for component app\n"));
}

TEST_F(KubernetesPushTest, TwoComponentsListingOneVolumeShareOneClaimAtTheirOwnPaths) {
  Write("server.js", "x\n");
  std::string text = Devfile();
  // Replacing zero characters inserts the text in front of "commands:", which is where the list of
  // components ends, so the new entry becomes the second component.
  text.replace(text.find("commands:"), 0, R"(  - type: dockerimage
    alias: tools
    image: registry.invalid/tools
    memoryLimit: 64Mi
    volumes:
      - name: cache
        containerPath: /tools-cache
)");
  Status pushed = Push(text);
  ASSERT_TRUE(pushed) << pushed.error().What();
  auto claims = cluster_->List("", "persistentvolumeclaims", kNs);
  ASSERT_EQ(claims.size(), 1u);
  const std::string volume = claims[0]["metadata"]["name"].get<std::string>() + "-vol";
  std::map<std::string, std::string> mount_of;
  // Copies the array. Deployment() returns a temporary that is gone after this statement, so a
  // reference into it would dangle in the loop below.
  const json containers = (*Deployment())["spec"]["template"]["spec"]["containers"];
  for (const json& container : containers) {
    for (const json& mount : container["volumeMounts"]) {
      // Keeps the path per container for this volume only. A container that does not mount it
      // would be absent from the map, and the comparison after the loop would fail.
      if (mount["name"] == volume) mount_of[container["name"]] = mount["mountPath"];
    }
  }
  EXPECT_EQ(mount_of,
            (std::map<std::string, std::string>{{"runtime", "/cache"}, {"tools", "/tools-cache"}}));
}

TEST_F(KubernetesPushTest, LaterPushesSendOnlyWhatChangedAndNothingWhenNothingDid) {
  Write("server.js", "listen(3000)\n");
  Write("lib/old.js", "old\n");
  ASSERT_TRUE(Push(Devfile()));
  const std::string pod = RunningPod();

  // Unchanged: nothing sent, nothing run.
  Status same = Push(Devfile());
  ASSERT_TRUE(same) << same.error().What();
  EXPECT_THAT(Output(), HasSubstr("No file changes detected, skipping build. Use the '-f' flag to "
                                  "force the build."));
  // Checks the raw list and not Commands(), which hides tar and find: an unchanged push must not
  // touch the container at all.
  EXPECT_THAT(cluster_->Execs(), IsEmpty());
  EXPECT_EQ(RunningPod(), pod);

  // One change: only that file travels, and the commands run again.
  Write("server.js", "listen(4000)\n");
  ASSERT_TRUE(Push(Devfile()));
  const std::string sent = TarSent();
  EXPECT_THAT(sent, HasSubstr("listen(4000)"));
  // The archive holds the name of each file in it, so the missing name shows that the unchanged
  // file was not sent.
  EXPECT_THAT(sent, ::testing::Not(HasSubstr("lib/old.js")));
  EXPECT_EQ(ContainerTree(pod), Tree(src_));
  EXPECT_THAT(Commands(), ElementsAre(kBuild, kStopAll, kStartRun));

  // A deletion is removed in the container.
  stdfs::remove(src_ / "lib/old.js");
  ASSERT_TRUE(Push(Devfile()));
  EXPECT_EQ(ContainerTree(pod), Tree(src_));
  ASSERT_FALSE(Commands().empty());
  // The local deletion becomes the same relative path under /projects and is removed before the
  // build, so the build does not see the old file.
  EXPECT_EQ(Commands()[0], (std::vector<std::string>{"rm", "-rf", "/projects/lib/old.js"}));

  // Forced: the folder is cleared, everything is sent again and the commands run.
  stdfs::create_directories(cluster_->SandboxPath(kNs, pod, "runtime", "/projects") / "stranger");
  // The "stranger" folder exists only in the container and was never recorded by a push, so it
  // goes only if the folder itself is cleared and not just the files known from the index.
  ASSERT_TRUE(Push(Devfile(), true));
  EXPECT_THAT(TarSent(), HasSubstr("server.js"));
  EXPECT_THAT(TarSent(), HasSubstr("devfile.yaml"));
  EXPECT_EQ(ContainerTree(pod), Tree(src_));
  // The removal has seven arguments: "rm", "-rf" and five paths, one for each top-level entry of
  // the folder (.gitignore, devfile.yaml, lib, server.js and stranger).
  EXPECT_THAT(Commands(),
              ElementsAre(ElementsAre("rm", "-rf", HasSubstr("/projects/"), ::testing::_,
                                      ::testing::_, ::testing::_, ::testing::_),
                          kBuild, kStopAll, kStartRun));
}

// The local index still says that nothing changed while the new pod starts with an empty folder. A
// push that trusted the index alone would send nothing, so it has to notice that the pod is
// another one.
TEST_F(KubernetesPushTest, APodReplacedBetweenPushesGetsTheWholeTree) {
  Write("server.js", "listen(3000)\n");
  Write("lib/a.js", "a\n");
  Write("lib/b.js", "b\n");
  ASSERT_TRUE(Push(Devfile()));
  // The assertions inside return from the lambda only; the failure is recorded, but the body of
  // the test goes on.
  auto replace = [&] {
    const std::string old_pod = RunningPod();
    ASSERT_TRUE(cluster_->Delete("", "pods", kNs, old_pod));
    ASSERT_TRUE(cluster_->WaitForControllers());
    std::string now;
    // The replacement appears some time after the deletion, so this polls until a running pod with
    // another name shows up, at most 500 rounds.
    for (int i = 0; i < 500 && (now.empty() || now == old_pod); ++i) {
      ASSERT_TRUE(cluster_->WaitForControllers());
      now = RunningPod();
    }
    ASSERT_NE(now, old_pod) << "the Deployment's controller makes a new pod";
  };

  // kubectl delete pod, no local change: the new pod gets everything.
  replace();
  ASSERT_TRUE(Push(Devfile()));
  EXPECT_EQ(ContainerTree(RunningPod()), Tree(src_));
  EXPECT_THAT(Commands(), ElementsAre(kBuild, kStopAll, kStartRun));

  // A deletion while the pod was replaced.
  stdfs::remove(src_ / "lib/b.js");
  // The index now lists lib/b.js although neither the source nor the new pod has it; the push must
  // still end with two equal trees.
  replace();
  ASSERT_TRUE(Push(Devfile()));
  EXPECT_EQ(ContainerTree(RunningPod()), Tree(src_));

  // And later pushes go on from the record of the new pod.
  ASSERT_TRUE(Push(Devfile()));
  EXPECT_THAT(Output(), HasSubstr("No file changes detected"));
}

TEST_F(KubernetesPushTest, AChangedDevfileUpdatesTheDeploymentAndSendsTheWholeTreeToTheNewPod) {
  Write("server.js", "listen(3000)\n");
  ASSERT_TRUE(Push(Devfile()));
  const std::string old_pod = RunningPod();
  const std::string old_cluster_ip = (*Service())["spec"].value("clusterIP", "");

  // A new port, a new volume and a new variable.
  const std::string changed = R"(      - name: data
        containerPath: /data
)";
  // The text starts with a list item at the indentation of the volumes, so "data" becomes a second
  // volume of the runtime component.
  std::string text = Devfile(changed);
  // Puts the new port in front of the existing one, which is why the Service is expected to list
  // 5858 before 3000.
  text.replace(text.find("    endpoints:\n"), std::string("    endpoints:\n").size(),
               "    endpoints:\n      - name: debug\n        port: 5858\n");
  text.replace(text.find("        value: \"3000\"\n"),
               std::string("        value: \"3000\"\n").size(),
               "        value: \"3000\"\n      - name: MODE\n        value: dev\n");
  Status pushed = Push(text);
  ASSERT_TRUE(pushed) << pushed.error().What() << "\n" << Output();

  const std::string new_pod = RunningPod();
  EXPECT_NE(new_pod, old_pod);
  // With the "Recreate" strategy the old pod is stopped before the new one starts, so just one is
  // left after the rollout.
  EXPECT_EQ(Pods().size(), 1u);
  // The pod is new, so the whole tree went to it, and the commands ran.
  EXPECT_EQ(ContainerTree(new_pod), Tree(src_));
  EXPECT_THAT(TarSent(), HasSubstr("server.js"));
  EXPECT_THAT(Commands(), ElementsAre(kBuild, kStopAll, kStartRun));

  auto service = Service();
  ASSERT_TRUE(service);
  json ports = json::array();
  for (const json& p : (*service)["spec"]["ports"]) ports.push_back(p["port"]);
  EXPECT_EQ(ports, json({5858, 3000}));
  // Kubernetes does not let a Service change the cluster address it was given. An update has to
  // carry the old address over; this shows that the Service was updated and not replaced.
  EXPECT_EQ((*service)["spec"].value("clusterIP", ""), old_cluster_ip);

  auto claims = cluster_->List("", "persistentvolumeclaims", kNs);
  std::vector<std::string> storage_names;
  for (const json& c : claims) storage_names.push_back(c["metadata"]["labels"]["storage-name"]);
  // The claims are checked regardless of the order in which the cluster lists them, and by label
  // because their names have a random ending.
  std::sort(storage_names.begin(), storage_names.end());
  EXPECT_THAT(storage_names, ElementsAre("cache", "data"));
  const json env = (*Deployment())["spec"]["template"]["spec"]["containers"][0]["env"];
  EXPECT_NE(env.dump().find("MODE"), std::string::npos);
}

TEST_F(KubernetesPushTest, TheServiceGoesWithTheLastPortAndComesBackWithANewOne) {
  Write("server.js", "x\n");
  ASSERT_TRUE(Push(Devfile()));
  ASSERT_TRUE(Service());

  std::string no_ports = Devfile();
  // Cuts the three lines that declare the port. The text must match Devfile() exactly: if it is
  // not found, erase throws and the test fails.
  no_ports.erase(
      no_ports.find("    endpoints:\n"),
      std::string("    endpoints:\n      - name: http-3000\n        port: 3000\n").size());
  Status pushed = Push(no_ports);
  ASSERT_TRUE(pushed) << pushed.error().What();
  EXPECT_FALSE(Service());

  ASSERT_TRUE(Push(Devfile()));
  ASSERT_TRUE(Service());
  EXPECT_EQ((*Service())["spec"]["ports"][0]["port"], 3000);
}

TEST_F(KubernetesPushTest, WithoutMountSourcesThePushStopsAfterTheRolloutNamingThePod) {
  Write("server.js", "x\n");
  std::string text = Devfile();
  // The devfile has a single component, so after this no container mounts the projects volume and
  // there is nowhere to sync to.
  text.replace(text.find("mountSources: true"), std::string("mountSources: true").size(),
               "mountSources: false");
  Status pushed = Push(text);
  ASSERT_FALSE(pushed);
  // Read from the cluster because the pod name is generated and is part of the expected message.
  // That it can be read shows that the rollout had finished before the push failed.
  const std::string pod = RunningPod();
  ASSERT_FALSE(pod.empty());
  EXPECT_EQ(pushed.error().What(),
            "error while retrieving container from pod " + pod +
                " with a mounted project volume: In order to sync files, zevo requires at least "
                "one component in a devfile to set 'mountSources: true'");
  // A failed push does not take back the objects it has written.
  EXPECT_TRUE(Deployment());
}

TEST_F(KubernetesPushTest, AFailingBuildFailsThePushWithItsExitStatusAndRunsAgainNextTime) {
  Write("server.js", "x\n");
  // Answers the first command starting with "/bin/sh -c", which is the build, with exit status 3.
  // Because of times = 1 the build of the second push is no longer affected.
  cluster_->AddExecScript({.argv_prefix = {"/bin/sh", "-c"},
                           .stderr_data = "npm ERR! missing\n",
                           .exit_code = 3,
                           .times = 1});
  Status failed = Push(Devfile());
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().What(), HasSubstr("unable to execute the build command"));
  EXPECT_THAT(failed.error().What(), HasSubstr("exit code 3"));
  // The run command did not run after the failed build.
  EXPECT_THAT(Commands(), ElementsAre(kBuild));
  EXPECT_FALSE(stdfs::exists(src_ / ".zevo/zevo-file-index.json"));

  // Nothing changed locally, yet the next push sends the files and builds again.
  Status again = Push(Devfile());
  ASSERT_TRUE(again) << again.error().What();
  // Nothing is recorded of the failed push: the folder is made equal to the
  // source (what the failed push left is removed) and everything is sent.
  EXPECT_THAT(TarSent(), HasSubstr("server.js"));
  const auto commands = Commands();
  // Names what the failed push had already synced. The removal comes first, so the second build
  // starts from a folder that equals the source.
  EXPECT_THAT(commands, ElementsAre(ElementsAre("rm", "-rf", "/projects/.gitignore",
                                                "/projects/devfile.yaml", "/projects/server.js"),
                                    kBuild, kStopAll, kStartRun));
  EXPECT_TRUE(stdfs::exists(src_ / ".zevo/zevo-file-index.json"));
}

TEST_F(KubernetesPushTest, AContainerWithItsOwnCommandGetsTheSupervisorStartedOnEveryNewPod) {
  Write("server.js", "x\n");
  // Four spaces make these keys of the runtime component. "tail -f /dev/null" never ends, so the
  // container stays up without the supervisor as its entrypoint.
  const std::string own = "    command: [\"tail\"]\n    args: [\"-f\", \"/dev/null\"]\n";
  ASSERT_TRUE(Push(Devfile(own)));
  const json container = (*Deployment())["spec"]["template"]["spec"]["containers"][0];
  EXPECT_EQ(container["command"], json({"tail"}));
  // The supervisor's volume is mounted even though the container runs its own command; without it
  // there would be no binary to start by exec.
  EXPECT_NE(container["volumeMounts"].dump().find("/opt/zevo/"), std::string::npos);
  // The supervisor is started after the build but before the "ctl" calls, which need a running
  // supervisor to talk to.
  EXPECT_THAT(Commands(), ElementsAre(kBuild, kStartDaemon, kStopAll, kStartRun));

  // Same pod: the supervisor is started again should it not run (starting
  // one that runs does nothing).
  Write("server.js", "y\n");
  ASSERT_TRUE(Push(Devfile(own)));
  EXPECT_THAT(Commands(), ElementsAre(kBuild, kStartDaemon, kStopAll, kStartRun));

  // A changed pod template makes a new pod, whose supervisor must be started.
  std::string text = Devfile(own);
  // The memory limit is part of the pod template, so this small change is enough to make the
  // Deployment replace its pod. The 5 is the length of "512Mi".
  text.replace(text.find("512Mi"), 5, "600Mi");
  ASSERT_TRUE(Push(text));
  EXPECT_THAT(Commands(), ElementsAre(kBuild, kStartDaemon, kStopAll, kStartRun));
}

// A first push that fails after the pod started (here its build) leaves a
// pod whose own command runs but no supervisor: the next push starts it.
TEST_F(KubernetesPushTest, AFailedFirstPushLeavesTheSupervisorToBeStartedByTheNext) {
  Write("server.js", "x\n");
  const std::string own = "    command: [\"tail\"]\n    args: [\"-f\", \"/dev/null\"]\n";
  cluster_->AddExecScript({.argv_prefix = {"/bin/sh", "-c"}, .exit_code = 3, .times = 1});
  ASSERT_FALSE(Push(Devfile(own)));
  EXPECT_THAT(Commands(), ElementsAre(kBuild));
  const std::string pod = RunningPod();

  Status again = Push(Devfile(own));
  ASSERT_TRUE(again) << again.error().What();
  // The second push finds the same pod and an existing component, so neither a new pod nor a first
  // creation can be its reason to start the supervisor.
  EXPECT_EQ(RunningPod(), pod);
  // The failed push recorded nothing, so the folder is made equal to the
  // source first.
  EXPECT_THAT(Commands(), ElementsAre(ElementsAre("rm", "-rf", "/projects/.gitignore",
                                                  "/projects/devfile.yaml", "/projects/server.js"),
                                      kBuild, kStartDaemon, kStopAll, kStartRun));
}

TEST_F(KubernetesPushTest, TheEnvironmentFilesURLsBecomeIngressesAndFollowItsChanges) {
  testingutil::ScopedEnv on(kExperimental, "true");
  Write("server.js", "x\n");
  WriteEnv({"app-3000"});
  Status pushed = Push(Devfile());
  ASSERT_TRUE(pushed) << pushed.error().What() << "\n" << Output();
  EXPECT_THAT(Output(), HasSubstr("Applying URL changes\n"));
  EXPECT_THAT(Output(), HasSubstr("URL app-3000: http://app-3000.example.test created"));
  // The host of an ingress is the URL's name in front of the configured host: "app-3000" and
  // "example.test" give "app-3000.example.test".
  auto ingress = cluster_->Get("extensions", "ingresses", kNs, "app-3000");
  ASSERT_TRUE(ingress);
  EXPECT_EQ((*ingress)["spec"]["rules"][0]["host"], "app-3000.example.test");

  // The next push finds it; a URL added and one removed are created, then deleted.
  Status same = Push(Devfile());
  ASSERT_TRUE(same) << same.error().What();
  EXPECT_THAT(Output(), HasSubstr("URL app-3000 already exists"));
  // Now the file lists only "web": the push has to create that ingress and delete the one of
  // "app-3000", which is no longer listed.
  WriteEnv({"web"});
  Status changed = Push(Devfile());
  ASSERT_TRUE(changed) << changed.error().What();
  const std::string out = Output();
  // Searches from the end, so the positions compared are those of the latest messages and not of
  // something an earlier push logged.
  const auto created = out.rfind("URL web: http://web.example.test created");
  const auto deleted = out.rfind("URL app-3000 successfully deleted");
  ASSERT_NE(created, std::string::npos) << out;
  ASSERT_NE(deleted, std::string::npos) << out;
  EXPECT_LT(created, deleted);
  EXPECT_FALSE(cluster_->Get("extensions", "ingresses", kNs, "app-3000"));
  EXPECT_TRUE(cluster_->Get("extensions", "ingresses", kNs, "web"));
}

TEST_F(KubernetesPushTest, AFailedIngressIsReturnedAsThePushsErrorNotFatal) {
  testingutil::ScopedEnv on(kExperimental, "true");
  Write("server.js", "x\n");
  WriteEnv({"app-3000"});
  // Refuses only requests that create an ingress, so the Deployment and its pod still come up and
  // the push fails in its configuration step. The fault is not withdrawn before the second push,
  // so the test counts on it being used up by one request.
  fc::Fault fault;
  fault.method = "POST";
  fault.path_contains = "/ingresses";
  fault.message = "ingress admission refused";
  cluster_->InjectFault(fault);
  Status pushed = Push(Devfile());
  ASSERT_FALSE(pushed);
  // Each layer puts its own text in front, and the cluster's message stays at the end, so both the
  // step and the cause can be read from one error.
  EXPECT_THAT(pushed.error().What(),
              ::testing::StartsWith("Failed to update config to component deployed.: unable to "
                                    "create url: "));
  EXPECT_THAT(pushed.error().What(), HasSubstr("ingress admission refused"));
  // Nothing was synced or run, and nothing recorded; the next push does it all.
  EXPECT_THAT(Commands(), IsEmpty());
  EXPECT_FALSE(stdfs::exists(src_ / ".zevo/zevo-file-index.json"));
  Status again = Push(Devfile());
  ASSERT_TRUE(again) << again.error().What();
  EXPECT_TRUE(cluster_->Get("extensions", "ingresses", kNs, "app-3000"));
  // No "rm" comes first here, unlike after a failed build: the first push stopped before the sync,
  // so the container's folder has nothing to remove.
  EXPECT_THAT(Commands(), ElementsAre(kBuild, kStopAll, kStartRun));
}

TEST_F(KubernetesPushTest, InvalidCommandsStopThePushBeforeAnyObjectIsWritten) {
  Write("server.js", "x\n");
  std::string text = Devfile();
  // Leaves the devfile well formed but without a command called "devrun", so parsing succeeds and
  // the validation at the start of the push is what fails.
  text.replace(text.find("- name: devrun"), std::string("- name: devrun").size(), "- name: other");
  Status pushed = Push(text);
  ASSERT_FALSE(pushed);
  EXPECT_THAT(pushed.error().What(),
              ::testing::StartsWith("failed to validate devfile build and run commands: "));
  EXPECT_THAT(pushed.error().What(), HasSubstr("The command \"devrun\" was not found"));
  // The missing Deployment proves the order: the commands are checked before anything is written
  // to the cluster.
  EXPECT_FALSE(Deployment());
}

TEST_F(KubernetesPushTest, DeleteRemovesTheDeploymentAndTheClusterTheRest) {
  Write("server.js", "x\n");
  ASSERT_TRUE(Push(Devfile()));
  // A separate adapter that has not pushed anything: Delete finds the component through the
  // cluster and not through state left by Push.
  Adapter adapter = MakeAdapter(Devfile());
  EXPECT_TRUE(adapter.DoesComponentExist(kName));
  EXPECT_FALSE(adapter.DoesComponentExist("other"));

  Status deleted = adapter.Delete({{"component", kName}});
  ASSERT_TRUE(deleted) << deleted.error().What();
  // The Deployment is gone as soon as Delete returns. The pod, Service and claim follow through
  // their owner references, so they are checked only after the controllers have run.
  EXPECT_FALSE(Deployment());
  // The owner-reference clean-up runs in the cluster's controllers.
  ASSERT_TRUE(cluster_->WaitForControllers());
  auto gone = [&](const std::string& resource) {
    return cluster_->List("", resource, kNs, "component=app").empty();
  };
  EXPECT_TRUE(gone("pods"));
  EXPECT_TRUE(gone("services"));
  EXPECT_TRUE(gone("persistentvolumeclaims"));
  EXPECT_FALSE(adapter.DoesComponentExist(kName));

  // Deleting twice is an error and not a silent success, because Delete first looks for the
  // component's Deployment.
  Status again = adapter.Delete({{"component", kName}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().What(), "the component app doesn't exist on the cluster");
}

}  // namespace
}  // namespace zevo::devfile::adapters::kubernetes::component
