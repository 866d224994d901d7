#include "lib/cli/complete.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

namespace zevo::cli {
namespace {

TEST(CompleteTest, CandidatesForTheLastWord) {
  CompletionNode root;
  root.flags["--v"] = PredictAnything();
  root.flags["-v"] = PredictAnything();
  root.flags["--vmodule"] = PredictAnything();
  CompletionNode url;
  url.flags["--context"] = PredictAnything();
  url.flags["--output"] = [](const CompletionArgs&) {
    return std::vector<std::string>{"json", "yaml"};
  };
  CompletionNode create;
  create.args = [](const CompletionArgs&) { return std::vector<std::string>{"web", "api"}; };
  url.sub["create"] = create;
  url.sub["list"] = CompletionNode{};
  root.sub["url"] = url;
  root.sub["utils"] = CompletionNode{};

  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"zevo ", {"url", "utils"}},
      {"zevo u", {"url", "utils"}},
      {"zevo ur", {"url"}},
      {"zevo --vm", {"--vmodule"}},
      {"zevo -", {"--v", "--vmodule", "-v"}},
      {"zevo url ", {"create", "list"}},
      {"zevo url --output ", {"json", "yaml"}},
      {"zevo url --output y", {"yaml"}},
      {"zevo url --context ", {}},
      {"zevo url create w", {"web"}},
      {"zevo nothing ", {"url", "utils"}},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(Complete(root, line), want) << line;
}

}  // namespace
}  // namespace zevo::cli

#include <filesystem>
#include <fstream>

namespace zevo::cli {
namespace {

std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(CompleteInstallTest, InstallsOnceAndUninstalls) {
  auto home =
      std::filesystem::temp_directory_path() / ("complete_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(home);
  std::ofstream(home / ".bashrc") << "export A=1\n";
  ASSERT_TRUE(InstallCompletion("zevo", "/opt/it's here/zevo", home.string()));
  EXPECT_EQ(Slurp(home / ".bashrc"), "export A=1\ncomplete -C '/opt/it'\\''s here/zevo' zevo\n");
  auto again = InstallCompletion("zevo", "/opt/it's here/zevo", home.string());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().What(), "already installed in " + (home / ".bashrc").string());
  ASSERT_TRUE(UninstallCompletion("zevo", "/opt/it's here/zevo", home.string()));
  EXPECT_EQ(Slurp(home / ".bashrc"), "export A=1\n");
  EXPECT_FALSE(UninstallCompletion("zevo", "/opt/it's here/zevo", home.string()));
  std::filesystem::remove_all(home);
}

// A user of fish (its configuration directory exists) gets a completion file
// that hands fish's command line to the program as COMP_LINE; the program's
// path is quoted for fish. Uninstalling removes it and keeps the user's own.
TEST(CompleteInstallTest, FishHook) {
  auto home =
      std::filesystem::temp_directory_path() / ("complete_fish_test_" + std::to_string(getpid()));
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home / ".config" / "fish");
  auto file = home / ".config" / "fish" / "completions" / "zevo.fish";
  const std::string hook =
      "function __complete_zevo\n"
      "    set -lx COMP_LINE (commandline -cp)\n"
      "    set -l token (commandline -ct)\n"
      "    if test -z \"$token\"\n"
      "        set COMP_LINE \"$COMP_LINE \"\n"
      "    end\n"
      "    '/opt/it\\'s\\\\here/zevo'\n"
      "end\n"
      "complete -f -c zevo -a '(__complete_zevo)'\n";
  ASSERT_TRUE(InstallCompletion("zevo", "/opt/it's\\here/zevo", home.string()));
  EXPECT_EQ(Slurp(file), hook);
  EXPECT_EQ(Slurp(home / ".bashrc"), "complete -C '/opt/it'\\''s\\here/zevo' zevo\n");
  auto again = InstallCompletion("zevo", "/opt/it's\\here/zevo", home.string());
  ASSERT_FALSE(again);
  ASSERT_TRUE(UninstallCompletion("zevo", "/opt/it's\\here/zevo", home.string()));
  EXPECT_FALSE(std::filesystem::exists(file));

  std::ofstream(file) << "complete -c zevo -l mine\n";
  ASSERT_TRUE(InstallCompletion("zevo", "/opt/it's\\here/zevo", home.string()));
  EXPECT_EQ(Slurp(file), "complete -c zevo -l mine\n" + hook);
  ASSERT_TRUE(UninstallCompletion("zevo", "/opt/it's\\here/zevo", home.string()));
  EXPECT_EQ(Slurp(file), "complete -c zevo -l mine\n");
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace zevo::cli
