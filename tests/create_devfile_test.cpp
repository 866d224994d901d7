// `zevo create` on the devfile road in experimental mode: a loopback devfile
// registry and a loopback host for the starter project's archive.
#include "lib/fsutil/files.h"
#include "lib/scratch/archive.h"
#include "pkg/testingutil/httpserver/server.h"
#include "tests/cluster_fixture.h"
#include "tests/devfile_registry.h"

namespace zevo::testing {
namespace {

namespace hs = zevo::testingutil::httpserver;

// A zip archive (in memory) whose entries sit below one top folder.
std::string Zip(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<scratch::ArchiveEntry> entries;
  // Every entry gets the prefix "top/", so "lib/a.js" is stored as "top/lib/a.js". The tests below
  // read the files back without "top", which shows that the command drops the archive's single top
  // folder.
  for (const auto& [name, content] : files) entries.push_back({"top/" + name, content});
  return scratch::WriteArchive(scratch::ArchiveFormat::kZip, entries);
}

// `projects` is pasted between the metadata and the components as it stands, so it must be empty
// or a whole top-level block that starts in column zero and ends with a newline. Otherwise
// "components:" would run on from its last line and the YAML would change meaning.
std::string Devfile(const std::string& projects) {
  return "apiVersion: 1.0.0\nmetadata:\n  generateName: nodejs-\n" + projects +
         "components:\n  - type: dockerimage\n    alias: runtime\n    image: busybox\n"
         "    memoryLimit: 64Mi\n"
         "commands:\n  - name: devBuild\n    actions:\n      - type: exec\n        component: "
         "runtime\n        command: \"true\"\n  - name: devRun\n    actions:\n      - type: "
         "exec\n        component: runtime\n        command: \"true\"\n";
}

class CreateDevfileTest : public ClusterTest {
 protected:
  void SetUp() override {
    // A fatal failure inside StartCluster only returns from that helper. The macro passes it on,
    // so that the rest of the set-up does not run without a cluster.
    ASSERT_NO_FATAL_FAILURE(StartCluster(NoRolloutOptions(), ClusterContents::kSample));
    sandbox_.SetEnv("ZEVO_EXPERIMENTAL", "true");
    sandbox_.SetEnv("ZEVO_DEVFILE_REGISTRIES", registry_.URL());
    zips_.Page("/starter.zip", 200, Zip({{"server.js", "listen()"}, {"lib/a.js", "a"}}),
               "application/zip");
    Serve("");
    // Run and RunOnTerminal use this directory as the working directory, so it has to exist before
    // a test starts the program.
    stdfs::create_directories(Dir());
  }
  // The registry offers nodejs (supported) and maven (not), with the given
  // projects block in the nodejs devfile.
  void Serve(const std::string& projects) {
    // SetUp calls this with no projects, and a test that needs a starter project calls it again
    // before running the command, counting on the newer page for the same path. The maven devfile
    // has a kubernetes component where nodejs has a dockerimage one, and it has no devRun command.
    ServeDevfiles(registry_,
                  {{"nodejs", "Node.js", "", Devfile(projects)},
                   {"maven", "Maven", "",
                    "apiVersion: 1.0.0\nmetadata:\n  generateName: maven-\ncomponents:\n  - type: "
                    "kubernetes\n    alias: runtime\ncommands:\n  - name: devBuild\n"}});
  }
  std::string ZipProject(const std::string& clonePath, const std::string& location) {
    std::string p = "projects:\n  - name: starter\n";
    // An empty clonePath leaves the key out altogether instead of writing an empty value, so a
    // test can cover a project that names no directory.
    if (!clonePath.empty()) p += "    clonePath: " + clonePath + "\n";
    return p + "    source:\n      type: zip\n      location: " + location + "\n";
  }
  std::string Dir() const { return sandbox_.Root() + "/work"; }
  RunResult Run(const std::vector<std::string>& args) { return sandbox_.Run(args, "", Dir()); }
  bool Exists(const std::string& rel) const { return stdfs::exists(Dir() + "/" + rel); }

