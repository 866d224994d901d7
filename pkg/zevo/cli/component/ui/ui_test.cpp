#include "pkg/zevo/cli/component/ui/ui.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zevo::cli::component::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

catalog::ComponentType Builder(const std::string& name, std::vector<std::string> tags) {
  catalog::ComponentType t;
  t.ObjectMeta.Name = name;
  t.Spec.NonHiddenTags = std::move(tags);
  return t;
}

TEST(CreatePromptCandidates, TypesAndTagsSortedWhateverTheCatalogOrder) {
  std::vector<catalog::ComponentType> types = {Builder("python", {"3.8", "2.7", "latest"}),
                                               Builder("nodejs", {"12", "10"}),
                                               Builder("python", {"9"})};
  EXPECT_THAT(getComponentTypeNameCandidates(types), ElementsAre("nodejs", "python", "python"));
  // The first type of that name gives the tags.
  EXPECT_THAT(getTagCandidates(types, "python"), ElementsAre("2.7", "3.8", "latest"));
  EXPECT_THAT(getTagCandidates(types, "ruby"), IsEmpty());

  std::vector<catalog::DevfileComponentType> devfiles(2);
  devfiles[0].Name = "maven";
  devfiles[1].Name = "java-spring";
  EXPECT_THAT(getDevfileComponentTypeNameCandidates(devfiles), ElementsAre("java-spring", "maven"));
}

TEST(CreatePromptCandidates, ComponentNameRulesComeBeforeTheClusterLookup) {
  genericclioptions::Context context;  // no client: a valid name cannot be checked
  auto bad = createComponentNameValidator(context, "Frontend");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().What(), ::testing::HasSubstr("is not a valid name"));
  auto unknown = createComponentNameValidator(context, "frontend");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().What(), "Unable to determine if component 'frontend' exists or not");
}

}  // namespace
}  // namespace zevo::cli::component::ui
