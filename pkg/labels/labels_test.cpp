#include "pkg/labels/component.h"

#include <gtest/gtest.h>

#include <string>

#include "pkg/labels/application.h"
#include "pkg/labels/storage.h"
#include "pkg/labels/url.h"
#include "pkg/util/util.h"
#include "pkg/version/version.h"

namespace zevo::component::labels {
namespace {

const std::string kVersion(version::VERSION);

TEST(LabelsTest, EachSetWithAndWithoutTheAdditionalLabels) {
  struct Case {
    const char* what;
    Labels got, want;
  };
  const Case cases[] = {
      {"application",
       application::labels::GetLabels("shop", false),
       {{"app.kubernetes.io/part-of", "shop"}}},
      {"application+",
       application::labels::GetLabels("shop", true),
       {{"app.kubernetes.io/part-of", "shop"},
        {"app", "shop"},
        {"app.kubernetes.io/managed-by", "zevo"},
        {"app.kubernetes.io/managed-by-version", kVersion}}},
      {"component",
       GetLabels("web", "shop", false),
       {{"app.kubernetes.io/part-of", "shop"}, {"app.kubernetes.io/instance", "web"}}},
      {"component+",
       GetLabels("web", "shop", true),
       {{"app.kubernetes.io/part-of", "shop"},
        {"app.kubernetes.io/instance", "web"},
        {"app", "shop"},
        {"app.kubernetes.io/managed-by", "zevo"},
        {"app.kubernetes.io/managed-by-version", kVersion}}},
      {"url+",
       url::labels::GetLabels("site", "web", "shop", true),
       {{"app.kubernetes.io/part-of", "shop"},
        {"app.kubernetes.io/instance", "web"},
        {"app", "shop"},
        {"app.kubernetes.io/managed-by", "zevo"},
        {"app.kubernetes.io/managed-by-version", kVersion},
        {"zevo.halvoreen.io/url-name", "site"}}},
      {"storage",
       storage::labels::GetLabels("data", "web", "shop", false),
       {{"app.kubernetes.io/part-of", "shop"},
        {"app.kubernetes.io/instance", "web"},
        {"app.kubernetes.io/storage-name", "data"}}},
      {"types",
       GetTypeLabels("nodejs", ""),
       {{"app.kubernetes.io/name", "nodejs"}, {"app.halvoreen.io/runtime-version", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
  EXPECT_FALSE(kVersion.empty());
}

TEST(LabelsTest, EveryCallGivesAFreshMap) {
  auto first = GetLabels("web", "shop", false);
  first["extra"] = "x";
  first["app.kubernetes.io/instance"] = "changed";
  EXPECT_EQ(GetLabels("web", "shop", false),
            (Labels{{"app.kubernetes.io/part-of", "shop"}, {"app.kubernetes.io/instance", "web"}}));
}

TEST(LabelsTest, SelectorsAndObjectNames) {
  EXPECT_EQ(util::ConvertLabelsToSelector(GetLabels("web", "shop", false)),
            "app.kubernetes.io/instance=web,app.kubernetes.io/part-of=shop");
  EXPECT_EQ(util::ConvertLabelsToSelector(application::labels::GetLabels("shop", false)),
            "app.kubernetes.io/part-of=shop");

  struct Case {
    std::string component, application, want;
  };
  const std::string long_name(60, 'c');
  const Case cases[] = {
      {"web", "shop", "web-shop"},
      {"a/b", "shop", "a-b-shop"},
      {long_name, "shop", std::string(54, 'c')},
      {"web", std::string(50, 'a'), "web-" + std::string(50, 'a')},
  };
  for (const auto& c : cases) {
    auto name = util::NamespaceHalvoreenObject(c.component, c.application);
    ASSERT_TRUE(name) << name.error().What();
    EXPECT_EQ(*name, c.want);
    EXPECT_LE(name->size(), 54u);
  }
}

}  // namespace
}  // namespace zevo::component::labels
