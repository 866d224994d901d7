// `zevo update` run as a user runs it, against the loopback fake cluster: the
// source recorded in the local configuration, and the refusals of bad
// source options.
#include <optional>

#include "tests/cluster_fixture.h"

namespace zevo::testing {
namespace {

// Checks how `zevo update` moves a component between local, binary and git sources, looking at the
// configuration file, the cluster objects and the files in the running pod. The first fixture
// starts the cluster and writes a component "frontend" with a small source tree; the second builds
// on it with a builder image and helpers that read the cluster. Tests of a change of source mostly
// follow one order: configure, push, capture the state, update, compare with what was captured.
// The helpers fetch afresh at each call, so a state needed for comparison must be stored before
// the update.
constexpr const char* kHead = "kind: LocalConfig\napiversion: zevo.halvoreen.io/v1alpha1\n";

class ComponentUpdateCommandTest : public ClusterTest {
 protected:
  // Leaves front/ with a local source "./", a directory site/ and a plain file app.war, which
  // serve as the valid and invalid sources of the tests. The project written into the file has to
  // be the namespace kNs, under which the tests look up the cluster objects.
  void SetUp() override {
    // A fatal failure inside StartCluster would only leave that function; the macro makes SetUp
    // stop as well, so nothing goes on without a cluster.
    ASSERT_NO_FATAL_FAILURE(StartCluster(PushOptions(Road::kClassic)));
    sandbox_.WriteFile("front/.zevo/config.yaml",
                       std::string(kHead) +
                           "ComponentSettings:\n  Type: nodejs\n  SourceLocation: ./\n"
                           "  SourceType: local\n  Ref: v1\n  Application: app\n"
                           "  Project: myproject\n  Name: frontend\n");
    sandbox_.WriteFile("front/site/index.js", "console.log(1)\n");
    sandbox_.WriteFile("front/app.war", "war");
    cwd_ = sandbox_.Root() + "/front";
  }
  // Reads the file at each call, so a copy taken before a command can be compared with one taken
  // after it.
  std::string Config() { return sandbox_.ReadFile(cwd_ + "/.zevo/config.yaml"); }
};

TEST_F(ComponentUpdateCommandTest, RefusesBadSourceOptionsAndKeepsTheConfiguration) {
  const std::string before = Config();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // No source and two sources give the same message. The case with a binary outside the context
  // also names two sources, yet expects the complaint about the binary, which pins the order of
  // the checks. "stat missing" repeats the path as typed, and app.war exists but is a file, so it
  // reaches the check for a directory.
  const std::vector<Case> cases = {
      {{"update"}, "The source can be either --binary or --local or --git"},
      {{"update", "--git", "https://example.invalid/r.git", "--local", "site"},
       "The source can be either --binary or --local or --git"},
      {{"update", "--local", "missing"},
       "error while validating source path: stat missing: no such file or directory"},
      {{"update", "--local", "app.war"},
       "source path for component created for local source needs to be a directory"},
      {{"update", "--local", "site", "--ref", "main"},
       "The --ref flag is only valid for --git flag"},
      {{"update", "--binary", "../app.war", "--local", "missing"},
       "../app.war binary needs to be inside of the context directory"},
      // The configuration cannot even be read below a file.
      {{"update", "--local", "site", "--context", cwd_ + "/app.war"}, "not a directory"},
      {{"update", "--local", "site", "-o", "json"},
       "Machine readable output is not yet implemented for this command"},
      {{"update", "extra", "--local", "site"}, "unknown command"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_THAT(r.err, HasSubstr(c.message)) << c.args[1];
  }
  // One comparison after the loop covers all the cases: a write by any of the refused commands
  // would show here.
  EXPECT_EQ(Config(), before);
}

}  // namespace
}  // namespace zevo::testing

namespace zevo::testing {
namespace {

TEST_F(ComponentUpdateCommandTest, LocalToGitRecordsTheSourceAndBuildsFromIt) {
  auto added = cluster_->AddBuilderImage("halvoreen", "nodejs", {"latest"}, {}, {"8080/tcp"});
  ASSERT_TRUE(added) << added.error().What();
  // A local component runs the supervisor, with its application-root data
  // volume mounted.
  json dc = classic::Component(kNs, "frontend", "app");
  json& pod = dc["spec"]["template"]["spec"];
  // Volume and mount are tied together by the volume's name, and the volume to its claim by
  // claimName; all of them carry the same string.
  pod["volumes"].push_back({{"name", "frontend-app-q7bdata"},
                            {"persistentVolumeClaim", {{"claimName", "frontend-app-q7bdata"}}}});
  pod["containers"][0]["volumeMounts"].push_back(
      {{"name", "frontend-app-q7bdata"}, {"mountPath", "/opt/app-root"}});
  // `pod` refers into `dc`, so the object may be sent only after both additions, or the cluster
  // would get it without the volume.
  ASSERT_TRUE(cluster_->Put(dc));
  // The claim is an object of its own, separate from the volume that names it. It has to exist
  // first, or the check for its absence at the end would prove nothing.
  ASSERT_TRUE(cluster_->Put({{"apiVersion", "v1"},
                             {"kind", "PersistentVolumeClaim"},
                             {"metadata", {{"name", "frontend-app-q7bdata"}, {"namespace", kNs}}},
                             {"spec", {{"resources", {{"requests", {{"storage", "1Gi"}}}}}}}}));

  auto r = sandbox_.Run({"update", "--git", "https://git.example.invalid/r.git", "--ref", "v2"},
                        RunOptions{.cwd = cwd_, .timeout = std::chrono::seconds(60)});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("The component frontend was updated successfully"));
  const std::string config = Config();
  EXPECT_THAT(config, HoldsAll({"SourceLocation: https://git.example.invalid/r.git",
                                "SourceType: git", "Ref: v2"}));
  auto bc = cluster_->Get("build.halvoreen.io", "buildconfigs", kNs, "frontend-app");
  // Asserted, since the optional is dereferenced next.
  ASSERT_TRUE(bc.has_value());
  EXPECT_EQ((*bc)["spec"]["source"]["git"]["uri"], "https://git.example.invalid/r.git");
  // Built from git, the component no longer runs the supervisor.
  EXPECT_FALSE(cluster_->Get("", "persistentvolumeclaims", kNs, "frontend-app-q7bdata"));
}

}  // namespace
}  // namespace zevo::testing

