// `zevo create` in interactive mode, its questions answered with real keys on
// a pseudo-terminal, against the loopback fake cluster with the builder images
// of the sample fixture (nodejs 10, 12, latest; python 3.8, latest).
#include "tests/cluster_fixture.h"

namespace zevo::testing {
namespace {

// The bytes a terminal sends for these keys: the down arrow is a three-byte escape sequence,
// Ctrl-C and Ctrl-D are single control characters. None of them needs a "\r" after it to be read
// as a key.
constexpr const char* kDown = "\x1b[B";
constexpr const char* kCtrlC = "\x03";
constexpr const char* kCtrlD = "\x04";

class CreateTerminalTest : public ClusterTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartCluster({}, ClusterContents::kSample));
    stdfs::create_directories(Dir());
  }
  std::string Dir() const { return sandbox_.Root() + "/work"; }
  // Runs plain `create` only; a test that needs a flag calls RunOnTerminal itself.
  TerminalResult Create(const std::vector<TerminalAnswer>& answers) {
    return sandbox_.RunOnTerminal({"create"}, answers, Dir());
  }
  // The last test compares this with "" to show that no configuration was written.
  std::string Config() const { return sandbox_.ReadFile(Dir() + "/.zevo/config.yaml"); }
};

TEST_F(CreateTerminalTest, LocalSourceWithRefusedNamesAndAdvancedOptions) {
  // The clash has to exist before the questions start. It sits in application "app", the default,
  // because the name is checked before the application question has been answered.
  auto put = cluster_->Put(classic::Component(kNs, "taken", "app", "python"));
  ASSERT_TRUE(put) << put.error().What();

  // The order of the answers is the order of the questions. A refused answer makes the next entry
  // wait for the refusal's text and type the correction there: "Bad_Name" is refused for its form,
  // "taken" for the component above, and "pyweb" is kept. Ports and environment variables go the
  // same way, each refused once and then accepted.
  auto run = Create({
      // nodejs comes first whatever the catalog order; the arrow moves to python.
      {"Which component type do you wish to create", std::string(kDown) + "\r"},
      // Typed text filters the versions.
      {"Which version of 'python' component type do you wish to create", "lat\r"},
      {"Which input type do you wish to use for the component", "\r"},
      {"Location of path component, relative to '" + Dir() + "'", "\r"},
      {"What do you wish to name the new component", "Bad_Name\r"},
      {"is not a valid name", "taken\r"},
      {"Component with name 'taken' already exists in application 'app'", "pyweb\r"},
      {"Which application do you want the commponent to be associated with (app)", "\r"},
      {"Which project go you want the component to be created in (myproject)", "\r"},
      {"Do you wish to set advanced options", "y\r"},
      {"Enter the ports you wish to set", "8080/sctp\r"},
      {"invalid port protocol sctp", "8080, 9090/udp\r"},
      {"Enter the environment variables you would like to set", "A = 1\r"},
      {"Spaces are not allowed in", "A=1,B=2\r"},
      {"Do you wish to set resource limits", "y\r"},
      {"Enter the maximum memory (for example 100Mi) (512Mi)", "\r"},
      {"Enter the minimum memory (for example 100Mi) (512Mi)", "256Mi\r"},
      {"Enter the maximum CPU (for example 100m or 2) (1)", "\r"},
      {"Enter the minimum CPU (for example 100m or 2) (1)", "\r"},
  });
  // A run that timed out says nothing useful about status or files, so the test stops here and
  // prints the screen, which shows the question it hung on.
  ASSERT_FALSE(run.timed_out) << run.screen;
  EXPECT_EQ(run.status, 0) << run.screen;
  EXPECT_TRUE(run.terminal_restored);
  // The lists are shown sorted.
  EXPECT_THAT(run.screen, HoldsAll({"> nodejs\r\r\n  python", "> 3.8\r\r\n  latest",
                                    "Please use `zevo push` command to create the component"}));

  const std::string config = Config();
  // These are the answers as stored. "8080, 9090/udp" becomes two entries with the space gone, and
  // 8080 is quoted so that YAML reads it as a string, as are the values "1". Only the minimum
  // memory was changed from its default, so the other three limits show the offered values.
  for (const char* text :
       {"Type: python:latest", "Name: pyweb", "SourceType: local", "SourceLocation: .",
        "Application: app", "Project: myproject", "- \"8080\"", "- 9090/udp", "Name: A",
        "Value: \"1\"", "Name: B", "MinMemory: 256Mi", "MaxMemory: 512Mi", "MinCPU: \"1\"",
        "MaxCPU: \"1\""}) {
    EXPECT_THAT(config, HasSubstr(text)) << config;
  }
}

