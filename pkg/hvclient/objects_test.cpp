// Object documents and their accessors, the image settings and the small
// helpers, without a cluster.
#include "pkg/hvclient/objects.h"

#include <stdlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/scratch/scoped_env.h"
#include "pkg/hvclient/images.h"
#include "pkg/hvclient/internal.h"

namespace zevo::hvclient {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ObjectTest, AccessorsReadTheDocumentAndNeverThrow) {
  Object good(json::parse(R"({
    "apiVersion": "route.halvoreen.io/v1", "kind": "Route",
    "metadata": {"name": "web", "namespace": "p", "uid": "u-1", "resourceVersion": "7",
                 "labels": {"app": "a", "n": 3}, "annotations": {"x": "y"},
                 "ownerReferences": [{"apiVersion": "apps.halvoreen.io/v1", "kind": "DeploymentConfig",
                                      "name": "dc", "uid": "u-2", "controller": true}]}})"));
  EXPECT_EQ(good.APIVersion(), "route.halvoreen.io/v1");
  EXPECT_EQ(good.Kind(), "Route");
  EXPECT_EQ(good.Name(), "web");
  EXPECT_EQ(good.Namespace(), "p");
  EXPECT_EQ(good.UID(), "u-1");
  EXPECT_EQ(good.ResourceVersion(), "7");
  EXPECT_EQ(good.Labels(), (std::map<std::string, std::string>{{"app", "a"}}));
  EXPECT_EQ(good.Annotations().at("x"), "y");
  ASSERT_EQ(good.OwnerReferences().size(), 1u);
  EXPECT_EQ(good.OwnerReferences()[0].Controller, std::optional<bool>(true));
  EXPECT_EQ(good.OwnerReferences()[0].BlockOwnerDeletion, std::nullopt);

  // Fields of other types, or a document that is no object at all.
  for (const char* text : {R"({"metadata": {"name": 5, "labels": [1], "ownerReferences": {}}})",
                           R"({"metadata": "x", "spec": 3})", R"([1, 2])", "null"}) {
    SCOPED_TRACE(text);
    Route odd(json::parse(text));
    EXPECT_EQ(odd.Name(), "");
    EXPECT_THAT(odd.Labels(), IsEmpty());
    EXPECT_THAT(odd.OwnerReferences(), IsEmpty());
    EXPECT_EQ(odd.Host(), "");
    EXPECT_EQ(odd.TargetPort(), std::nullopt);
    EXPECT_FALSE(odd.Secure());
  }
}

TEST(ObjectTest, ChangesKeepEveryFieldThatWasRead) {
  json read = json::parse(R"({
    "apiVersion": "project.halvoreen.io/v1", "kind": "Project",
    "metadata": {"name": "p", "labels": {"old": "1"}, "annotations": {"keep": "me"},
                 "ownerReferences": [{"name": "first"}], "finalizers": ["f"]},
    "spec": {"finalizers": ["kubernetes"]}, "status": {"phase": "Active"}, "extra": {"a": [1]}})");
  Project project(read);
  EXPECT_EQ(project.Phase(), "Active");
  project.SetLabels({{"new", "2"}});
  project.SetAnnotation("added", "yes");
  project.AddOwnerReference({.APIVersion = "v1", .Kind = "K", .Name = "second", .UID = "u"});

  json expected = read;
  expected["metadata"]["labels"] = {{"new", "2"}};
  expected["metadata"]["annotations"]["added"] = "yes";
  expected["metadata"]["ownerReferences"].push_back(
      {{"apiVersion", "v1"}, {"kind", "K"}, {"name", "second"}, {"uid", "u"}});
  EXPECT_EQ(project.Json(), expected);

  project.SetLabels({});
  EXPECT_FALSE(project.Json()["metadata"].contains("labels"));
}

TEST(ObjectTest, SettersBuildMissingParents) {
  Object object;
  object.SetName("n");
  object.SetNamespace("ns");
  object.SetAnnotation("a", "b");
  EXPECT_EQ(
      object.Json(),
      json({{"metadata", {{"name", "n"}, {"namespace", "ns"}, {"annotations", {{"a", "b"}}}}}}));
}

