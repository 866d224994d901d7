#include "pkg/kclient/volumes.h"

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "lib/scratch/scoped_env.h"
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

namespace zevo::kclient {
namespace {

using devfile::adapters::common::DevfileVolume;

DevfileVolume Volume(std::string name, std::string path) {
  return DevfileVolume{std::move(name), std::move(path), std::string("5Gi")};
}

TEST(ClaimMounts, VolumePerClaimMountedWhereTheDevfileListsIt) {
  json tmpl = Template({"runtime", "tools"});
  ASSERT_TRUE(
      AddPVCAndVolumeMount(tmpl, {{"data", "data-claim"}, {"unused", "unused-claim"}},
                           {{"runtime", {Volume("data", "/data"), Volume("other", "/other")}},
                            {"tools", {Volume("data", "/mnt/data")}}}));
  EXPECT_EQ(tmpl["spec"]["volumes"], json::parse(R"([
      {"name":"data-claim-vol","persistentVolumeClaim":{"claimName":"data-claim"}},
      {"name":"unused-claim-vol","persistentVolumeClaim":{"claimName":"unused-claim"}}])"));
  EXPECT_EQ(tmpl["spec"]["containers"][0]["volumeMounts"],
            json::parse(R"([{"name":"data-claim-vol","mountPath":"/data"}])"));
  EXPECT_EQ(tmpl["spec"]["containers"][1]["volumeMounts"],
            json::parse(R"([{"name":"data-claim-vol","mountPath":"/mnt/data"}])"));
}

TEST(ClaimMounts, LongClaimNamesAreCutTo54Bytes) {
  json tmpl = Template({"runtime"});
  std::string claim(60, 'c');
  ASSERT_TRUE(AddPVCAndVolumeMount(tmpl, {{"v", claim}}, {{"runtime", {Volume("v", "/v")}}}));
  std::string volume = tmpl["spec"]["volumes"][0]["name"];
  EXPECT_EQ(volume, std::string(54, 'c'));
  EXPECT_EQ(tmpl["spec"]["volumes"][0]["persistentVolumeClaim"]["claimName"], claim);
  EXPECT_EQ(tmpl["spec"]["containers"][0]["volumeMounts"][0]["name"], volume);
}

TEST(ClaimMounts, ErrorsAreWrapped) {
  json tmpl = Template({"runtime"});
  auto blank = AddPVCAndVolumeMount(tmpl, {{"v", ""}}, {});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().What(),
            "Unable to generate volume name from pvc name: namespacing: component name cannot be "
            "blank");

  json empty = GeneratePodTemplateSpec(CreateObjectMeta("bare", "ns", {}), json::array());
  auto no_containers = AddPVCAndVolumeMount(empty, {{"v", "claim"}}, {});
  ASSERT_FALSE(no_containers);
  EXPECT_EQ(no_containers.error().What(),
            "Unable to add volumes mounts to the pod: podTemplateSpec bare doesn't have any "
            "Containers defined");
}

TEST(SupervisorInitContainer, CopiesTheSupervisorIntoTheSharedVolume) {
  struct Case {
    const char* env;  // nullptr: unset
    std::string image;
  };
  testingutil::ScopedEnv env;
  for (const Case& c : {Case{"example.test/init:2", "example.test/init:2"}, Case{"", ""}}) {
    env.Set("ZEVO_BOOTSTRAPPER_IMAGE", c.env);
    json tmpl = Template({"runtime"});
    AddBootstrapSupervisordInitContainer(tmpl);
    EXPECT_EQ(tmpl["spec"]["initContainers"],
              json::array({{
                  {"name", "copy-supervisord"},
                  {"image", c.image},
                  {"command", {"/usr/bin/cp"}},
                  {"args", {"-r", "/opt/zevo-init/.", "/opt/zevo/"}},
                  {"volumeMounts", json::array({{{"name", "zevo-supervisord-shared-data"},
                                                 {"mountPath", "/opt/zevo/"}}})},
              }}));
  }
  env.Unset("ZEVO_BOOTSTRAPPER_IMAGE");
  json tmpl = Template({"runtime"});
  AddBootstrapSupervisordInitContainer(tmpl);
  std::string image = tmpl["spec"]["initContainers"][0]["image"];
  EXPECT_TRUE(image.ends_with(":1.1.2")) << image;
}

}  // namespace
}  // namespace zevo::kclient