// With --now the project answered is made and the component pushed there.
TEST_F(CreateTerminalTest, GitSourceWithTheDefaultRefIntoANewProjectNow) {
  // The versions are listed as 10, 12, latest, so one press of the down arrow picks 12. The text
  // awaited for the name stops at "(nodejs-" because the rest of the default is generated and
  // differs from run to run. The project "other" is not there beforehand.
  auto run = sandbox_.RunOnTerminal(
      {"create", "--now"},
      {
          {"Which component type do you wish to create", "\r"},
          {"Which version of 'nodejs' component type do you wish to create",
           std::string(kDown) + "\r"},
          {"Which input type do you wish to use for the component", "git\r"},
          {"What is the URL of the git repository you wish the new component to use",
           "https://example.invalid/app.git\r"},
          {"What git ref (branch, tag, commit) do you wish to use (master)", "\r"},
          {"What do you wish to name the new component (nodejs-", "\r"},
          {"Which application do you want the commponent to be associated with", "shop\r"},
          {"Which project go you want the component to be created in", "other\r"},
          {"Do you wish to set advanced options", "\r"},
      },
      Dir());
  ASSERT_FALSE(run.timed_out) << run.screen;
  EXPECT_EQ(run.status, 0) << run.screen;
  EXPECT_TRUE(run.terminal_restored);
  // A bare "\r" at the yes/no question means no, so none of the advanced questions may appear.
  EXPECT_THAT(run.screen, Not(HasSubstr("Enter the ports")));
  EXPECT_THAT(run.screen, HasSubstr("Changes successfully pushed to component"));
  const std::string config = Config();
  // The port is in the configuration although no port question was asked, and the name is matched
  // by its prefix only, since its ending is generated.
  for (const char* text : {"Type: nodejs:12", "Name: nodejs-", "SourceType: git",
                           "SourceLocation: https://example.invalid/app.git", "Ref: master",
                           "Application: shop", "Project: other", "- 8080/TCP"}) {
    EXPECT_THAT(config, HasSubstr(text)) << config;
  }
  // The checks on the cluster show that --now did the work there: the project was made, and the
  // build and deployment configurations are in it and not in the default project.
  EXPECT_TRUE(cluster_->Get("", "namespaces", "", "other"));
  auto bcs = cluster_->List("build.halvoreen.io", "buildconfigs", "other");
  // This must be fatal, as the next lines index the first element.
  ASSERT_EQ(bcs.size(), 1u);
  EXPECT_EQ(bcs[0]["spec"]["source"]["git"]["uri"], "https://example.invalid/app.git");
  EXPECT_EQ(bcs[0]["spec"]["source"]["git"]["ref"], "master");
  EXPECT_EQ(cluster_->List("apps.halvoreen.io", "deploymentconfigs", "other").size(), 1u);
}

