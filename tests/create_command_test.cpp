// `zevo create` run as a user runs it, against the loopback fake cluster with
// the builder images of the sample fixture.
#include "tests/cluster_fixture.h"

namespace zevo::testing {
namespace {

class CreateCommandTest : public ClusterTest {
 protected:
  // The working directory must exist before a test starts the program in it. A fatal failure while
  // starting the cluster ends the set-up here.
  void SetUp() override {
    fc::Options options;
    // The builder images put the source below /tmp/src.
    options.container_dirs = {"/tmp/src", "/opt/zevo"};
    ASSERT_NO_FATAL_FAILURE(StartCluster(options, ClusterContents::kSample));
    cwd_ = Dir();
    stdfs::create_directories(cwd_);
  }
  std::string Dir() const { return sandbox_.Root() + "/work"; }
  // Tests of refused commands compare this text with an empty one to show that no configuration
  // was written.
  std::string Config() const { return sandbox_.ReadFile(Dir() + "/.zevo/config.yaml"); }
};

TEST_F(CreateCommandTest, LocalSourceRecordsTypeNameAndTheBuilderImagePorts) {
  auto r = Run({"create", "nodejs:12", "backend"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Validation"));
  EXPECT_THAT(r.out, HasSubstr("Please use `zevo push` command to create the component"));
  std::string config = Config();
  // The application, project and port are not on the command line: the first two are defaults and
  // 8080/TCP comes from the builder image.
  EXPECT_THAT(config, HoldsAll({"Type: nodejs:12", "Name: backend", "SourceType: local",
                                "SourceLocation: ./", "Application: app", "Project: myproject",
                                "8080/TCP"}));

  // Relies on the configuration written by the first create in this same directory.
  EXPECT_THAT(Run({"create", "nodejs"}), FailsWith("this directory already contains a component"));
}

TEST_F(CreateCommandTest, GitAndBinarySourcesAndGivenPorts) {
  // No component name is given, so the command has to make one up; the check on "python-" below
  // covers its start.
  auto r = Run({"create", "python", "--git", "https://example.invalid/app.git", "--port",
                "8080,8100/tcp", "--env", "A=1,B=2"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string config = Config();
  EXPECT_THAT(config, HasSubstr("SourceType: git"));
  EXPECT_THAT(config, HasSubstr("SourceLocation: https://example.invalid/app.git"));
  EXPECT_THAT(config, Not(HasSubstr("Ref:")));
  EXPECT_THAT(config, HasSubstr("- 8100/tcp"));
  // Given ports replace those of the image. The comparison is case-sensitive, so the given 8080
  // must not be recorded with an upper-case protocol either.
  EXPECT_THAT(config, Not(HasSubstr("8080/TCP")));
  EXPECT_THAT(config, HasSubstr("Name: python-"));

  sandbox_.WriteFile(Dir() + "/bin/target/app.jar", "jar");
  // With both flags given, --binary wins over --git. The separate context directory is needed
  // because Dir() already holds a component, and the recorded location is relative to that
  // context: <Dir>/bin/target/app.jar becomes target/app.jar.
  auto bin = sandbox_.Run({"create", "nodejs", "jar", "--context", Dir() + "/bin", "--binary",
                           Dir() + "/bin/target/app.jar", "--git", "ignored"},
                          "", Dir());
  ASSERT_EQ(bin.status, 0) << bin.err;
  std::string binConfig = sandbox_.ReadFile(Dir() + "/bin/.zevo/config.yaml");
  EXPECT_THAT(binConfig, HasSubstr("SourceType: binary"));
  EXPECT_THAT(binConfig, HasSubstr("SourceLocation: target/app.jar"));

  // A fresh context directory makes sure the refusal comes from --ref and not from a component
  // that already exists.
  EXPECT_THAT(Run({"create", "nodejs", "x", "--ref", "main", "--context", Dir() + "/other"}),
              FailsWith("The --ref flag is only valid for --git flag"));
}

TEST_F(CreateCommandTest, ResourceLimits) {
  struct Case {
    std::vector<std::string> flags;
    int status;
    std::vector<std::string> config;  // texts the configuration holds
    std::string output;               // text on standard output or error
  };
  // --memory sets both limits unless both --min-memory and --max-memory are given. In the first
  // case the lone minimum of 500Mi therefore gives way to 1Gi, while in the second 100Mi and 2Gi
  // win. A CPU value is recorded in thousandths, so 0.5 becomes 500m.
  const std::vector<Case> cases = {
      {{"--memory", "1Gi", "--min-memory", "500Mi"},
       0,
       {"MinMemory: 1Gi", "MaxMemory: 1Gi"},
       "Using `--memory` 1Gi for min and max limits."},
      {{"--memory", "1Gi", "--min-memory", "100Mi", "--max-memory", "2Gi"},
       0,
       {"MinMemory: 100Mi", "MaxMemory: 2Gi"},
       "`--memory` will be ignored as `--min-memory` and `--max-memory` has been passed"},
      {{"--cpu", "0.5"}, 0, {"MinCPU: 500m", "MaxCPU: 500m"}, ""},
      {{"--min-memory", "100Mi"},
       1,
       {},
       "`--min-memory` should accompany `--max-memory` or pass `--memory`"},
      {{"--min-memory", "-1Gi"}, 1, {}, "min-memory cannot be negative"},
      {{"--cpu", "-1"}, 1, {}, "-1 cannot be negative"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own directory (limits0, limits1 and so on), since a second create in the
    // same one would be refused for that reason alone.
    std::string dir = Dir() + "/limits" + std::to_string(n++);
    std::vector<std::string> args = {"create", "nodejs", "c", "--context", dir};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Run(args);
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    EXPECT_EQ(r.status, c.status) << r.err;
    std::string config = sandbox_.ReadFile(dir + "/.zevo/config.yaml");
    for (const auto& text : c.config) EXPECT_THAT(config, HasSubstr(text));
    // A refused limit must be caught before anything is written, or the directory would count as a
    // component afterwards.
    if (c.status != 0) {
      EXPECT_EQ(config, "");
    }
    // The streams are joined because the expected text may be a notice of a successful run or an
    // error.
    EXPECT_THAT(r.out + r.err, HasSubstr(c.output));
  }
}

TEST_F(CreateCommandTest, JsonDocumentAndJsonErrors) {
  auto r = Run({"create", "nodejs", "web", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr("zevo push")));
  // Parses the whole of standard output, so a single progress line printed beside the document
  // would make this fail.
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["kind"], "Component");
  EXPECT_EQ(doc["apiVersion"], "zevo.halvoreen.io/v1alpha1");
  EXPECT_EQ(doc["metadata"]["name"], "web");
  EXPECT_EQ(doc["status"]["state"], "Not Pushed");
  EXPECT_EQ(doc["spec"]["ports"], json::array({"8080/TCP"}));

  // A limit refused under -o json still gives the error document.
  auto bad = Run(
      {"create", "nodejs", "w", "--context", Dir() + "/bad", "--min-memory", "-1", "-o", "json"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  // Under -o json the error document goes to standard error alone, and standard output stays
  // empty.
  json err = json::parse(bad.err);
  EXPECT_EQ(err["kind"], "Error");
  EXPECT_THAT(err["message"].get<std::string>(), HasSubstr("min-memory cannot be negative"));
}

// The name made from a directory name the name check would refuse
// (underscores) is one it accepts.
TEST_F(CreateCommandTest, GeneratedNameFromAnUnderscoredDirectory) {
  // The directory is the working directory and not a --context value, so the name has to come from
  // where the program runs: my_app gives nodejs-my-app- with the underscore turned into a dash.
  const std::string dir = Dir() + "/my_app";
  std::filesystem::create_directories(dir);
  auto r = sandbox_.Run({"create", "nodejs"}, "", dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(sandbox_.ReadFile(dir + "/.zevo/config.yaml"), HasSubstr("Name: nodejs-my-app-"));
}

TEST_F(CreateCommandTest, NowCreatesAndPushesTheComponent) {
  sandbox_.WriteFile(Dir() + "/server.js", "listen(8080)");
  // Left out as a plain push leaves them out.
  sandbox_.WriteFile(Dir() + "/.git/HEAD", "ref: refs/heads/main\n");
  // The ignore file names secret.txt, while nothing names .git; the checks on the container below
  // cover both exclusions.
  sandbox_.WriteFile(Dir() + "/.zevoignore", "secret.txt\n");
  sandbox_.WriteFile(Dir() + "/secret.txt", "not sent");
  auto r = Run({"create", "nodejs:12", "web", "--now", "--env", "GREETING=hi"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* line :
       {"Validation\n", " ✓  Validating component", "\nPushing to component web of type local\n"}) {
    EXPECT_THAT(r.out, HasSubstr(line));
  }
  // The success line must be the last output, so the hint to run `zevo push` may not follow a push
  // that is already done.
  EXPECT_THAT(r.out, ::testing::EndsWith(" ✓  Changes successfully pushed to component\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("Please use `zevo push`")));
  EXPECT_THAT(Config(), HasSubstr("Name: web"));

  // The cluster object is named after component and application together, web-app, while its
  // labels hold the two parts separately.
  auto dc = cluster_->Get("apps.halvoreen.io", "deploymentconfigs", "myproject", "web-app");
  ASSERT_TRUE(dc);
  EXPECT_EQ((*dc)["metadata"]["labels"]["app.kubernetes.io/instance"], "web");
  EXPECT_EQ((*dc)["metadata"]["labels"]["app.kubernetes.io/part-of"], "app");
  // Searches the dumped list for one entry, so other variables and their order do not matter.
  EXPECT_THAT((*dc)["spec"]["template"]["spec"]["containers"][0]["env"].dump(),
              HasSubstr(R"({"name":"GREETING","value":"hi"})"));
  auto service = cluster_->Get("", "services", "myproject", "web-app");
  ASSERT_TRUE(service);
  EXPECT_EQ((*service)["spec"]["ports"][0]["port"], 8080);
  std::string pod;
  // Finds the pod through its deployment label, as its name is not known beforehand. The check
  // after the loop stops the test before an empty name is used in a path.
  for (const auto& p : cluster_->List("", "pods", "myproject", "deploymentconfig=web-app")) {
    pod = p["metadata"]["name"];
  }
  ASSERT_FALSE(pod.empty());
  EXPECT_EQ(sandbox_.ReadFile(
                cluster_->SandboxPath("myproject", pod, "web-app", "/tmp/src/server.js").string()),
            "listen(8080)");
  EXPECT_FALSE(std::filesystem::exists(
      cluster_->SandboxPath("myproject", pod, "web-app", "/tmp/src/secret.txt")));
  EXPECT_FALSE(std::filesystem::exists(
      cluster_->SandboxPath("myproject", pod, "web-app", "/tmp/src/.git/HEAD")));
  // Counted before the further pushes below, so it covers the push of web.
  EXPECT_EQ(Assembles(), 1);

  // Into a project that does not exist yet, with the document of the pushed
  // component.
  sandbox_.WriteFile(Dir() + "/api/main.js", "1");
  // Naming a project that is not there makes create add it first; the namespace and the deployment
  // are both looked up in "fresh".
  auto api = Run({"create", "nodejs", "api", "--context", Dir() + "/api", "--project", "fresh",
                  "--now", "-o", "json"});
  ASSERT_EQ(api.status, 0) << api.out << api.err;
  EXPECT_TRUE(cluster_->Get("", "namespaces", "", "fresh"));
  EXPECT_TRUE(cluster_->Get("apps.halvoreen.io", "deploymentconfigs", "fresh", "api-app"));
  json doc = json::parse(api.out);
  EXPECT_EQ(doc["kind"], "Component");
  EXPECT_EQ(doc["metadata"]["name"], "api");
  // With --now the document describes the component after the push; a create without it reports
  // "Not Pushed".
  EXPECT_EQ(doc["status"]["state"], "Pushed");
  EXPECT_EQ(doc["spec"]["ports"], json::array({"8080/TCP"}));

  // A binary component gets its binary alone.
  sandbox_.WriteFile(Dir() + "/bin/target/app.jar", "jar");
  sandbox_.WriteFile(Dir() + "/bin/other.txt", "not sent");
  auto bin = Run({"create", "nodejs", "jar", "--context", Dir() + "/bin", "--binary",
                  Dir() + "/bin/target/app.jar", "--now"});
  ASSERT_EQ(bin.status, 0) << bin.out << bin.err;
  EXPECT_THAT(bin.out, HasSubstr("Pushing to component jar of type binary"));
  std::string jarPod;
  for (const auto& p : cluster_->List("", "pods", "myproject", "deploymentconfig=jar-app")) {
    jarPod = p["metadata"]["name"];
  }
  ASSERT_FALSE(jarPod.empty());
  auto root = cluster_->SandboxPath("myproject", jarPod, "jar-app", "/tmp/src");
  // The binary lands directly in the source directory, without its local target/ folder, and the
  // neighbouring other.txt stays behind.
  EXPECT_EQ(sandbox_.ReadFile((root / "app.jar").string()), "jar");
  EXPECT_FALSE(std::filesystem::exists(root / "other.txt"));
}

TEST_F(CreateCommandTest, InteractiveModeRefusesInputThatIsNoTerminal) {
  // Standard input holds a plausible answer, yet the command must refuse it rather than read it,
  // and must leave no configuration behind.
  EXPECT_THAT(Run({"create"}, "nodejs\n"),
              FailsWith("interactive mode needs a terminal on standard input"));
  EXPECT_EQ(Config(), "");
}

}  // namespace
}  // namespace zevo::testing
