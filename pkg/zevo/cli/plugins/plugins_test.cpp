#include "pkg/zevo/cli/plugins/plugins.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "lib/scratch/scoped_env.h"
#include "lib/scratch/scratch_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

namespace zevo::cli::plugins {
namespace {

// A handler whose programs are a fixed set of names and whose Execute records.
struct FakeHandler : PluginHandler {
  std::set<std::string> programs;
  std::vector<std::string> looked_up;
  std::string exec_path;
  std::vector<std::string> exec_args;
  Status Execute(const std::string& path, const std::vector<std::string>& args,
                 const std::vector<std::string>&) override {
    exec_path = path;
    exec_args = args;
    return {};
  }
  std::string Lookup(const std::string& filename) override {
    looked_up.push_back(filename);
    return programs.contains("zevo-" + filename) ? "/bin/zevo-" + filename : "";
  }
};

TEST(PluginsTest, LongestRunOfWordsWins) {
  struct Case {
    std::vector<std::string> args;
    std::set<std::string> programs;
    std::string path;
    std::vector<std::string> rest;
    std::vector<std::string> looked_up;
  };
  const Case cases[] = {
      {{"my-tool", "run", "--fast", "x"},
       {"zevo-my_tool"},
       "/bin/zevo-my_tool",
       {"run", "--fast", "x"},
       {"my_tool-run", "my_tool"}},
      {{"my-tool", "run", "--fast", "x"},
       {"zevo-my_tool", "zevo-my_tool-run"},
       "/bin/zevo-my_tool-run",
       {"--fast", "x"},
       {"my_tool-run"}},
      {{"--fast", "my-tool"}, {"zevo-my_tool"}, "", {}, {}},
      {{"a", "b", "c"}, {}, "", {}, {"a-b-c", "a-b", "a"}},
      {{}, {"zevo-"}, "", {}, {}},
  };
  for (const auto& c : cases) {
    FakeHandler h;
    h.programs = c.programs;
    ASSERT_TRUE(HandleCommand(h, c.args));
    EXPECT_EQ(h.exec_path, c.path) << testing::PrintToString(c.args);
    EXPECT_EQ(h.exec_args, c.rest) << testing::PrintToString(c.args);
    EXPECT_EQ(h.looked_up, c.looked_up) << testing::PrintToString(c.args);
  }
}

TEST(PluginsTest, ExecHandlerBuildsArgvAndLooksUpOnPath) {
  testingutil::ScratchDir scratch("plugins_test");
  const std::filesystem::path& dir = scratch.path();
  auto program = dir / "zevo-hello";
  std::ofstream(program) << "#!/bin/sh\n";
  chmod(program.c_str(), 0755);
  std::ofstream(dir / "zevo-plain") << "not executable\n";
  testingutil::ScopedEnv env("PATH", "relative:" + dir.string() + ":/nonexistent");

  ExecHandler h = NewExecHandler("zevo");
  std::vector<std::string> argv;
  h.Exec = [&](const std::string&, const std::vector<std::string>& a,
               const std::vector<std::string>&) -> Status {
    argv = a;
    return Fail("replaced");
  };
  EXPECT_EQ(h.Lookup("hello"), program.string());
  EXPECT_EQ(h.Lookup("plain"), "");
  EXPECT_EQ(h.Lookup("missing"), "");
  EXPECT_EQ(h.Lookup("../zevo-hello"), "");
  auto st = HandleCommand(h, {"hello", "a", "-b"});
  ASSERT_FALSE(st);
  EXPECT_EQ(argv, (std::vector<std::string>{program.string(), "a", "-b"}));
}

}  // namespace
}  // namespace zevo::cli::plugins
