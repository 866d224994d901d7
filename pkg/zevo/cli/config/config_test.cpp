#include "pkg/zevo/cli/config/config.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "lib/scratch/scoped_env.h"
#include "lib/scratch/scratch_dir.h"

namespace zevo::cli::config {
namespace {

namespace fs = std::filesystem;

// The argument rule of a command after its flags are parsed from `argv`.
Status CheckArgs(Command& cmd, const Args& argv) {
  if (auto s = cmd.ParseFlags(argv); !s) return s;
  return cmd.args(cmd, cmd.Flags().Args());
}

TEST(ConfigCommandsTest, ArgumentRules) {
  struct Case {
    bool set;  // set, else unset
    Args argv;
    std::string error;  // "" for accepted
  };
  const Case cases[] = {
      {true, {"Type", "java"}, ""},
      {true, {"--env", "A=1", "--env", "B=2"}, ""},
      {true, {"--env", "A=1", "B"}, "expected 0 args"},
      {true, {"Type"}, "please provide a parameter name and value"},
      {true, {}, "please provide a parameter name and value"},
      {true, {"Type", "a", "b"}, "only one value per parameter is allowed"},
      {false, {"Type"}, ""},
      {false, {"-e", "A"}, ""},
      {false, {"-e", "A", "Type"}, "expected 0 args"},
      {false, {}, "please provide a parameter name"},
      {false, {"Type", "Name"}, "only one parameter is allowed"},
  };
  for (const Case& c : cases) {
    auto cmd =
        c.set ? NewCmdSet("set", "zevo config set") : NewCmdUnset("unset", "zevo config unset");
    auto r = CheckArgs(*cmd, c.argv);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().What();
    } else {
      ASSERT_FALSE(r) << c.error;
      EXPECT_EQ(r.error().What(), c.error);
    }
  }
}

TEST(ConfigCommandsTest, GroupShape) {
  auto group = NewCmdConfiguration("config", "zevo config");
  EXPECT_EQ(group->short_help, "Change or view configuration");
  EXPECT_EQ(group->aliases, std::vector<std::string>{"configuration"});
  ASSERT_NE(group->Annotation("command"), nullptr);
  EXPECT_EQ(*group->Annotation("command"), "main");
  std::vector<std::string> names;
  for (Command* c : group->Commands()) names.push_back(c->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"set", "unset", "view"}));
  EXPECT_TRUE(group->long_help.starts_with(
      "Modifies zevo specific configuration settings within the config file.\n\nAvailable Local "
      "Parameters:\nApplication - "));
  EXPECT_TRUE(
      group->example.starts_with("  # For viewing the current local configuration\n"
                                 "  zevo config view\n"
                                 "  # Set a configuration value in the local config\n"
                                 "  zevo config set Type java\n"))
      << group->example;
  auto set = NewCmdSet("set", "zevo config set");
  EXPECT_NE(set->example.find("  zevo config set CPU 1\n"
                              "  # Set a env variable in the local config\n"
                              "  zevo config set --env KAFKA_HOST=kafka --env KAFKA_PORT=6639"),
            std::string::npos)
      << set->example;
  for (const char* flag : {"force", "env", "context", "now"})
    EXPECT_NE(set->Flags().Lookup(flag), nullptr);
  EXPECT_EQ(set->Flags().Lookup("env")->shorthand, "e");
}

class ConfigViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testingutil::FreshTestDir("config-view-test");
    env_.Unset("LOCALZEVOCONFIG");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  testingutil::ScopedEnv env_;
};

TEST_F(ConfigViewTest, SettingsTableWithoutEnvironment) {
  auto lci = ::zevo::config::LocalConfigInfo::NewLocalConfigInfo(dir_.string());
  ASSERT_TRUE(lci);
  ASSERT_TRUE(lci->SetConfiguration("Type", std::string("nodejs")));
  ASSERT_TRUE(lci->SetConfiguration("Ports", std::string("8080/TCP,9090")));
  ASSERT_TRUE(lci->SetConfiguration("DebugPort", std::string("5000")));
  ASSERT_TRUE(lci->SetConfiguration("Ignore", std::string("false")));
  const std::string ruler(48, '-');
  EXPECT_EQ(FormatView(*lci), "COMPONENT SETTINGS\n" + ruler +
                                  "\n"
                                  "PARAMETER         CURRENT_VALUE\n"
                                  "Type              nodejs\n"
                                  "Application       \n"
                                  "Project           \n"
                                  "SourceType        \n"
                                  "Ref               \n"
                                  "SourceLocation    \n"
                                  "Ports             8080/TCP,9090\n"
                                  "Name              \n"
                                  "MinMemory         \n"
                                  "MaxMemory         \n"
                                  "DebugPort         5000\n"
                                  "Ignore            false\n"
                                  "MinCPU            \n"
                                  "MaxCPU            \n");
}

TEST_F(ConfigViewTest, EnvironmentBlockComesFirst) {
  auto lci = ::zevo::config::LocalConfigInfo::NewLocalConfigInfo(dir_.string());
  ASSERT_TRUE(lci);
  ASSERT_TRUE(lci->SetEnvVars({{"KAFKA_HOST", "kafka"}, {"A", ""}}));
  const std::string text = FormatView(*lci);
  const std::string ruler(48, '-');
  EXPECT_TRUE(text.starts_with("ENVIRONMENT VARIABLES\n" + ruler +
                               "\n"
                               "NAME          VALUE\n"
                               "KAFKA_HOST    kafka\n"
                               "A             \n"
                               "\n"
                               "COMPONENT SETTINGS\n"))
      << text;
}

// The table writer's escape byte in a value is shown spelled out and does
// not swallow the cell ends of the rows after it.
TEST_F(ConfigViewTest, AnEscapeByteInAValueKeepsTheRowsAligned) {
  auto lci = ::zevo::config::LocalConfigInfo::NewLocalConfigInfo(dir_.string());
  ASSERT_TRUE(lci);
  ASSERT_TRUE(lci->SetEnvVars({{"A", "x\xffy"}, {"LONGER_NAME", "v"}}));
  const std::string text = FormatView(*lci);
  const std::string ruler(48, '-');
  EXPECT_TRUE(text.starts_with("ENVIRONMENT VARIABLES\n" + ruler +
                               "\n"
                               "NAME           VALUE\n"
                               "A              x\\xffy\n"
                               "LONGER_NAME    v\n"
                               "\n"
                               "COMPONENT SETTINGS\n"))
      << text;
}

}  // namespace
}  // namespace zevo::cli::config
