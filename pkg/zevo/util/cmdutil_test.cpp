/*
 * Checks the helpers by the text they return and by the flags they change, and the error exit by
 * the child processes that EXPECT_EXIT starts. Those must end with status 1 and write exactly the
 * expected text to standard error, which is why the exit tests turn colours off first.
 */
#include "pkg/zevo/util/cmdutil.h"

#include <gtest/gtest.h>

#include "lib/cli/command.h"
#include "lib/term/term.h"

namespace zevo::cmdutil {
namespace {

TEST(CmdUtilTest, NamesAndTexts) {
  EXPECT_EQ(GetFullName("zevo", "url"), "zevo url");
  EXPECT_EQ(GetFullName("zevo url", "create"), "zevo url create");
  EXPECT_TRUE(CheckOutputFlag(""));
  EXPECT_TRUE(CheckOutputFlag("json"));
  auto bad = CheckOutputFlag("yaml");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().What(), "Please input valid output format. available format: json");
  EXPECT_EQ(ThrowContextError().What(),
            "Please specify the application name and project name\nOr use the command from "
            "inside a directory containing an zevo component.");
  // The cases fix where a word ends: a hyphen and an apostrophe end one, giving "X-Y" and "Don'T",
  // while an underscore does not, giving "Z_w".
  const std::pair<std::string, std::string> titles[] = {
      {"Failed to update config to component deployed.",
       "Failed To Update Config To Component Deployed."},
      {"unable to push: x-y z_w", "Unable To Push: X-Y Z_w"},
      {"", ""},
      {"don't", "Don'T"},
  };
  for (const auto& [in, out] : titles) EXPECT_EQ(Title(in), out);
}

// Siblings are added out of name order, "list" before "create" and "version" before "app", so the
// visiting test can tell name order from order of adding.
std::unique_ptr<cli::Command> Tree() {
  auto root = std::make_unique<cli::Command>("zevo");
  auto url = std::make_unique<cli::Command>("url");
  url->AddCommand(std::make_unique<cli::Command>("list"));
  url->AddCommand(std::make_unique<cli::Command>("create"));
  root->AddCommand(std::make_unique<cli::Command>("version"));
  root->AddCommand(std::move(url));
  root->AddCommand(std::make_unique<cli::Command>("app"));
  return root;
}

TEST(CmdUtilTest, VisitCommandsDepthFirstInNameOrder) {
  auto root = Tree();
  std::vector<std::string> seen;
  VisitCommands(*root, [&](cli::Command& c) { seen.push_back(c.CommandPath()); });
  // The children of "zevo url" come before its sibling "zevo version", which a level-by-level walk
  // would not give.
  EXPECT_EQ(seen, (std::vector<std::string>{"zevo", "zevo app", "zevo url", "zevo url create",
                                            "zevo url list", "zevo version"}));
}

TEST(CmdUtilTest, FlagsHelpers) {
  cli::Command cmd("push");
  std::string context = "dir";
  bool force = false;
  std::string empty;
  cmd.Flags().StringVar(&context, "context", "dir", "use given context");
  cmd.Flags().BoolVarP(&force, "force", "f", false, "force it");
  cmd.Flags().StringVar(&empty, "blank", "", "");
  // Nothing was parsed, so "dir" is the default. "force" gives "" because it is a bool, and "app"
  // because the command has no such flag.
  EXPECT_EQ(FlagValueIfSet(cmd, "context"), "dir");
  EXPECT_EQ(FlagValueIfSet(cmd, "force"), "");
  EXPECT_EQ(FlagValueIfSet(cmd, "app"), "");
  // The listing is by name, not in the order of adding. "blank" has an empty usage text, which has
  // no first character to upper-case and must be skipped.
  EXPECT_EQ(CapitalizeFlagDescriptions(cmd.Flags()),
            "      --blank string     \n"
            "      --context string   Use given context (default \"dir\")\n"
            "  -f, --force            Force it\n");
  // The flag itself now holds the new text, not just the returned listing.
  EXPECT_EQ(cmd.Flags().Lookup("force")->usage, "Force it");
}

class ExitTest : public testing::Test {
 protected:
  void SetUp() override { term::SetColorsEnabled(false); }
};

TEST_F(ExitTest, NoErrorReturns) {
  // Both calls have to return; an exit here would end the test process itself. The second one goes
  // through the Result<T> template.
  LogErrorAndExit(Status{});
  LogErrorAndExit(Result<int>(3), "context");
  SUCCEED();
}

TEST_F(ExitTest, ErrorLines) {
  // Each wrap goes in front, so the whole text reads "push failed: waiting for pod: no such pod".
  // Without a context only "no such pod" is printed.
  Error err = Error("no such pod").Wrap("waiting for pod").Wrap("push failed");
  EXPECT_EXIT(ExitWithError(err), testing::ExitedWithCode(1), "^ ✗  no such pod\n$");
  EXPECT_EXIT(ExitWithError(err, "failed to update config to component deployed."),
              testing::ExitedWithCode(1),
              "^ ✗  Failed To Update Config To Component Deployed.\nError: push failed: "
              "waiting for pod: no such pod\n$");
  // "%s" and "{}" must come out unchanged, which shows that the error text is not used as a format
  // string.
  EXPECT_EXIT(ExitWithError(Error("bad %s {} value")), testing::ExitedWithCode(1),
              "^ ✗  bad %s \\{\\} value\n$");
}

TEST_F(ExitTest, JsonErrorDocument) {
  // Static because the process-wide flag goes on pointing at it after this test. The flag is added
  // only if "o" is not registered yet.
  static std::string o = "json";
  if (cli::CommandLine().Lookup("o") == nullptr) cli::CommandLine().StringVar(&o, "o", "json", "");
  ASSERT_TRUE(cli::CommandLine().Set("o", "json"));
  Error err = Error("a <b> & c").Wrap("outer");
  EXPECT_EXIT(
      ExitWithError(err), testing::ExitedWithCode(1),
      "^\\{\n    \"kind\": \"Error\",\n    \"apiVersion\": \"zevo.halvoreen.io/v1alpha1\",\n"
      "    \"metadata\": \\{\n        \"creationTimestamp\": null\n    \\},\n"
      "    \"message\": \"outer: a \\\\u003cb\\\\u003e \\\\u0026 c\"\n\\}\n$");
  *cli::CommandLine().Lookup("o")->changed = false;
}

}  // namespace
}  // namespace zevo::cmdutil
