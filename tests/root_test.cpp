// The root of zevo as a user meets it: getting-started help, unknown words,
// plugins, the early flag parse, the log level from the environment, shell
// completion and the completion installer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/harness.h"

namespace zevo::testing {
namespace {

constexpr const char* kLongHead = "zevo (Halvoreen Developer CLI) is a CLI tool for running";
constexpr const char* kInvalid = "Invalid command - see available commands/subcommands above";
constexpr const char* kNoticeLine =
    "Could not get the latest release information in time. Never mind, exiting gracefully :)";

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(RootProcessTest, ZevoAlonePrintsGettingStarted) {
  Sandbox box;
  auto r = box.Run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with(kLongHead)) << r.out;
  EXPECT_NE(r.out.find("\n\nGet started by creating a new application:\n\n git clone "),
            std::string::npos);
  EXPECT_TRUE(r.out.ends_with("To see a full list of commands, run 'zevo --help'\n")) << r.out;
  EXPECT_EQ(r.err, "");
}

// A run that makes no request and reads no archive loads the C library and
// nothing else: libcurl and libarchive (and all they bring) are opened with
// the first request or archive, and OpenSSL, the C++ runtime and the small
// libraries are linked into the program.
TEST(RootProcessTest, StartUpLoadsOnlyTheCLibrary) {
  Sandbox box;
  box.SetEnv("LD_TRACE_LOADED_OBJECTS", "1");  // the dynamic loader lists its libraries and stops
  auto r = box.Run({});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_NE(r.out.find("libc.so.6"), std::string::npos) << r.out;
  for (const char* library : {"libcurl", "libarchive", "libssl", "libcrypto", "libstdc++",
                              "libgcc_s", "libfmt", "libre2", "libyaml"}) {
    EXPECT_EQ(r.out.find(library), std::string::npos) << library << " in\n" << r.out;
  }
}

TEST(RootProcessTest, UnknownWordFailsWithRootHelpAndBothErrorLines) {
  Sandbox box;
  auto r = box.Run({"frobnicate"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with(kLongHead)) << r.out;
  EXPECT_NE(r.out.find("\n\nUsage:\n  zevo"), std::string::npos);
  EXPECT_TRUE(r.err.starts_with(std::string("Error: ") + kInvalid + "\nUsage:\n")) << r.err;
  EXPECT_TRUE(r.err.ends_with(std::string("\n ✗  ") + kInvalid + "\n")) << r.err;
}

TEST(RootProcessTest, PluginsReceiveTheRemainingArguments) {
  struct Case {
    std::vector<std::string> programs;
    std::vector<std::string> args;
    std::string runs;  // the program expected to run, "" for none
    std::vector<std::string> rest;
  };
  const Case cases[] = {
      {{"zevo-my_tool"}, {"my-tool", "run", "--fast", "x"}, "zevo-my_tool", {"run", "--fast", "x"}},
      {{"zevo-my_tool", "zevo-my_tool-run"},
       {"my-tool", "run", "--fast", "x"},
       "zevo-my_tool-run",
       {"--fast", "x"}},
      {{"zevo-help"}, {"help", "me"}, "zevo-help", {"me"}},
      {{"zevo-my_tool"}, {"--fast", "my-tool"}, "", {}},
  };
  for (const auto& c : cases) {
    Sandbox box;
    box.SetEnv("PLUGIN_MARK", "from-zevo");
    for (const auto& p : c.programs) {
      box.AddProgram(p,
                     "echo \"plugin $(basename \"$0\") $PLUGIN_MARK\"\nfor a in \"$@\"; do echo "
                     "\"$a\"; done\nexit 7\n");
    }
    auto r = box.Run(c.args);
    if (c.runs.empty()) {
      EXPECT_EQ(r.out.find("plugin "), std::string::npos) << r.out;
      EXPECT_EQ(r.status, 1);
      continue;
    }
    std::string want = "plugin " + c.runs + " from-zevo\n";
    for (const auto& a : c.rest) want += a + "\n";
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.status, 7);  // the plugin's own status is the process's
  }
}

TEST(RootProcessTest, EarlyParse) {
  Sandbox box;
  // The preferences are not read before the help answer.
  box.SetEnv("GLOBALZEVOCONFIG", box.Root());
  for (const char* help : {"-h", "--help", "-help"}) {
    auto r = box.Run({help});
    EXPECT_EQ(r.status, 0) << help;
    EXPECT_TRUE(r.out.starts_with(kLongHead)) << help;
    EXPECT_NE(r.out.find("\n\nUsage:\n  zevo"), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
  // An unknown flag before the command words: the line and the root help, then on.
  Sandbox plain;
  auto r = plain.Run({"--fast", "my-tool"});
  EXPECT_TRUE(r.err.starts_with("flag provided but not defined: -fast\n")) << r.err;
  EXPECT_NE(r.err.find("Error: unknown flag: --fast\n"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.starts_with(kLongHead));
  EXPECT_EQ(r.status, 1);
}

TEST(RootProcessTest, UnreadablePreferencesEndTheProcess) {
  Sandbox box;
  box.SetEnv("GLOBALZEVOCONFIG", box.Root());
  auto r = box.Run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with(" ✗  ")) << r.err;
}

TEST(RootProcessTest, LogLevelFromTheEnvironment) {
  struct Case {
    std::vector<std::string> args;
    std::string level;  // "" leaves ZEVO_LOG_LEVEL unset
    bool notifications_off;
    bool line;
  };
  const Case cases[] = {
      {{}, "4", false, true},         {{}, "", false, false}, {{"-v", "2"}, "4", false, false},
      {{"-v", "4"}, "", false, true}, {{}, "4", true, false}, {{}, "nonsense", false, false},
  };
  for (const auto& c : cases) {
    Sandbox box;
    if (!c.level.empty()) box.SetEnv("ZEVO_LOG_LEVEL", c.level);
    if (c.notifications_off) {
      box.WriteFile(box.Home() + "/.zevo/preference.yaml",
                    "kind: Preference\napiversion: zevo.halvoreen.io/v1alpha1\nZevoSettings:\n  "
                    "UpdateNotification: false\n");
    }
    auto r = box.Run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find(kNoticeLine) != std::string::npos, c.line)
        << ::testing::PrintToString(c.args) << " " << c.level << ": " << r.err;
  }
}

TEST(RootProcessTest, CompletionAnswersBeforeAnythingElse) {
  Sandbox box;
  box.SetEnv("GLOBALZEVOCONFIG", box.Root());  // unreadable: never read
  box.SetEnv("COMP_LINE", "zevo --vm");
  auto r = box.Run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "--vmodule\n");
  EXPECT_EQ(r.err, "");
}

TEST(RootProcessTest, CompletionInstaller) {
  Sandbox box;
  auto both = box.Run({"--complete", "--uncomplete"});
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(both.err, "Install and uninstall are mutually exclusive\n");

  auto declined = box.Run({"--complete"}, "no\n");
  EXPECT_EQ(declined.status, 1);
  EXPECT_EQ(declined.out, "Install completion for zevo? Cancelling...\n");
  EXPECT_FALSE(std::filesystem::exists(box.Home() + "/.bashrc"));

  auto yes = box.Run({"--complete"}, "YES\n");
  EXPECT_EQ(yes.status, 0);
  EXPECT_EQ(yes.out, "Install completion for zevo? Installing...\nDone!\n");
  std::string rc = Slurp(box.Home() + "/.bashrc");
  EXPECT_TRUE(rc.starts_with("complete -C '")) << rc;
  EXPECT_TRUE(rc.ends_with("' zevo\n")) << rc;

  auto again = box.Run({"-complete", "-y"});
  EXPECT_EQ(again.status, 3);
  EXPECT_TRUE(again.out.starts_with("Installing...\nInstall failed! already installed in "))
      << again.out;

  auto removed = box.Run({"--uncomplete", "-y"});
  EXPECT_EQ(removed.status, 0);
  EXPECT_EQ(removed.out, "Uninstalling...\nDone!\n");
  EXPECT_EQ(Slurp(box.Home() + "/.bashrc"), "");
}

TEST(RootProcessTest, OutputFlagOnACommandWithoutMachineOutput) {
  const std::tuple<std::vector<std::string>, std::string> cases[] = {
      {{"preference", "view", "-o", "yaml"},
       " ✗  Please input a valid output format for -o, available format: json\n"},
      {{"preference", "view", "-o", "json"},
       " ✗  Machine readable output is not yet implemented for this command\n"},
      {{"-o", "yaml", "preference", "view"},
       " ✗  Please input a valid output format for -o, available format: json\n"},
      // A value that contains "json" without being it is refused in words too,
      // on a command with machine output as on one without.
      {{"preference", "view", "-o", "xjson"},
       " ✗  Please input a valid output format for -o, available format: json\n"},
      {{"project", "list", "-o", "jsonx"},
       " ✗  Please input a valid output format for -o, available format: json\n"},
  };
  for (const auto& [args, err] : cases) {
    Sandbox box;
    auto r = box.Run(args);
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err) << ::testing::PrintToString(args);
  }
}

