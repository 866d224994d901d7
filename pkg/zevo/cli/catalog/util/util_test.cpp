#include "pkg/zevo/cli/catalog/util/util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zevo::cli::catalog::util {
namespace {

namespace domain = ::zevo::catalog;
using ::testing::ElementsAre;

domain::ComponentType Image(const std::string& name, std::vector<std::string> tags) {
  domain::ComponentType t;
  t.ObjectMeta.Name = name;
  t.Spec.NonHiddenTags = std::move(tags);
  return t;
}

TEST(CatalogUtilTest, FiltersKeepOrderAndDropHidden) {
  auto kept = FilterHiddenComponents({Image("b", {"1"}), Image("a", {}), Image("c", {"2"})});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].ObjectMeta.Name, "b");
  EXPECT_EQ(kept[1].ObjectMeta.Name, "c");
  EXPECT_TRUE(FilterHiddenComponents({Image("a", {})}).empty());

  domain::ServiceTypeList list;
  list.TypeMeta.Kind = "List";
  for (auto [name, hidden] : {std::pair{"z", false}, {"h", true}, {"a", false}}) {
    domain::ServiceType t;
    t.ObjectMeta.Name = name;
    t.Spec.Hidden = hidden;
    list.Items.push_back(t);
  }
  auto visible = FilterHiddenServices(list);
  EXPECT_EQ(visible.TypeMeta.Kind, "List");
  std::vector<std::string> names;
  for (const auto& t : visible.Items) names.push_back(t.ObjectMeta.Name);
  EXPECT_THAT(names, ElementsAre("z", "a"));
}

TEST(CatalogUtilTest, CsvOperatorsJoinsOwnedKinds) {
  auto owned = nlohmann::json::parse(R"([{"kind":"EtcdCluster"},{"kind":"EtcdBackup"}])");
  EXPECT_EQ(csvOperators(owned, nlohmann::json::array({{{"kind", "Other"}}})),
            "EtcdCluster, EtcdBackup");
  EXPECT_EQ(csvOperators(nlohmann::json::array(), {}), "");
}

}  // namespace
}  // namespace zevo::cli::catalog::util