TEST(RouteBuildTest, PlainAndSecure) {
  Route plain = Route::Build("url-app", "comp-app", 8080, {{"app", "app"}}, false);
  EXPECT_EQ(plain.Json(), json::parse(R"({
    "apiVersion": "route.halvoreen.io/v1", "kind": "Route",
    "metadata": {"name": "url-app", "labels": {"app": "app"}},
    "spec": {"to": {"kind": "Service", "name": "comp-app"}, "port": {"targetPort": 8080}}})"));
  EXPECT_EQ(plain.TargetPort(), IntOrString(8080));
  EXPECT_FALSE(plain.Secure());

  Route secure = Route::Build("url-app", "comp-app", IntOrString("http"), {}, true);
  EXPECT_EQ(secure.Json()["spec"]["port"]["targetPort"], "http");
  EXPECT_EQ(secure.Json()["spec"]["tls"],
            json({{"termination", "edge"}, {"insecureEdgeTerminationPolicy", "Redirect"}}));
  EXPECT_EQ(secure.TLSTermination(), "edge");
  EXPECT_EQ(secure.InsecureEdgeTerminationPolicy(), "Redirect");
  EXPECT_FALSE(secure.Json()["metadata"].contains("labels"));
}

TEST(IntOrStringTest, FromJson) {
  struct Case {
    const char* text;
    std::optional<IntOrString> want;  // nullopt: refused
  } cases[] = {
      {"8080", IntOrString(8080)},  {R"("http")", IntOrString("http")},
      {"-1", IntOrString(-1)},      {"2147483647", IntOrString(2147483647)},
      {"2147483648", std::nullopt}, {"1.5", std::nullopt},
      {"true", std::nullopt},       {"null", std::nullopt},
      {"[80]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = IntOrString::FromJson(json::parse(c.text));
    if (!c.want) {
      EXPECT_FALSE(got);
      continue;
    }
    ASSERT_TRUE(got) << got.error().What();
    EXPECT_EQ(*got, *c.want);
    EXPECT_EQ(got->ToJson(), json::parse(c.text));
  }
  EXPECT_EQ(IntOrString(443).String(), "443");
  EXPECT_EQ(IntOrString("https").String(), "https");
  // A value holding text that is not UTF-8 is refused, not thrown.
  auto latin1 = IntOrString::FromJson(json::array({"caf\xe9"}));
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error().What(), "a port must be a number or a name, not [\"caf\xef\xbf\xbd\"]");
}

TEST(UserTest, Fields) {
  User user(json::parse(R"({"metadata": {"name": "dev"}, "fullName": "A Dev",
                           "identities": ["htpasswd:dev"], "groups": ["g1", 2, "g2"]})"));
  EXPECT_EQ(user.Name(), "dev");
  EXPECT_EQ(user.FullName(), "A Dev");
  EXPECT_THAT(user.Identities(), ElementsAre("htpasswd:dev"));
  EXPECT_THAT(user.Groups(), ElementsAre("g1", "g2"));
}

TEST(ItemsOfTest, ListDocuments) {
  auto routes = ItemsOf<Route>(json::parse(R"({"items": [{"metadata": {"name": "a"}}, {}]})"));
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_EQ(routes[0].Name(), "a");
  EXPECT_THAT(ItemsOf<Route>(json::parse(R"({"items": null})")), IsEmpty());
  EXPECT_THAT(ItemsOf<Route>(json::parse(R"({})")), IsEmpty());
}

TEST(ImagesTest, BootstrapperImage) {
  testingutil::ScopedEnv env;
  env.Unset("ZEVO_BOOTSTRAPPER_IMAGE");
  EXPECT_EQ(GetBootstrapperImage(), DefaultBootstrapperImage);
  EXPECT_THAT(std::string(DefaultBootstrapperImage), ::testing::EndsWith(":1.1.2"));
  // Set counts even when empty.
  env.Set("ZEVO_BOOTSTRAPPER_IMAGE", "");
  EXPECT_EQ(GetBootstrapperImage(), "");
  env.Set("ZEVO_BOOTSTRAPPER_IMAGE", "local/init:dev");
  EXPECT_EQ(GetBootstrapperImage(), "local/init:dev");
}

TEST(InternalTest, FieldSelectorValuesAreEscaped) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"web", "metadata.name=web"},
      {"a,metadata.namespace=b", "metadata.name=a\\,metadata.namespace\\=b"},
      {"back\\slash", "metadata.name=back\\\\slash"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(internal::SelectName(c.name).field_selector, c.want) << c.name;
  }
}

TEST(InternalTest, RedactReplacesEverySecret) {
  EXPECT_EQ(internal::Redact("token abc and abc again, def", {"abc", "", "def"}),
            "token [redacted] and [redacted] again, [redacted]");
  EXPECT_EQ(internal::Redact("nothing here", {""}), "nothing here");
  // A secret that occurs inside the replacement text does not loop.
  EXPECT_EQ(internal::Redact("aaa", {"a"}), "[redacted][redacted][redacted]");
  EXPECT_EQ(internal::RequireName("").error().What(), "resource name may not be empty");
  EXPECT_TRUE(internal::RequireName("x"));
}

}  // namespace
}  // namespace zevo::hvclient
