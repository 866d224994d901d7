#include "pkg/kclient/volumes.h"

#include <gtest/gtest.h>

#include "pkg/kclient/builders.h"

namespace zevo::kclient {
namespace {

using nlohmann::json;

json Template(std::vector<std::string> container_names) {
  json containers = json::array();
  for (const auto& name : container_names) {
    containers.push_back(GenerateContainer(name, "img", false, {}, {}, {}, {}, {}));
  }
  return GeneratePodTemplateSpec(CreateObjectMeta("comp", "ns", {}), containers);
}

TEST(VolumeMounts, AppendsOneMountPerPathToNamedContainersOnly) {
  json tmpl = Template({"runtime", "tools"});
  ASSERT_TRUE(AddVolumeMountToPodTemplateSpec(
      tmpl, "data-vol", {{"runtime", {"/data", "/cache"}}, {"absent", {"/x"}}}));
  ASSERT_TRUE(AddVolumeMountToPodTemplateSpec(tmpl, "other-vol", {{"runtime", {"/other"}}}));
  EXPECT_EQ(tmpl["spec"]["containers"][0]["volumeMounts"],
            json::parse(R"([{"name":"data-vol","mountPath":"/data"},
                            {"name":"data-vol","mountPath":"/cache"},
                            {"name":"other-vol","mountPath":"/other"}])"));
  EXPECT_FALSE(tmpl["spec"]["containers"][1].contains("volumeMounts"));
}

TEST(VolumeMounts, TemplateWithoutContainersIsAnError) {
  json tmpl = GeneratePodTemplateSpec(CreateObjectMeta("lonely", "ns", {}), json::array());
  auto result = AddVolumeMountToPodTemplateSpec(tmpl, "v", {{"c", {"/p"}}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().What(), "podTemplateSpec lonely doesn't have any Containers defined");
}

TEST(VolumeMounts, ClaimVolume) {
  json tmpl = Template({"runtime"});
  AddPVCToPodTemplateSpec(tmpl, "claim-vol", "claim");
  EXPECT_EQ(tmpl["spec"]["volumes"],
            json::parse(R"([{"name":"claim-vol","persistentVolumeClaim":{"claimName":"claim"}}])"));
}

}  // namespace
}  // namespace zevo::kclient