TEST_F(CreateTerminalTest, BinarySourceRelativeToTheAnsweredContext) {
  // Only this path exists, so the first location typed below, svc/missing.jar, is refused and the
  // second accepted.
  sandbox_.WriteFile(Dir() + "/svc/target/app.jar", "jar");
  auto run = Create({
      {"Which component type do you wish to create", "\r"},
      {"Which version of 'nodejs' component type do you wish to create", "\r"},
      {"Which input type do you wish to use for the component", "bin\r"},
      {"Location of context component, relative to '" + Dir() + "' (.)", "svc\r"},
      {"Location of binary component, relative to '.'", "svc/missing.jar\r"},
      {"path 'svc/missing.jar' does not exist on the file system", "svc/target/app.jar\r"},
      {"What do you wish to name the new component", "jarred\r"},
      {"Which application do you want the commponent to be associated with", "\r"},
      {"Which project go you want the component to be created in", "\r"},
      {"Do you wish to set advanced options", "n\r"},
  });
  ASSERT_FALSE(run.timed_out) << run.screen;
  EXPECT_EQ(run.status, 0) << run.screen;
  // The configuration goes into the context answered, which the location is
  // relative to, so that a push there finds the binary.
  EXPECT_FALSE(std::filesystem::exists(Dir() + "/.zevo/config.yaml"));
  // The location was typed relative to the working directory, as svc/target/app.jar, but is stored
  // relative to the context "svc", as target/app.jar.
  const std::string config = sandbox_.ReadFile(Dir() + "/svc/.zevo/config.yaml");
  EXPECT_THAT(config,
              HoldsAll({"SourceType: binary", "SourceLocation: target/app.jar", "Name: jarred"}));
}

// Ctrl-C and the end of input (Ctrl-D) at a selection, an input line and a
// yes/no question end the command with status 1, the terminal given back as
// it was and nothing written.
TEST_F(CreateTerminalTest, InterruptOrEndOfInputEndsTheCommand) {
  // Answers that lead up to the name question but not through it; toYesNo below extends a copy up
  // to the advanced options question. The key under test is then the first answer to the question
  // it is sent to.
  const std::vector<TerminalAnswer> toName = {
      {"Which component type do you wish to create", "\r"},
      {"Which version of 'nodejs' component type do you wish to create", "\r"},
      {"Which input type do you wish to use for the component", "\r"},
      {"Location of path component", "\r"},
  };
  std::vector<TerminalAnswer> toYesNo = toName;
  toYesNo.insert(toYesNo.end(),
                 {{"What do you wish to name the new component", "web\r"},
                  {"Which application do you want the commponent to be associated with", "\r"},
                  {"Which project go you want the component to be created in", "\r"}});
  struct Case {
    std::string name;
    std::vector<TerminalAnswer> before;
    std::string question;
    std::string key;
  };
  // Three kinds of question times two keys. A selection, an input line and a yes/no question are
  // each tried, as every kind has to handle the keys.
  const std::vector<Case> cases = {
      {"Ctrl-C at the first selection", {}, "Which component type do you wish to create", kCtrlC},
      {"Ctrl-C at the name", toName, "What do you wish to name the new component", kCtrlC},
      {"Ctrl-C at yes/no", toYesNo, "Do you wish to set advanced options", kCtrlC},
      {"Ctrl-D at the first selection", {}, "Which component type do you wish to create", kCtrlD},
      {"Ctrl-D at the name", toName, "What do you wish to name the new component", kCtrlD},
      {"Ctrl-D at yes/no", toYesNo, "Do you wish to set advanced options", kCtrlD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TerminalAnswer> answers = c.before;
    answers.push_back({c.question, c.key});
    auto run = Create(answers);
    ASSERT_FALSE(run.timed_out) << run.screen;
    EXPECT_EQ(run.status, 1) << run.screen;
    EXPECT_TRUE(run.terminal_restored);
    // The key must end the question, not count as a wrong answer that is reported and asked again.
    EXPECT_THAT(run.screen, Not(HasSubstr("Validation")));
    // Only the end of input has a message of its own to check; for Ctrl-C the status, the terminal
    // and the missing file are the evidence.
    if (c.key == kCtrlD) {
      EXPECT_THAT(run.screen, HasSubstr("standard input ended before the question was answered"));
    }
    // The cases share one directory, so a file written by one would also spoil those after it.
    EXPECT_EQ(Config(), "");
  }
}

}  // namespace
}  // namespace zevo::testing
