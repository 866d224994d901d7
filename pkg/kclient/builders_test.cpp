#include "pkg/kclient/builders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zevo::kclient {
namespace {

using nlohmann::json;

TEST(Builders, ObjectMetaHasExactlyNameNamespaceLabels) {
  json meta = CreateObjectMeta("nodejs", "proj", {{"component", "nodejs"}});
  EXPECT_EQ(meta, json::parse(R"({"name":"nodejs","namespace":"proj",
                                  "labels":{"component":"nodejs"}})"));
}

TEST(Builders, ContainerCarriesEverythingGivenAndAlwaysPulls) {
  json env = json::array({{{"name", "A"}, {"value", "1"}}});
  json resources = {{"limits", {{"memory", "1Gi"}}}};
  json ports = json::array({{{"name", "http"}, {"containerPort", 8080}}});
  json c = GenerateContainer("runtime", "quay.io/x/y:1", false, {"/bin/sh"}, {"-c", "run"}, env,
                             resources, ports);
  EXPECT_EQ(c["name"], "runtime");
  EXPECT_EQ(c["image"], "quay.io/x/y:1");
  EXPECT_EQ(c["imagePullPolicy"], "Always");
  EXPECT_EQ(c["command"], json({"/bin/sh"}));
  EXPECT_EQ(c["args"], json({"-c", "run"}));
  EXPECT_EQ(c["env"], env);
  EXPECT_EQ(c["resources"], resources);
  EXPECT_EQ(c["ports"], ports);
  EXPECT_EQ(c["securityContext"], json({{"privileged", false}}));

  json privileged = GenerateContainer("p", "img", true, {}, {}, json::array(), nullptr, nullptr);
  EXPECT_EQ(privileged["securityContext"]["privileged"], true);
  EXPECT_FALSE(privileged.contains("command"));
  EXPECT_FALSE(privileged.contains("args"));
  EXPECT_FALSE(privileged.contains("env"));
  EXPECT_FALSE(privileged.contains("ports"));
}

TEST(Builders, PodTemplateAndDeploymentSpec) {
  json meta = CreateObjectMeta("c", "ns", {{"component", "c"}, {"app", "a"}});
  json containers = json::array({GenerateContainer("x", "img", false, {}, {}, {}, {}, {})});
  json tmpl = GeneratePodTemplateSpec(meta, containers);
  EXPECT_EQ(tmpl, json({{"metadata", meta}, {"spec", {{"containers", containers}}}}));

  json spec = GenerateDeploymentSpec(tmpl);
  EXPECT_EQ(spec["strategy"], json({{"type", "Recreate"}}));
  EXPECT_EQ(spec["selector"], json({{"matchLabels", {{"component", "c"}, {"app", "a"}}}}));
  EXPECT_EQ(spec["template"], tmpl);
  EXPECT_FALSE(spec.contains("replicas"));

  json deployment = DeploymentFromSpec(spec);
  EXPECT_EQ(deployment["apiVersion"], "apps/v1");
  EXPECT_EQ(deployment["kind"], "Deployment");
  EXPECT_EQ(deployment["metadata"], meta);
  EXPECT_EQ(deployment["spec"], spec);
}

TEST(Builders, ServiceSpecKeepsPortOrderWithIntegerTargets) {
  json ports = json::array({{{"name", "b"}, {"containerPort", 9090}, {"protocol", "TCP"}},
                            {{"name", "a"}, {"containerPort", 8080}}});
  json spec = GenerateServiceSpec("front", ports);
  EXPECT_EQ(spec, json::parse(R"({"ports":[{"name":"b","port":9090,"targetPort":9090},
                                           {"name":"a","port":8080,"targetPort":8080}],
                                  "selector":{"component":"front"}})"));
  EXPECT_TRUE(spec["ports"][0]["targetPort"].is_number_integer());
}

TEST(Builders, ClaimSpecAndOwnerReference) {
  EXPECT_EQ(GeneratePVCSpec("5Gi"), json::parse(R"({"accessModes":["ReadWriteOnce"],
                                    "resources":{"requests":{"storage":"5Gi"}}})"));
  EXPECT_EQ(GeneratePVCSpec(quantity::Quantity::MustParse("1024Mi")), GeneratePVCSpec("1Gi"));
  json deployment = {{"metadata", {{"name", "d"}, {"uid", "1234"}, {"namespace", "n"}}}};
  EXPECT_EQ(GenerateOwnerReference(deployment),
            json::parse(R"({"apiVersion":"apps/v1","kind":"Deployment","name":"d","uid":"1234"})"));
}

}  // namespace
}  // namespace zevo::kclient