  hs::Server registry_;
  hs::Server zips_;
};

TEST_F(CreateDevfileTest, SupportedTypeWritesDevfileAndEnvironmentFile) {
  // The name is given in mixed case on purpose: "MyNode" must reach the environment file as
  // "mynode".
  auto r = Run({"create", "nodejs", "MyNode"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out,
              HoldsAll({"Experimental mode is enabled, use at your own risk",
                        "Checking devfile compatibility", "Please use `zevo push` command"}));
  EXPECT_TRUE(Exists("devfile.yaml"));
  // The two roads leave different files. The devfile road writes devfile.yaml and
  // .zevo/env/env.yaml, the classic one .zevo/config.yaml, so the absence of the latter shows
  // which road was taken.
  EXPECT_FALSE(Exists(".zevo/config.yaml"));
  std::string env = sandbox_.ReadFile(Dir() + "/.zevo/env/env.yaml");
  EXPECT_THAT(env, HasSubstr("Name: mynode"));
  EXPECT_THAT(env, HasSubstr("Namespace: myproject"));

  // The directory still holds the devfile of the first run, and that alone must stop a second
  // create.
  EXPECT_THAT(Run({"create", "nodejs"}),
              FailsWith("This directory already contains a devfile.yaml"));
}

TEST_F(CreateDevfileTest, InteractiveQuestionsOfferOnlySupportedTypes) {
  EXPECT_THAT(Run({"create"}), FailsWith("interactive mode needs a terminal on standard input"));
  EXPECT_FALSE(Exists("devfile.yaml"));

  // Each pair is a text awaited on the screen and the keys then typed. A bare "\r" accepts what is
  // offered. After "Bad_NS" is refused, the bare "\r" falls back to the default, which is why the
  // file below says myproject and keeps nothing of the refused text.
  auto run = sandbox_.RunOnTerminal(
      {"create"},
      {{"Which devfile component type do you wish to create", "\r"},
       {"What do you wish to name the new devfile component (nodejs)", "\r"},
       {"What namespace do you want the devfile component to be created in (myproject)",
        "Bad_NS\r"},
       {"Bad_NS is not a valid name", "\r"}},
      Dir());
  ASSERT_FALSE(run.timed_out) << run.screen;
  EXPECT_EQ(run.status, 0) << run.screen;
  EXPECT_TRUE(run.terminal_restored);
  EXPECT_THAT(run.screen, HasSubstr("> nodejs"));
  EXPECT_THAT(run.screen, Not(HasSubstr("maven")));
  EXPECT_TRUE(Exists("devfile.yaml"));
  std::string env = sandbox_.ReadFile(Dir() + "/.zevo/env/env.yaml");
  EXPECT_THAT(env, HasSubstr("Name: nodejs"));
  EXPECT_THAT(env, HasSubstr("Namespace: myproject"));

  // Once the component is there, asking again fails at the environment file.
  run = sandbox_.RunOnTerminal(
      {"create"},
      {{"What do you wish to name the new devfile component", "again\r"},
       {"What namespace do you want the devfile component to be created in", "\r"}},
      Dir());
  ASSERT_FALSE(run.timed_out) << run.screen;
  EXPECT_EQ(run.status, 1) << run.screen;
  // The devfile already in the directory settles the type, so this run goes straight to the name.
  EXPECT_THAT(run.screen, Not(HasSubstr("Which devfile component type")));
  EXPECT_THAT(run.screen,
              HasSubstr("This workspace directory already contains a devfile component"));
  // The refused run answered "again" as the name; the file must still hold the first run's name.
  EXPECT_THAT(sandbox_.ReadFile(Dir() + "/.zevo/env/env.yaml"), HasSubstr("Name: nodejs"));
}

TEST_F(CreateDevfileTest, UnsupportedTypeFallsBackToTheClassicRoad) {
  // The registry has no python devfile, but the sample cluster has a python builder image, so the
  // classic road can still make the component.
  auto r = Run({"create", "python", "py"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Please run 'zevo catalog list components'"));
  EXPECT_TRUE(Exists(".zevo/config.yaml"));
  EXPECT_FALSE(Exists("devfile.yaml"));

  // Although the registry supports nodejs, the classic configuration written above must block the
  // devfile road too.
  EXPECT_THAT(Run({"create", "nodejs"}), FailsWith("This directory already contains a component"));
}

TEST_F(CreateDevfileTest, StarterProjectUnpackedIntoItsClonePath) {
  Serve(ZipProject("app/src", zips_.URL("/starter.zip")));
  auto r = Run({"create", "nodejs", "--downloadSource"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The archive's top/server.js lands at app/src/server.js, and top/lib/a.js at app/src/lib/a.js:
  // the top folder goes, the folders below it stay.
  EXPECT_EQ(sandbox_.ReadFile(Dir() + "/app/src/server.js"), "listen()");
  EXPECT_EQ(sandbox_.ReadFile(Dir() + "/app/src/lib/a.js"), "a");
  EXPECT_TRUE(Exists(".zevo/env/env.yaml"));
}

// With --context below the working directory the project goes beside its
// devfile, and only that directory's content counts.
TEST_F(CreateDevfileTest, StarterProjectGoesIntoTheContextDirectory) {
  Serve(ZipProject("", zips_.URL("/starter.zip")));
  stdfs::create_directories(Dir() + "/sub");
  // This file makes the working directory non-empty while "sub" stays empty, so the run passes
  // only if the check looks at the context directory.
  sandbox_.WriteFile(Dir() + "/notes.txt", "mine");
  auto r = Run({"create", "nodejs", "--context", "sub", "--downloadSource"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sandbox_.ReadFile(Dir() + "/sub/server.js"), "listen()");
  EXPECT_TRUE(Exists("sub/devfile.yaml"));
  EXPECT_TRUE(Exists("sub/.zevo/env/env.yaml"));
  EXPECT_FALSE(Exists("server.js"));
}

TEST_F(CreateDevfileTest, ClonePathOrLocationLeadingOutIsRefused) {
  stdfs::create_directories(sandbox_.Root() + "/elsewhere");
  // "link/sub" looks like a path inside the working directory, but the symlink leads to
  // "elsewhere". Comparing the text of the path would not be enough to refuse it.
  stdfs::create_symlink(sandbox_.Root() + "/elsewhere", Dir() + "/link");
  const std::string outsideAbs = sandbox_.Root() + "/abs";
  struct Case {
    std::string clonePath, location, message;
  };
  // The first three cases pair a good location with a clonePath that leads out; the last pairs a
  // good clonePath with a file address. Each can therefore be refused for one reason only.
  const std::vector<Case> cases = {
      {"../x", zips_.URL("/starter.zip"), "must name a directory inside"},
      {outsideAbs, zips_.URL("/starter.zip"), "must name a directory inside"},
      {"link/sub", zips_.URL("/starter.zip"), "must name a directory inside"},
      {"fresh", "file://" + sandbox_.Root() + "/local.zip", "is not an http or https address"},
  };
  // The local archive really exists and is valid, so the last case cannot fail merely because the
  // file is missing.
  sandbox_.WriteFile(sandbox_.Root() + "/local.zip", Zip({{"f", "x"}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clonePath + " " + c.location);
    // All cases share one directory. Anything left by an earlier one would be refused as an
    // existing component, hiding the message under test.
    stdfs::remove_all(Dir() + "/devfile.yaml");
    stdfs::remove_all(Dir() + "/.zevo");
    Serve(ZipProject(c.clonePath, c.location));
    EXPECT_THAT(Run({"create", "nodejs", "--downloadSource"}), FailsWith(c.message));
    EXPECT_FALSE(Exists(".zevo/env/env.yaml"));
  }
  // From the directory "work", "../x" resolves to "x" beside it, so this is where the first case
  // would have unpacked.
  EXPECT_FALSE(stdfs::exists(sandbox_.Root() + "/x"));
  EXPECT_FALSE(stdfs::exists(outsideAbs));
  EXPECT_TRUE(stdfs::is_empty(sandbox_.Root() + "/elsewhere"));
}

}  // namespace
}  // namespace zevo::testing
