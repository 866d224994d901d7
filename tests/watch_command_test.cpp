// `zevo watch` refusing what it cannot watch, against the fake cluster.
#include "tests/cluster_fixture.h"
#include "tests/runtime_devfile.h"

namespace zevo::testing {
namespace {

class WatchCommandTest : public ClusterTest {
 protected:
  void SetUp() override {
    // A fatal assertion inside StartCluster returns from that helper alone; this wrapper makes
    // SetUp stop too.
    ASSERT_NO_FATAL_FAILURE(StartCluster());
    sandbox_.SetEnv("ZEVO_PUSH_TARGET", "kube");
  }
  // Both files are overwritten in the same directory on each call, so a later case replaces the
  // source type of the one before. The returned path serves as the working directory of the run.
  std::string Configure(const std::string& source_type) {
    std::string dir = sandbox_.Root() + "/web";
    sandbox_.WriteFile(dir + "/main.js", "console.log(1)\n");
    sandbox_.WriteFile(dir + "/.zevo/config.yaml",
                       classic::LocalConfig({.name = "web", .source_type = source_type}));
    return dir;
  }
};

TEST_F(WatchCommandTest, RefusesBeforeWatching) {
  // No case pushes the component, so the first two also show the order of the checks: a bad delay
  // or a git source is reported ahead of the missing component. A delay of 0 is accepted and gets
  // as far as the existence check.
  struct Case {
    std::string source_type;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"local",
       {"watch", "--delay", "-1"},
       "Delay cannot be lesser than 0 and delay=0 means changes will be pushed as soon as they "
       "are detected which can cause performance issues"},
      {"git",
       {"watch"},
       "Watch is supported by binary and local components only and source type of component web "
       "is git"},
      {"local",
       {"watch", "--delay", "0"},
       "component does not exist. Please use `zevo push` to create your component"},
      {"local",
       {"component", "watch", "frontend"},
       "component does not exist. Please use `zevo push` to create your component"},
  };
  for (const Case& c : cases) {
    std::string dir = Configure(c.source_type);
    RunResult r = sandbox_.Run(c.args, "", dir);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_THAT(r.err, HasSubstr(c.err));
  }
}

TEST_F(WatchCommandTest, TheDevfileFlagOnlyInExperimentalMode) {
  std::string dir = Configure("local");
  EXPECT_THAT(sandbox_.Run({"watch", "--devfile", "x.yaml"}, "", dir),
              FailsWith("unknown flag: --devfile"));
  // The variable stays set in the sandbox, so the run that expects the flag to be unknown has to
  // come before this line.
  sandbox_.SetEnv("ZEVO_EXPERIMENTAL", "true");
  RunResult help = sandbox_.Run({"watch", "--help"}, "", dir);
  EXPECT_THAT(help.out, HasSubstr("--devfile string"));
  EXPECT_THAT(help.out, HasSubstr("zevo watch frontend"));
}

// With --context the devfile is the one of that directory, as for push and
// delete: the devfile road is taken though the working directory has no
// devfile, and a devfile of the working directory is not read.
TEST_F(WatchCommandTest, TheContextDirectoryHoldsTheDevfile) {
  sandbox_.SetEnv("ZEVO_EXPERIMENTAL", "true");
  const std::string dir = sandbox_.Root() + "/dev";
  sandbox_.WriteFile(dir + "/devfile.yaml", RuntimeDevfile({.name = "nodejs",
                                                            .image = "registry.invalid/node:12",
                                                            .build = "npm install",
                                                            .run = "npm start"}));
  // Supplies the component name and namespace for the devfile; nothing named dev1 has been pushed,
  // hence the expected error.
  sandbox_.WriteFile(dir + "/.zevo/env/env.yaml",
                     "ComponentSettings:\n  Name: dev1\n  Namespace: myproject\n");
  for (const bool unreadable_here : {false, true}) {
    // The list is left unclosed, so reading this file would bring a YAML error in place of the
    // expected message. It stays on disk once written, which is why the pass without it runs
    // first.
    if (unreadable_here) sandbox_.WriteFile(sandbox_.Root() + "/devfile.yaml", "components: [\n");
    RunResult r = sandbox_.Run({"watch", "--context", dir}, "", sandbox_.Root());
    EXPECT_EQ(r.status, 1) << unreadable_here;
    EXPECT_THAT(r.err, HasSubstr("component does not exist. Please use `zevo push` to create "
                                 "your component"))
        << unreadable_here;
  }
}

}  // namespace
}  // namespace zevo::testing
