// `zevo describe`, `list`, `component get` and `log` run as a user runs them,
// against the loopback fake cluster.
#include "tests/cluster_fixture.h"

namespace zevo::testing {
namespace {

// Runs the reading commands in a sandbox and checks exit status, stdout, stderr and printed JSON.
// Each test combines two independent states: the local one, a config file that Configure writes,
// and the cluster one, objects inserted with Put after SetUp has started the cluster. A component
// with both is reported as Pushed, one with only the config file as Not Pushed. Configure returns
// the directory that Run then takes as its working directory, which is how a command learns its
// component, application and project.
class ComponentReadCommandsTest : public ClusterTest {
 protected:
  void SetUp() override { StartCluster(NoRolloutOptions()); }

  // A component directory `dir` (below the sandbox) configured for the
  // component; returns its absolute path.
  std::string Configure(const std::string& dir, const std::string& name, const std::string& app,
                        const std::string& extra = "") {
    // The project is kNs, the namespace the tests also put their cluster objects in; with another
    // one the local component and its cluster counterpart would not meet.
    sandbox_.WriteFile(
        dir + "/.zevo/config.yaml",
        classic::LocalConfig({.name = name, .app = app, .project = kNs, .extra = extra}));
    return (stdfs::path(sandbox_.Root()) / dir).string();
  }
  // Leaving `dir` empty runs the command outside the directories made by Configure, so application
  // and project then have to come from flags.
  RunResult Run(const std::vector<std::string>& args, const std::string& dir = "") {
    return sandbox_.Run(args, RunOptions{.cwd = dir});
  }
};

TEST_F(ComponentReadCommandsTest, DescribePushedAndNotPushed) {
  const std::string dir =
      Configure("front", "frontend", "app", "  Ports:\n  - 8080/TCP\n  - 9090/UDP\n");
  Put(classic::Component(kNs, "frontend", "app", "nodejs"));

  auto r = Run({"describe"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Component Name: frontend"));
  EXPECT_THAT(r.out, HasSubstr("Type: nodejs"));

  // Both forms of the command, and the JSON takes its ports from the
  // configuration of this directory.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"describe", "-o", "json"},
        std::vector<std::string>{"component", "describe", "frontend", "-o", "json"}}) {
    json doc = PrintedJson(Run(args, dir));
    EXPECT_EQ(doc["kind"], "Component");
    EXPECT_EQ(doc["apiVersion"], "zevo.halvoreen.io/v1alpha1");
    EXPECT_EQ(doc["metadata"]["name"], "frontend");
    EXPECT_EQ(doc["metadata"]["namespace"], kNs);
    EXPECT_EQ(doc["spec"]["type"], "nodejs");
    EXPECT_EQ(doc["spec"]["ports"], json({"8080/TCP", "9090/UDP"}));
    EXPECT_EQ(doc["status"]["state"], "Pushed");
  }

  // Created but never pushed: the configuration's component.
  const std::string fresh = Configure("back", "backend", "app");
  json doc = PrintedJson(Run({"describe", "-o", "json"}, fresh));
  EXPECT_EQ(doc["metadata"]["name"], "backend");
  EXPECT_EQ(doc["status"]["state"], "Not Pushed");
  // Configure got no `extra` here, so the key must be absent altogether, not an empty array.
  EXPECT_FALSE(doc["spec"].contains("ports"));

  // Naming it requires it to exist on the cluster.
  EXPECT_THAT(Run({"describe", "backend"}, fresh),
              FailsWith("Component backend does not exist in application app"));
}

TEST_F(ComponentReadCommandsTest, ListTextJsonAndEmpty) {
  const std::string dir = Configure("front", "frontend", "app");
  Put(classic::Component(kNs, "frontend", "app", "nodejs"));
  Put(classic::Component(kNs, "backend", "app", "python"));
  // Belongs to a second application: the plain list, which takes "app" from the configuration of
  // `dir`, must leave it out (2 items), while --all-apps must count it (3 items).
  Put(classic::Component(kNs, "other", "shop", "java"));

  auto r = Run({"list"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  // Splits stdout into lines: "a\nb\n" gives "a" and "b" with no empty line at the end. A last
  // line without a newline is taken whole, and removing rest.size() then ends the loop.
  for (std::string_view rest = r.out; !rest.empty();) {
    auto nl = rest.find('\n');
    lines.emplace_back(rest.substr(0, nl));
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  }
  // The header and the two components of "app". The size is asserted because the lines are indexed
  // below.
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_THAT(lines[0], ::testing::MatchesRegex("APP +NAME +PROJECT +TYPE +SOURCETYPE +STATE *"));
  EXPECT_THAT(r.out, HasSubstr("frontend"));
  EXPECT_THAT(r.out, HasSubstr("backend"));
  EXPECT_THAT(r.out, Not(HasSubstr("other")));
  // The columns line up: every row's NAME starts where the header's does.
  const auto name_col = lines[0].find("NAME");
  // The search starts at the first space, the end of the APP value, and the next character that is
  // not a space begins the NAME value. This needs an application name without spaces.
  EXPECT_EQ(lines[1].find_first_not_of(' ', lines[1].find(' ')), name_col) << r.out;

  json doc = PrintedJson(Run({"list", "-o", "json"}, dir));
  EXPECT_EQ(doc["kind"], "List");
  // The key must hold an empty object; a missing key would read as null and compare unequal.
  EXPECT_EQ(doc["metadata"], json::object());
  // Checked before the loop, which would pass on an empty list without comparing anything.
  ASSERT_EQ(doc["items"].size(), 2u);
  for (const auto& item : doc["items"]) EXPECT_EQ(item["status"]["state"], "Pushed");

  // Runs with no directory and no --app, so --all-apps has to do without an application name.
  r = Run({"list", "--all-apps", "-o", "json"});
  doc = PrintedJson(r);
  EXPECT_EQ(doc["items"].size(), 3u) << r.out;

  // An application without components: an error line, yet success.
  r = Run({"list", "--app", "empty", "--project", kNs});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("There are no components deployed."));
  // The notice belongs on stderr alone; stdout stays empty, and the JSON form below still prints a
  // list whose items are an empty array, not null.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(PrintedJson(Run({"list", "--app", "empty", "--project", kNs, "-o", "json"}))["items"],
            json::array());

  // Outside a component directory nothing names the application.
  EXPECT_THAT(Run({"list"}), FailsWith("Please specify the application name and project name"));
}

TEST_F(ComponentReadCommandsTest, ListOverPaths) {
  const std::string front = Configure("tree/a/front", "frontend", "app");
  const std::string back = Configure("tree/b/deep/back", "backend", "app");
  // A valid component outside tree/, so its name in the output would mean the search had left the
  // given paths.
  Configure("elsewhere/lone", "lone", "app");
  Put(classic::Component(kNs, "frontend", "app", "nodejs"));
  // Makes a directory that holds a file but no configuration.
  sandbox_.WriteFile("empty/readme", "x");

  const std::string root = sandbox_.Root();
  // Two roots joined by a colon. `back` lies two levels below tree/b, so the search has to descend
  // and not just look at the children.
  auto r = Run({"list", "--path", root + "/tree/a:" + root + "/tree/b"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, ::testing::StartsWith("APP "));
  EXPECT_THAT(r.out, HoldsAll({"CONTEXT", front, back}));
  EXPECT_THAT(r.out, Not(HasSubstr("lone")));

  r = Run({"list", "--path", root + "/tree", "-o", "json"});
  json doc = PrintedJson(r);
  ASSERT_EQ(doc["items"].size(), 2u) << r.out;
  // Keyed by name, so the checks below don't depend on the order of the items.
  std::map<std::string, json> by_name;
  for (const auto& item : doc["items"]) by_name[item["metadata"]["name"]] = item;
  EXPECT_EQ(by_name["frontend"]["status"]["context"], front);
  EXPECT_EQ(by_name["frontend"]["status"]["state"], "Pushed");
  EXPECT_EQ(by_name["backend"]["status"]["state"], "Not Pushed");

  // Nothing below the path: the header alone; --path wins over --all-apps.
  r = Run({"list", "--path", root + "/empty", "--all-apps"});
  ASSERT_EQ(r.status, 0) << r.err;
  // MatchesRegex has to match the whole output, so a single row after the header would fail it.
  EXPECT_THAT(r.out,
              ::testing::MatchesRegex("APP +NAME +PROJECT +TYPE +SOURCETYPE +STATE +CONTEXT *\n"));
  doc = PrintedJson(Run({"list", "--path", root + "/empty", "-o", "json"}));
  EXPECT_EQ(doc["kind"], "List");
  EXPECT_EQ(doc["items"], json::array());
}

TEST_F(ComponentReadCommandsTest, Get) {
  // Nothing is put on the cluster in this test: the name comes from the local configuration alone.
  const std::string dir = Configure("front", "frontend", "app");
  auto r = Run({"component", "get"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("The current component is: frontend"));

  r = Run({"component", "get", "-q"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  // Compared exactly: with -q the name is printed without even a newline.
  EXPECT_EQ(r.out, "frontend");

  // A directory whose configuration names no component.
  sandbox_.WriteFile("nameless/.zevo/config.yaml",
                     "kind: LocalConfig\napiversion: zevo.halvoreen.io/v1alpha1\n"
                     "ComponentSettings:\n  Type: nodejs\n  Application: app\n");
  const std::string nameless = sandbox_.Root() + "/nameless";
  r = Run({"component", "get", "-q"}, nameless);
  EXPECT_EQ(r.status, 0) << r.err;
  // With no component, -q prints nothing and still succeeds; only the plain form explains itself,
  // on stderr.
  EXPECT_EQ(r.out, "");
  r = Run({"component", "get"}, nameless);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("No component is set as current"));

  EXPECT_THAT(Run({"component", "get", "-o", "json"}, dir),
              FailsWith("Machine readable output is not yet implemented for this command"));
}

TEST_F(ComponentReadCommandsTest, LogAndFollowEndedBySignal) {
  const std::string dir = Configure("front", "frontend", "app");
  Put(classic::Component(kNs, "frontend", "app", "nodejs"));
  // The log belongs to the deployment configuration, named component-application: "frontend" in
  // "app" gives "frontend-app".
  cluster_->SetLog("deploymentconfigs", kNs, "frontend-app", "", "started\nlistening\n");

  auto r = Run({"log"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("started\nlistening\n"));

  r = Run({"log", "a", "b"}, dir);
  EXPECT_EQ(r.status, 1);

  // A log that never ends: following it lasts until Ctrl-C, which ends the
  // command normally.
  cluster_->SetLog("deploymentconfigs", kNs, "frontend-app", "", "first line\n",
                   /*finished=*/false);
  r = sandbox_.Run({"log", "-f"}, RunOptions{.cwd = dir,
                                             .timeout = std::chrono::seconds(30),
                                             .signal_when_output = "first line"});
  // The signal is tied to the appearance of "first line". Ending before the 30 seconds are up
  // shows that the signal, not the timeout, stopped the command, and status 0 that it handled the
  // signal itself.
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("first line"));
}

}  // namespace
}  // namespace zevo::testing