namespace zevo::testing {
namespace {

// Each road between the sources, from a component that a first `zevo push`
// made as its recorded source says; afterwards the deployment configuration
// and build configuration on the cluster run the new source.
class ComponentUpdateRoadsTest : public ComponentUpdateCommandTest {
 protected:
  // The base must run first: it starts the cluster that the image is added to and sets cwd_. The
  // image's destination is /tmp, and the tests find the uploaded files below /tmp/src.
  void SetUp() override {
    ComponentUpdateCommandTest::SetUp();
    auto added =
        cluster_->AddBuilderImage("halvoreen", "nodejs", {"latest"},
                                  {{"io.halvoreen.q7b.scripts-url", "image:///usr/libexec/s"},
                                   {"io.halvoreen.q7b.destination", "/tmp"}},
                                  {"8080/tcp"}, "/opt/app-root/src");
    ASSERT_TRUE(added) << added.error().What();
  }
  // Records the source settings (indented YAML lines) of component frontend.
  void Configure(const std::string& source) {
    // Replaces the whole file written by SetUp, so the "Ref: v1" from there is gone unless
    // `source` brings it back. `source` is pasted between two settings: each of its lines needs
    // the two-space indent and a closing newline.
    sandbox_.WriteFile(cwd_ + "/.zevo/config.yaml",
                       std::string(kHead) + "ComponentSettings:\n  Type: nodejs\n" + source +
                           "  Application: app\n  Project: myproject\n  Name: frontend\n");
  }
  // An empty `cwd` stands for the component directory; tests of --context pass another one.
  RunResult Zevo(const std::vector<std::string>& args, const std::string& cwd = "") {
    return sandbox_.Run(
        args, RunOptions{.cwd = cwd.empty() ? cwd_ : cwd, .timeout = std::chrono::seconds(120)});
  }
  // Pushes the component as configured and waits for its first rollout.
  void Push() {
    // The result is asserted here and not returned, because ASSERT macros need a function that
    // returns void.
    auto r = Zevo({"push"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Without this wait a test could capture the deployment or look for the pod while the rollout
    // is still under way.
    ASSERT_TRUE(cluster_->WaitForControllers());
  }
  // Gives a null value when the object doesn't exist, which is_object() tells apart. The result is
  // a copy: keep it in a variable before taking references into it.
  json DC() {
    return cluster_->Get("apps.halvoreen.io", "deploymentconfigs", kNs, "frontend-app")
        .value_or(json());
  }
  // Stays optional so that tests can check for absence, as after a move away from git.
  std::optional<json> BC() {
    return cluster_->Get("build.halvoreen.io", "buildconfigs", kNs, "frontend-app");
  }
  std::optional<json> DataClaim() {
    return cluster_->Get("", "persistentvolumeclaims", kNs, "frontend-app-q7bdata");
  }
  // Keeps the order of the list, so comparing two results also compares order. An entry without a
  // name gives "", and anything but an array, such as null, gives an empty vector.
  static std::vector<std::string> Names(const json& list) {
    std::vector<std::string> names;
    if (list.is_array()) {
      for (const auto& item : list) names.push_back(item.value("name", ""));
    }
    return names;
  }
  // Looks at the first container only; one without "env" counts as having no variables.
  std::vector<std::string> EnvNames() {
    return Names(DC()["spec"]["template"]["spec"]["containers"][0].value("env", json::array()));
  }
  // A missing annotation, or no annotations at all, reads as "", so comparing with "" checks that
  // a key is absent or empty.
  std::string Annotation(const json& object, const std::string& key) {
    return object["metadata"].value("annotations", json::object()).value(key, "");
  }
  // The host path of `path` in the container of the component's running
  // pod; empty without one.
  std::filesystem::path PodPath(const std::string& path) {
    // Looked up at each call, since an update may replace the pod; a path obtained earlier can
    // belong to the old one.
    const std::string pod = RunningPod(kNs, "deploymentconfig=frontend-app");
    if (pod.empty()) return {};
    return cluster_->SandboxPath(kNs, pod, "frontend-app", path);
  }
  // The text of that file; "" when missing.
  std::string InPod(const std::string& path) {
    const std::filesystem::path host = PodPath(path);
    // "" can mean no running pod, no file or an empty file. A check for "" is therefore meaningful
    // only beside one that finds another file in the same pod.
    return host.empty() ? "" : sandbox_.ReadFile(host.string());
  }
};

constexpr const char* kSourceType = "app.kubernetes.io/component-source-type";
constexpr const char* kVcsUri = "app.halvoreen.io/vcs-uri";

TEST_F(ComponentUpdateRoadsTest, GitToLocalRunsTheSupervisorAndPushesTheNewDirectory) {
  Configure(
      "  SourceType: git\n  SourceLocation: https://git.example.invalid/r.git\n"
      "  Ref: v1\n");
  Push();
  // Both preconditions matter: a build configuration is there to be removed, and no init
  // containers exist yet, so those found later come from the update.
  ASSERT_TRUE(BC());
  ASSERT_FALSE(DC()["spec"]["template"]["spec"].contains("initContainers"));

  auto r = Zevo({"update", "--local", "site"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("The component frontend was updated successfully"));
  const std::string config = Config();
  // The ref survives the move to a local source, although nothing is taken from git any more.
  EXPECT_THAT(config, HoldsAll({"SourceType: local\n", "SourceLocation: site\n", "Ref: v1\n"}));

  EXPECT_FALSE(BC());
  const json dc = DC();
  const json& pod = dc["spec"]["template"]["spec"];
  // Names and order must match exactly, while the volumes below may include others besides the two
  // listed.
  EXPECT_EQ(Names(pod["initContainers"]),
            (std::vector<std::string>{"copy-files-to-volume", "copy-supervisord"}));
  EXPECT_THAT(Names(pod["volumes"]),
              ::testing::IsSupersetOf({"zevo-supervisord-shared-data", "frontend-app-q7bdata"}));
  EXPECT_THAT(Names(pod["containers"][0]["volumeMounts"]),
              ::testing::Contains("zevo-supervisord-shared-data"));
  EXPECT_THAT(EnvNames(), ::testing::Contains("ZEVO_SRC_BACKUP_DIR"));
  EXPECT_EQ(Annotation(dc, kSourceType), "local");
  // The repository address must not outlive the git source.
  EXPECT_EQ(Annotation(dc, kVcsUri), "");
  EXPECT_TRUE(DataClaim());
  // The new directory's contents, not the component directory's.
  EXPECT_EQ(InPod("/tmp/src/index.js"), "console.log(1)\n");
  EXPECT_EQ(InPod("/tmp/src/app.war"), "");
}

TEST_F(ComponentUpdateRoadsTest, LocalToBinaryKeepsTheSupervisorAndItsDataClaim) {
  Configure("  SourceType: local\n  SourceLocation: ./\n");
  Push();
  // Kept for its uid, compared after the update.
  auto claim = DataClaim();
  ASSERT_TRUE(claim);
  const json before = DC()["spec"]["template"]["spec"];
  // Shows that the variable is set for a local source, so that its absence after the update is a
  // change.
  ASSERT_THAT(EnvNames(), ::testing::Contains("ZEVO_SRC_BACKUP_DIR"));

  auto r = Zevo({"update", "--binary", "app.war"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(Config(), HasSubstr("SourceType: binary\n"));
  EXPECT_THAT(Config(), HasSubstr("SourceLocation: app.war\n"));
  EXPECT_FALSE(BC());
  const json dc = DC();
  EXPECT_EQ(Annotation(dc, kSourceType), "binary");
  // Binary and local sources share the supervisor setup, so init containers and volumes must have
  // the same names in the same order as before.
  EXPECT_EQ(Names(dc["spec"]["template"]["spec"]["initContainers"]),
            Names(before["initContainers"]));
  EXPECT_EQ(Names(dc["spec"]["template"]["spec"]["volumes"]), Names(before["volumes"]));
  EXPECT_THAT(EnvNames(), Not(::testing::Contains("ZEVO_SRC_BACKUP_DIR")));
  // The same claim: not made anew.
  auto after = DataClaim();
  ASSERT_TRUE(after);
  // A cluster gives each new object its own uid. A claim deleted and made again under the same
  // name would differ here, and the data on it would be lost.
  EXPECT_EQ((*after)["metadata"]["uid"], (*claim)["metadata"]["uid"]);
  EXPECT_EQ(InPod("/tmp/src/app.war"), "war");
}

TEST_F(ComponentUpdateRoadsTest, GitToGitTakesTheNewRepositoryAndRefAndKeepsTheRest) {
  Configure(
      "  SourceType: git\n  SourceLocation: https://git.example.invalid/r.git\n"
      "  Ref: v1\n");
  Push();
  auto bc = BC();
  ASSERT_TRUE(bc);
  ASSERT_EQ((*bc)["spec"]["source"]["git"]["ref"], "v1");
  // Set on the cluster by the user: kept across updates.
  (*bc)["spec"]["source"]["contextDir"] = "web";
  (*bc)["spec"]["source"]["sourceSecret"] = {{"name", "repo-creds"}};
  // The edited copy of the object just read is sent back, so the two additions join what the push
  // had written instead of replacing it.
  ASSERT_TRUE(cluster_->Put(*bc));
  // Counted after the push and the edit, so that builds + 1 below means the update started exactly
  // one build.
  const auto builds = cluster_->List("build.halvoreen.io", "builds", kNs).size();

  auto r = Zevo({"update", "--git", "https://git.example.invalid/other.git", "--ref", "v2"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(Config(), HasSubstr("SourceLocation: https://git.example.invalid/other.git\n"));
  EXPECT_THAT(Config(), HasSubstr("Ref: v2\n"));
  bc = BC();
  ASSERT_TRUE(bc);
  // Refers into `bc`, which is assigned again further down; it must not be read after that.
  const json& source = (*bc)["spec"]["source"];
  EXPECT_EQ(source["git"]["uri"], "https://git.example.invalid/other.git");
  EXPECT_EQ(source["git"]["ref"], "v2");
  EXPECT_EQ(source["contextDir"], "web");
  EXPECT_EQ(source["sourceSecret"]["name"], "repo-creds");
  EXPECT_EQ(Annotation(*bc, kVcsUri), "https://git.example.invalid/other.git");
  EXPECT_EQ(cluster_->List("build.halvoreen.io", "builds", kNs).size(), builds + 1);
  const json dc = DC();
  EXPECT_EQ(Annotation(dc, kVcsUri), "https://git.example.invalid/other.git");
  EXPECT_EQ(Annotation(dc, kSourceType), "git");
  // Going from one repository to another must not bring in the supervisor.
  EXPECT_FALSE(dc["spec"]["template"]["spec"].contains("initContainers"));

  // Without --ref the recorded ref stays, here and on the cluster.
  r = Zevo({"update", "--git", "https://git.example.invalid/third.git"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(Config(), HasSubstr("Ref: v2\n"));
  bc = BC();
  ASSERT_TRUE(bc);
  EXPECT_EQ((*bc)["spec"]["source"]["git"]["uri"], "https://git.example.invalid/third.git");
  EXPECT_EQ((*bc)["spec"]["source"]["git"]["ref"], "v2");
}

TEST_F(ComponentUpdateRoadsTest, LocalToLocalPushesTheNewPathAndLeavesTheDeploymentAlone) {
  Configure("  SourceType: local\n  SourceLocation: ./\n");
  Push();
  const json before = DC();
  auto claim = DataClaim();
  ASSERT_TRUE(claim);
  // With "./" as the source the file keeps its directory, /tmp/src/site/index.js. After the update
  // to ./site the same file is expected one level higher, at /tmp/src/index.js.
  ASSERT_EQ(InPod("/tmp/src/site/index.js"), "console.log(1)\n");

  auto r = Zevo({"update", "--local", "./site"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Recorded as typed, with the leading "./".
  EXPECT_THAT(Config(), HasSubstr("SourceLocation: ./site\n"));
  const json after = DC();
  // A changed pod template would call for a new rollout; an equal one means the running pod can
  // stay and just receive the files.
  EXPECT_EQ(after["spec"]["template"], before["spec"]["template"]);
  EXPECT_EQ(after["metadata"]["labels"], before["metadata"]["labels"]);
  EXPECT_EQ(Annotation(after, kSourceType), "local");
  EXPECT_FALSE(BC());
  EXPECT_EQ((*DataClaim())["metadata"]["uid"], (*claim)["metadata"]["uid"]);
  EXPECT_EQ(InPod("/tmp/src/index.js"), "console.log(1)\n");

  // Nothing changed locally: the whole directory is sent all the same.
  ASSERT_TRUE(std::filesystem::remove(PodPath("/tmp/src/index.js")));
  r = Zevo({"update", "--local", "./site"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr("No file changes detected")));
  EXPECT_EQ(InPod("/tmp/src/index.js"), "console.log(1)\n");
}

TEST_F(ComponentUpdateRoadsTest, ANeverPushedComponentIsCreatedFromTheNewSource) {
  Configure("  SourceType: local\n  SourceLocation: ./\n");
  // No Push() comes first, so everything found on the cluster below was created by this update.
  auto r = Zevo({"update", "--local", "site"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("The component frontend was updated successfully"));
  EXPECT_THAT(Config(), HasSubstr("SourceLocation: site\n"));
  const json dc = DC();
  // DC() gives null if nothing was created; asserting here stops the test before the annotations
  // are read.
  ASSERT_TRUE(dc.is_object());
  EXPECT_EQ(Annotation(dc, kSourceType), "local");
  EXPECT_TRUE(DataClaim());
  EXPECT_EQ(InPod("/tmp/src/index.js"), "console.log(1)\n");
}

// A binary named beside --context is recorded as a local directory is:
// relative to the component directory, where push reads it.
TEST_F(ComponentUpdateRoadsTest, ABinaryPathIsRecordedForTheComponentDirectory) {
  Configure("  SourceType: local\n  SourceLocation: ./\n");
  // The path is typed from the sandbox root, so "front/app.war" has to be recorded as "app.war",
  // relative to front/.
  auto r = Zevo({"update", "--context", "front", "--binary", "front/app.war"}, sandbox_.Root());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(Config(), HasSubstr("SourceLocation: app.war\n"));
  EXPECT_EQ(InPod("/tmp/src/app.war"), "war");
  // A later push resolves the recorded path again from front/. Had it been stored as typed, it
  // would point to front/front/app.war, which doesn't exist.
  r = Zevo({"push"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
}

// The upload of an update leaves out what a plain push leaves out: .git and
// what the source directory's .zevoignore names.
TEST_F(ComponentUpdateRoadsTest, TheUploadHonoursTheIgnoreRules) {
  Configure("  SourceType: local\n  SourceLocation: ./\n");
  // The ignore file lies in site/, the directory being sent, not in the component directory.
  sandbox_.WriteFile(cwd_ + "/site/.zevoignore", "skip.js\n");
  sandbox_.WriteFile(cwd_ + "/site/skip.js", "not sent");
  sandbox_.WriteFile(cwd_ + "/site/.git/HEAD", "ref: refs/heads/main\n");
  auto r = Zevo({"update", "--local", "site"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Finding this file shows that a pod is running and the upload took place, which gives the two
  // checks for absent files their meaning.
  EXPECT_EQ(InPod("/tmp/src/index.js"), "console.log(1)\n");
  EXPECT_FALSE(std::filesystem::exists(PodPath("/tmp/src/skip.js")));
  EXPECT_FALSE(std::filesystem::exists(PodPath("/tmp/src/.git/HEAD")));
}

TEST_F(ComponentUpdateRoadsTest, ALocalPathIsRecordedForTheComponentDirectory) {
  Configure("  SourceType: local\n  SourceLocation: ./\n");
  // Lies beside front/, outside the component directory, so its relative path has to climb with
  // "..".
  sandbox_.WriteFile("lib/util.js", "exports.x = 1\n");
  struct Case {
    std::vector<std::string> args;
    std::string cwd;
    std::string recorded;
    std::string pushed;  // a file of the directory, as the pod must hold it
  };
  const std::string root = sandbox_.Root();
  // The cases run one after another on the same component, each updating what the one before left.
  // Typed at the root with the context front/, "lib" becomes "../lib" and "." becomes "..". In
  // that last case the whole root is sent, so the binary appears in the pod as front/app.war.
  const std::vector<Case> cases = {
      // An absolute path, which the configuration would read below the
      // component directory.
      {{"update", "--local", root + "/front/site"}, cwd_, "site", "index.js"},
      // Typed against the working directory, beside --context.
      {{"update", "--context", "front", "--local", "lib"}, root, "../lib", "util.js"},
      {{"update", "--context", "front", "--local", "front/site"}, root, "site", "index.js"},
      // Outside the component directory, from within it: as typed.
      {{"update", "--local", "../lib"}, cwd_, "../lib", "util.js"},
      {{"update", "--context", root + "/front", "--local", "."}, root, "..", "front/app.war"},
  };
  for (const auto& c : cases) {
    auto r = Zevo(c.args, c.cwd);
    ASSERT_EQ(r.status, 0) << c.args.back() << r.out << r.err;
    EXPECT_THAT(Config(), HasSubstr("SourceLocation: " + c.recorded + "\n")) << c.args.back();
    // InPod gives "" for a missing file, so each file named in `pushed` needs some content to be
    // told apart.
    EXPECT_NE(InPod("/tmp/src/" + c.pushed), "") << c.args.back();
  }
}

}  // namespace
}  // namespace zevo::testing
