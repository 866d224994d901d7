#include "pkg/auth/auth.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "lib/scratch/scoped_env.h"
#include "lib/scratch/scratch_dir.h"

namespace zevo::auth {
namespace {

TEST(FilterTest, HintsBecomeThisProgramsCommands) {
  struct Case {
    std::string in, want;
  };
  for (const Case& c : std::vector<Case>{
           {"'zevo project <projectname>'", "'zevo project set <project-name>'"},
           {"    zevo new-project <projectname>\n", "    zevo project create <project-name>\n"},
           {"Using project \"new-project\".\n", "Using project \"project create\".\n"},
           {"Using project \"myproject\".\n", "Using project \"myproject\".\n"},
           {"", ""},
       }) {
    EXPECT_EQ(filteredInformation(c.in), c.want) << c.in;
  }
}

TEST(FilterTest, EachReadIsFilteredOnItsOwn) {
  // 1020 bytes, then a hint split by the boundary of two 1024-byte reads:
  // "new-" ends the first read, so the rest is read as a "project" hint.
  std::string text(1020, 'x');
  text += "new-project <projectname>";
  stream::StringReader in(text);
  stream::StringWriter out;
  copyAndFilter(in, out);
  EXPECT_EQ(out.str(), std::string(1020, 'x') + "new-project set <project-name>");
}

TEST(LoginRequestTimeoutTest, ALowTimeoutPreferenceDoesNotCutTheLogin) {
  namespace fs = std::filesystem;
  fs::path dir = testingutil::FreshTestDir("login-timeout");
  testingutil::ScopedEnv env;
  env.Set("GLOBALZEVOCONFIG", (dir / "preference.yaml").string());
  struct Case {
    std::string settings;
    std::chrono::milliseconds bound;
  };
  for (const Case& c : std::vector<Case>{
           {"", kLoginRequestTimeout},
           {"ZevoSettings:\n  Timeout: 1\n", kLoginRequestTimeout},
           {"ZevoSettings:\n  Timeout: 90\n", std::chrono::seconds(90)},
       }) {
    std::ofstream(dir / "preference.yaml")
        << "kind: Preference\napiversion: zevo.halvoreen.io/v1alpha1\n"
        << c.settings;
    EXPECT_EQ(LoginRequestTimeout(), c.bound) << c.settings;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zevo::auth
