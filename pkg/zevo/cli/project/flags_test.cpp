#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/zevo/cli/application/flags.h"
#include "pkg/zevo/cli/project/flags.h"
#include "pkg/zevo/genericclioptions/context.h"

namespace zevo::cli {
namespace {

TEST(ProjectAndAppFlagsTest, LocalTextFlagsAnnouncedForCompletion) {
  std::vector<std::pair<std::string, std::string>> announced;
  genericclioptions::SetCommonFlagHook(
      [&](Command& cmd, const std::string& flag) { announced.emplace_back(cmd.Name(), flag); });
  Command parent("service");
  auto child = std::make_unique<Command>("list");
  Command* list = child.get();
  parent.AddCommand(std::move(child));
  project::AddProjectFlag(parent);
  application::AddApplicationFlag(parent);
  genericclioptions::SetCommonFlagHook(nullptr);

  for (auto [name, usage] : {std::pair{"project", "Project, defaults to active project"},
                             {"app", "Application, defaults to active application"}}) {
    const Flag* flag = parent.Flags().Lookup(name);
    ASSERT_NE(flag, nullptr) << name;
    EXPECT_EQ(flag->usage, usage);
    EXPECT_EQ(flag->value->String(), "");
    EXPECT_EQ(flag->value->Type(), "string");
    // Local to the command: the subcommand does not inherit it.
    EXPECT_EQ(list->InheritedFlags().Lookup(name), nullptr) << name;
  }
  EXPECT_THAT(announced,
              ::testing::ElementsAre(std::pair<std::string, std::string>{"service", "project"},
                                     std::pair<std::string, std::string>{"service", "app"}));
}

}  // namespace
}  // namespace zevo::cli
