// `zevo config view|set|unset` run as a user runs them.
#include "tests/process_test.h"

namespace zevo::testing {
namespace {

namespace fs = std::filesystem;

// Runs the config commands on a single component directory in a sandbox, with no cluster involved.
// Seed writes a known file, Run executes a command with optional input for its questions, and
// ReadFile shows what became of the file. Several tests compare the whole text, so the order,
// indentation and quoting of the written YAML are part of what is checked. Refused, declined or
// broken-off commands must leave the file as it was, byte for byte.
constexpr const char* kHead = "kind: LocalConfig\napiversion: zevo.halvoreen.io/v1alpha1\n";
constexpr const char* kHint = "Run `zevo push --config` command to apply changes to the cluster";

class ConfigCommandsTest : public ::testing::Test {
 protected:
  // Creates the bare directory without .zevo, so a test that doesn't call Seed runs where no
  // component exists.
  void SetUp() override { fs::create_directories(Component()); }
  fs::path Work() const { return fs::path(sandbox_.Root()) / "work"; }
  fs::path Component() const { return Work() / "comp"; }
  fs::path File() const { return Component() / ".zevo" / "config.yaml"; }
  // `settings` goes straight below "ComponentSettings:", so its lines need a two-space indent and
  // a closing newline.
  void Seed(const std::string& settings) {
    sandbox_.WriteFile(File(), std::string(kHead) + "ComponentSettings:\n" + settings);
  }
  std::string ReadFile(const fs::path& path) const { return sandbox_.ReadFile(path); }
  // `input` is what the command reads as the answer to a question. An empty `cwd` means the
  // component directory, and tests of --context pass Work().
  RunResult Run(const std::vector<std::string>& args, const std::string& input = "",
                fs::path cwd = {}) {
    return sandbox_.Run(args, input, cwd.empty() ? Component().string() : cwd.string());
  }
  Sandbox sandbox_;
};

TEST_F(ConfigCommandsTest, OutsideAComponent) {
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"config", "set", "Type", "java"},
                                             {"config", "unset", "Type"},
                                             {"config", "set", "--env", "A=1"}}) {
    auto r = Run(args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_THAT(r.err, HasSubstr(kNotAComponent)) << args[1];
  }
  EXPECT_THAT(Run({"config", "view"}),
              FailsWith("the directory doesn't contain a component. Use 'zevo create' to "
                        "create a component"));
  // The refused commands must not leave a configuration directory behind; one would make the place
  // look like a component.
  EXPECT_FALSE(fs::exists(Component() / ".zevo"));
}

