#include "pkg/zevo/cli/preference/preference.h"

#include <gtest/gtest.h>

namespace zevo::cli::preference {
namespace {

TEST(PreferenceCommandsTest, ArgumentRules) {
  struct Case {
    bool set;
    Args argv;
    std::string error;
  };
  const Case cases[] = {
      {true, {"Timeout", "5"}, ""},
      {true, {"-f", "Timeout", "5"}, ""},
      {true, {"Timeout"}, "please provide a parameter name and value"},
      {true, {"Timeout", "5", "6"}, "only one value per parameter is allowed"},
      {false, {"Timeout"}, ""},
      {false, {}, "please provide a parameter name"},
      {false, {"Timeout", "Experimental"}, "only one parameter is allowed"},
  };
  for (const Case& c : cases) {
    auto cmd = c.set ? NewCmdSet("set", "zevo preference set")
                     : NewCmdUnset("unset", "zevo preference unset");
    ASSERT_TRUE(cmd->ParseFlags(c.argv));
    auto r = cmd->args(*cmd, cmd->Flags().Args());
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().What();
    } else {
      ASSERT_FALSE(r) << c.error;
      EXPECT_EQ(r.error().What(), c.error);
    }
  }
}

TEST(PreferenceCommandsTest, GroupShape) {
  auto group = NewCmdPreference("preference", "zevo preference");
  EXPECT_EQ(group->short_help, "Modifies preference settings");
  EXPECT_TRUE(group->aliases.empty());
  std::vector<std::string> names;
  for (Command* c : group->Commands()) names.push_back(c->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"set", "unset", "view"}));
  EXPECT_TRUE(group->long_help.starts_with(
      "Modifies zevo specific configuration settings within the global preference file.\n\n"
      "Available Parameters:\nExperimental - "));
  auto set = NewCmdSet("set", "zevo preference set");
  EXPECT_EQ(set->example,
            "  # Set a preference value in the global preference\n"
            "  zevo preference set UpdateNotification false\n"
            "  zevo preference set NamePrefix \"app\"\n"
            "  zevo preference set Timeout 20\n"
            "  zevo preference set PushTimeout 30\n"
            "  zevo preference set Experimental true\n"
            "  zevo preference set PushTarget docker");
  auto view = NewCmdView("view", "zevo preference view");
  EXPECT_EQ(view->example,
            "  # For viewing the current local preference\n"
            "  zevo preference view\n"
            "  \n"
            "  # For viewing the current global preference\n"
            "  zevo preference view");
}

}  // namespace
}  // namespace zevo::cli::preference