TEST(RootProcessTest, HelpTexts) {
  Sandbox box;
  auto root = box.Run({"--help"});
  ASSERT_EQ(root.status, 0);
  auto help = box.Run({"help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, root.out);
  for (const char* line :
       {"\nUtility Commands:\n  help        Help about any command\n",
        "\n  -h, --help                             Help for zevo\n",
        "\n  -o, --o string                         Specify output format, supported format: json "
        "(default \"json\")\n",
        "\n      --logtostderr                      Log to standard error instead of files "
        "(default true)\n",
        "\n\nUse \"zevo [command] --help\" for more information about a command.\n"}) {
    EXPECT_NE(root.out.find(line), std::string::npos) << line << root.out;
  }
  // After a command word the framework answers with that command's help.
  auto view = box.Run({"preference", "view", "-h"});
  EXPECT_EQ(view.status, 0);
  EXPECT_NE(view.out.find("\nUsage:\n  zevo preference view [flags]\n"), std::string::npos)
      << view.out;
  EXPECT_NE(view.out.find("\nAdditional Flags:\n  -v, --v Level"), std::string::npos) << view.out;
  EXPECT_EQ(view.out.find("--o string"), std::string::npos) << view.out;
}

TEST(RootProcessTest, GroupAloneNamesItsSubcommands) {
  Sandbox box;
  auto r = box.Run({"preference"});
  EXPECT_EQ(r.status, 1);
  const std::string message =
      "Subcommand not found, use one of the available commands: set, unset, view";
  EXPECT_TRUE(r.err.starts_with("Error: " + message + "\nUsage:\n  zevo preference [flags]\n"))
      << r.err;
  EXPECT_TRUE(r.err.ends_with("\n ✗  " + message + "\n")) << r.err;
}

}  // namespace
}  // namespace zevo::testing