TEST_F(ConfigCommandsTest, SetNewParameterWithoutQuestion) {
  Seed("  Name: comp\n");
  // Type isn't in the seeded file, so there is nothing to override and no answer is supplied.
  auto r = Run({"config", "set", "Type", "java"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Local config successfully updated"));
  EXPECT_THAT(r.out, HasSubstr(kHint));
  EXPECT_THAT(r.out, Not(HasSubstr("override")));
  // Type stands before Name although it was added later: the file has its own order of settings,
  // independent of the order in which they were set.
  EXPECT_EQ(ReadFile(File()),
            std::string(kHead) + "ComponentSettings:\n  Type: java\n  Name: comp\n");
}

TEST_F(ConfigCommandsTest, OverridingAsksFirst) {
  Seed("  Type: java\n  Application: app\n  Project: proj\n  Name: comp\n");
  const std::string before = ReadFile(File());

  auto no = Run({"config", "set", "Type", "nodejs"}, "n\n");
  // Declining is a normal end with status 0, not an error; only the message and the unchanged file
  // tell it from a success.
  ASSERT_EQ(no.status, 0) << no.err;
  EXPECT_THAT(no.out, HasSubstr("Type is already set. Do you want to override it in the config"));
  EXPECT_THAT(no.out, HasSubstr("Aborted by the user."));
  EXPECT_THAT(no.out, Not(HasSubstr(kHint)));
  EXPECT_EQ(ReadFile(File()), before);

  // The parameter is given in lower case and still matches Name. Renaming has its own question,
  // which quotes the old name, application and project; that's why the seeded file sets all three.
  auto name = Run({"config", "set", "name", "newname"}, "n\n");
  ASSERT_EQ(name.status, 0) << name.err;
  EXPECT_THAT(name.out,
              HasSubstr("Are you sure you want to change the component's name?\nThis action might "
                        "result in the creation of a duplicate component.\nIf your component is "
                        "already pushed, please delete the component \"comp\" after you apply the "
                        "changes (zevo component delete comp --app app --project proj)"));
  EXPECT_EQ(ReadFile(File()), before);

  auto yes = Run({"config", "set", "Type", "nodejs"}, "y\n");
  ASSERT_EQ(yes.status, 0) << yes.err;
  EXPECT_THAT(yes.out, HasSubstr("Local config successfully updated"));
  EXPECT_THAT(ReadFile(File()), HasSubstr("  Type: nodejs\n"));

  // With -f no answer is supplied and no question may appear, even for the name.
  auto forced = Run({"config", "set", "-f", "Name", "newname"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_THAT(forced.out, Not(HasSubstr("Are you sure")));
  EXPECT_THAT(ReadFile(File()), HasSubstr("  Name: newname\n"));
}

TEST_F(ConfigCommandsTest, ArgumentAndValueErrors) {
  Seed("  Name: comp\n");
  const std::string before = ReadFile(File());
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // With --env or -e the positional arguments must be absent, hence "expected 0 args". The unknown
  // parameter "Colour" is reported in lower case. --force drops the question but doesn't make it
  // acceptable to unset Ref, which isn't set.
  const Case cases[] = {
      {{"config", "set", "--env", "A=1", "B"}, "expected 0 args"},
      {{"config", "set", "Type"}, "please provide a parameter name and value"},
      {{"config", "set", "Type", "a", "b"}, "only one value per parameter is allowed"},
      {{"config", "unset"}, "please provide a parameter name"},
      {{"config", "unset", "Type", "Name"}, "only one parameter is allowed"},
      {{"config", "unset", "-e", "A", "Type"}, "expected 0 args"},
      {{"config", "set", "Ignore", "yes"}, "parsing \"yes\" as a boolean: invalid syntax"},
      {{"config", "set", "SourceType", "svn"}, "Unsupported component source type: svn"},
      {{"config", "set", "Colour", "red"},
       "unknown parameter :'colour' is not a parameter in local zevo config"},
      {{"config", "set", "--env", "NOVALUE"}, "invalid environment variable format"},
      {{"config", "unset", "--force", "Ref"},
       "config already unset, cannot unset a configuration which is not set"},
      {{"config", "unset", "--env", "NOPE"},
       "unable to find environment variable NOPE in the component"},
      {{"config", "view", "extra"}, "accepts 0 arg(s), received 1"},
      {{"config", "view", "-o", "json"},
       "Machine readable output is not yet implemented for this command"},
  };
  for (const Case& c : cases) {
    // A "y" is waiting in case a command asks: it would then go ahead, and a write would show in
    // the comparison of the file below.
    auto r = Run(c.args, "y\n");
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_THAT(r.err, HasSubstr(c.message));
    // Compared after each case, so a write is reported with the case that caused it.
    EXPECT_EQ(ReadFile(File()), before) << c.message;
  }
}

TEST_F(ConfigCommandsTest, EnvironmentVariables) {
  Seed("  Name: comp\n");
  // The long and the short flag in one command: both variables have to be stored.
  auto r = Run({"config", "set", "--env", "KAFKA_HOST=kafka", "-e", "KAFKA_PORT=6639"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Environment variables were successfully updated"));
  EXPECT_THAT(r.out, HasSubstr(kHint));
  // Setting a name that exists replaces its value; a second KAFKA_HOST entry, or the loss of
  // KAFKA_PORT, would fail the exact comparison below.
  r = Run({"config", "set", "--env", "KAFKA_HOST=broker"});
  ASSERT_EQ(r.status, 0) << r.err;
  // 6639 is written in quotes because YAML would otherwise read it as a number, while a variable's
  // value is a string; "broker" needs none.
  EXPECT_EQ(ReadFile(File()), std::string(kHead) +
                                  "ComponentSettings:\n"
                                  "  Name: comp\n"
                                  "  Envs:\n"
                                  "  - Name: KAFKA_HOST\n"
                                  "    Value: broker\n"
                                  "  - Name: KAFKA_PORT\n"
                                  "    Value: \"6639\"\n");
  r = Run({"config", "unset", "--env", "KAFKA_HOST"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Environment variables were successfully updated"));
  EXPECT_THAT(ReadFile(File()), Not(HasSubstr("KAFKA_HOST")));
}

TEST_F(ConfigCommandsTest, UnsetAsksThenClears) {
  Seed("  Type: java\n  Name: comp\n");
  auto no = Run({"config", "unset", "Type"}, "n\n");
  ASSERT_EQ(no.status, 0) << no.err;
  EXPECT_THAT(no.out, HasSubstr("Do you want to unset Type in the config"));
  EXPECT_THAT(no.out, HasSubstr("Aborted by the user."));
  EXPECT_THAT(ReadFile(File()), HasSubstr("Type: java"));
  // Parameter names match regardless of case, and "yes" is accepted as well as "y".
  auto yes = Run({"config", "unset", "TYPE"}, "yes\n");
  ASSERT_EQ(yes.status, 0) << yes.err;
  EXPECT_THAT(yes.out, HasSubstr("Local config was successfully updated.\n"));
  EXPECT_THAT(yes.out, HasSubstr(kHint));
  // The whole line is gone, not left with an empty value.
  EXPECT_EQ(ReadFile(File()), std::string(kHead) + "ComponentSettings:\n  Name: comp\n");
}

TEST_F(ConfigCommandsTest, ViewPrintsTheTables) {
  // The first port is quoted in the file and the second carries a protocol; the view prints both
  // without quotes, joined by a comma.
  Seed(
      "  Type: nodejs\n  SourceType: local\n  Ports:\n  - \"8080\"\n  - 9090/udp\n"
      "  Name: comp\n  MinCPU: \"0.5\"\n  Envs:\n  - Name: A\n    Value: b\n");
  const std::string ruler(48, '-');
  // Each first column is as wide as its longest entry plus four spaces: SourceLocation has 14
  // characters, so values start after 18. Parameters that aren't set are listed too, and their
  // rows end in that padding, which the exact comparison includes.
  const std::string expected = "ENVIRONMENT VARIABLES\n" + ruler +
                               "\n"
                               "NAME    VALUE\n"
                               "A       b\n"
                               "\n"
                               "COMPONENT SETTINGS\n" +
                               ruler +
                               "\n"
                               "PARAMETER         CURRENT_VALUE\n"
                               "Type              nodejs\n"
                               "Application       \n"
                               "Project           \n"
                               "SourceType        local\n"
                               "Ref               \n"
                               "SourceLocation    \n"
                               "Ports             8080,9090/udp\n"
                               "Name              comp\n"
                               "MinMemory         \n"
                               "MaxMemory         \n"
                               "DebugPort         \n"
                               "Ignore            \n"
                               "MinCPU            0.5\n"
                               "MaxCPU            \n";
  auto r = Run({"config", "view"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
  // The same from elsewhere through --context.
  r = Run({"config", "view", "--context", Component().string()}, "", Work());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
}

TEST_F(ConfigCommandsTest, ContextFlagPointsSetAtAComponent) {
  Seed("  Name: comp\n");
  // The relative context "comp" is resolved against the working directory, here Work().
  auto r = Run({"config", "set", "--context", "comp", "MaxMemory", "1Gi"}, "", Work());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(ReadFile(File()), HasSubstr("  MaxMemory: 1Gi\n"));
}

TEST_F(ConfigCommandsTest, BrokenFileIsReportedAndLeftAlone) {
  const std::string broken = std::string(kHead) + "ComponentSettings:\n  DebugPort: abc\n";
  sandbox_.WriteFile(File(), broken);
  // Setting or unsetting the very parameter that is broken fails too, even with -f: the file has
  // to be readable before it can be changed.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"config", "set", "DebugPort", "5000"},
                                             {"config", "unset", "-f", "DebugPort"},
                                             {"config", "view"}}) {
    auto r = Run(args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_THAT(r.err,
                HasSubstr(File().string() + ": line 4: cannot unmarshal !!str `abc` into int"))
        << args[1];
    EXPECT_EQ(ReadFile(File()), broken);
  }
}

TEST_F(ConfigCommandsTest, WriterKilledMidWriteLeavesTheOldFile) {
  Seed("  Name: comp\n");
  // The copy must be taken before the limited run. The limit of 32 bytes is below even the 57
  // bytes of kHead, so the new content can't be written in full whatever the settings are.
  const std::string before = ReadFile(File());
  // A limit smaller than the new file: the write cannot complete.
  auto r = sandbox_.Run({"config", "set", "-f", "SourceLocation", std::string(200, 'x')},
                        RunOptions{.cwd = Component().string(), .file_size_limit = 32});
  // Any failure will do, since the command may report the failed write or be ended by it.
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(ReadFile(File()), before);
  // Run without the limit, this shows that the file left behind can still be read as a
  // configuration.
  auto view = Run({"config", "view"});
  EXPECT_EQ(view.status, 0) << view.err;
  EXPECT_THAT(view.out, HasSubstr("Name              comp\n"));
}

}  // namespace
}  // namespace zevo::testing
