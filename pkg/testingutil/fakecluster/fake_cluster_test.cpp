/*
 * Drives a fake cluster through its HTTP API and through direct calls on the cluster object, and
 * checks that the two agree and follow the Kubernetes API conventions. Fixture tests get a freshly
 * started cluster and a client for it, while tests that need other options build their own
 * cluster. State is arranged with an HTTP POST or with Put on the cluster, and can then be read
 * back either way. Controllers act on their own after a write, so a test waits with WaitFor,
 * WaitForControllers or a watch before it reads what they produce. Steps inside a test depend on
 * their order, because resource versions, generations and deployment numbers carry over from one
 * to the next.
 */
#include "pkg/testingutil/fakecluster/fake_cluster.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "pkg/testingutil/fakecluster/objects_test_util.h"
#include "pkg/testingutil/fakecluster/test_http.h"

namespace zevo::testingutil::fakecluster {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Http;
using testing::HttpResult;

// The extra pair of braces around the container makes an array holding one object. With one pair
// fewer, nlohmann's initializer lists would turn the name and image pairs into a plain object and
// containers would no longer be a list. Labels default to an empty object, not to null.
json Pod(const std::string& name, json labels = json::object()) {
  return {{"apiVersion", "v1"},
          {"kind", "Pod"},
          {"metadata", {{"name", name}, {"namespace", "myproject"}, {"labels", labels}}},
          {"spec", {{"containers", {{{"name", "main"}, {"image", "busybox"}}}}}}};
}

// Carries both labels and data, so a test can change either one and see how the server treats
// metadata and content differently.
json ConfigMap(const std::string& name, json labels = json::object()) {
  return {{"apiVersion", "v1"},
          {"kind", "ConfigMap"},
          {"metadata", {{"name", name}, {"namespace", "myproject"}, {"labels", labels}}},
          {"data", {{"k", "v"}}}};
}

// Keeps the order of the list, so comparisons with the result check the server's ordering as well
// as its filtering. The list is const, so operator[] cannot add a missing key: items must be
// there, and metadata.name in each item.
std::vector<std::string> Names(const json& list) {
  std::vector<std::string> names;
  for (const auto& item : list["items"]) names.push_back(item["metadata"]["name"]);
  return names;
}

// GoogleTest builds a new fixture object for each test, so objects, tokens and injected faults do
// not leak from one test into another. cluster_ has to stay declared before http_, which is
// constructed from it and destroyed first.
class FakeClusterTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests themselves may take a
  // running server for granted.
  void SetUp() override { ASSERT_TRUE(cluster_.Start()) << "start"; }
  FakeCluster cluster_;
  // Constructed before SetUp starts the server, which is why it is handed the cluster object and
  // not an address.
  Http http_{cluster_};
  const std::string pods_ = "/api/v1/namespaces/myproject/pods";
  const std::string cms_ = "/api/v1/namespaces/myproject/configmaps";

  // Asks for a new deployment of configuration `name` (latest, forced), as
  // a client's rollout does; the answer.
  HttpResult Instantiate(const std::string& name) {
    // The name goes into both the path and the body. The answer already shows the raised
    // status.latestVersion, for example 2 for a configuration that was at 1, while the rollout
    // itself still has to be waited for.
    return http_.Post("/apis/apps.halvoreen.io/v1/namespaces/myproject/deploymentconfigs/" + name +
                          "/instantiate",
                      {{"kind", "DeploymentRequest"},
                       {"apiVersion", "apps.halvoreen.io/v1"},
                       {"name", name},
                       {"latest", true},
                       {"force", true}});
  }
};

// Checks what a client reads before it does anything else: the version documents, the list of API
// groups, and the resources inside one group.
TEST_F(FakeClusterTest, ServesVersionsAndDiscovery) {
  auto version = http_.Get("/version");
  EXPECT_EQ(version.code, 200);
  EXPECT_EQ(version.Json()["gitVersion"], "v1.18.3");
  EXPECT_EQ(http_.Get("/version/halvoreen").Json()["gitVersion"], "v4.5.0");

  auto groups = http_.Get("/apis").Json();
  std::vector<std::string> names;
  for (const auto& g : groups["groups"]) names.push_back(g["name"]);
  // Each group is looked up by name, so neither the order of the groups nor additional ones make
  // this fail.
  for (const char* g :
       {"apps", "extensions", "apps.halvoreen.io", "build.halvoreen.io", "image.halvoreen.io",
        "project.halvoreen.io", "route.halvoreen.io", "user.halvoreen.io", "oauth.halvoreen.io",
        "authorization.halvoreen.io", "servicecatalog.k8s.io", "operators.dunmere.com"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), g), names.end()) << g;
  }
  auto core = http_.Get("/api/v1").Json();
  bool exec = false;
  // Discovery lists a subresource under its parent's name and a slash. The loop accepts it at any
  // position in the list.
  for (const auto& r : core["resources"]) exec = exec || r["name"] == "pods/exec";
  EXPECT_TRUE(exec);
  EXPECT_EQ(http_.Get("/apis/apps.halvoreen.io/v1").Json()["groupVersion"], "apps.halvoreen.io/v1");
  // An unknown group is a 404, not an empty resource list, so a client can tell that the API is
  // not installed.
  EXPECT_EQ(http_.Get("/apis/nothing.example.com/v1").code, 404);
}

// Compares whole bodies as text, so key order, spacing and the fixed build values are pinned too.
// The adjacent raw literals join into one string without line breaks.
TEST_F(FakeClusterTest, VersionDocumentsAreStable) {
  EXPECT_EQ(http_.Get("/version").body,
            R"({"buildDate":"2020-01-01T00:00:00Z","compiler":"gc",)"
            R"("gitCommit":"0000000000000000000000000000000000000000","gitTreeState":"clean",)"
            R"("gitVersion":"v1.18.3","goVersion":"go1.13.4","major":"1","minor":"18",)"
            R"("platform":"linux/amd64"})");
  EXPECT_EQ(http_.Get("/version/halvoreen").body,
            R"({"buildDate":"2020-01-01T00:00:00Z","gitCommit":"","gitTreeState":"clean",)"
            R"("gitVersion":"v4.5.0","major":"4","minor":"5"})");
}

// The platform's views and subresources answer only the verbs they serve.
TEST_F(FakeClusterTest, SpecialResourcesRefuseOtherVerbs) {
  const std::string project = "/apis/project.halvoreen.io/v1/";
  const std::string images = "/apis/image.halvoreen.io/v1/namespaces/myproject/";
  const std::string reviews = "/apis/authorization.halvoreen.io/v1/";
  const std::string build = "/apis/build.halvoreen.io/v1/namespaces/myproject/buildconfigs/app/";
  // Neither the pod p nor the build configuration app exists in this test, so these answers also
  // show that the verb or upgrade check comes before the object is looked up; otherwise those rows
  // would be 404. The exec, attach and portforward rows expect 400 because they need an upgraded
  // connection, which a plain request does not ask for.
  const struct {
    const char* method;
    std::string path;
    long code;
  } cases[] = {
      {"POST", project + "projects", 405},
      {"POST", project + "projects/myproject", 405},
      {"DELETE", project + "projectrequests", 405},
      {"PUT", "/apis/user.halvoreen.io/v1/users/~", 405},
      {"GET", reviews + "subjectaccessreviews", 405},
      {"PUT", reviews + "namespaces/myproject/localsubjectaccessreviews", 405},
      {"POST", images + "imagestreamtags", 405},
      {"DELETE", images + "imagestreamimages/nodejs@sha256:1", 405},
      {"GET", pods_ + "/p/exec", 400},
      {"POST", pods_ + "/p/portforward", 400},
      {"GET", pods_ + "/p/attach", 400},
      {"POST", pods_ + "/p/log", 405},
      {"GET", build + "instantiate", 405},
  };
  for (const auto& c : cases) {
    auto answer = http_.Do(c.method, c.path);
    EXPECT_EQ(answer.code, c.code) << c.method << " " << c.path;
    // The expected message is chosen from the code alone, and the table holds just 405 and 400. A
    // row with a third code would be compared with the upgrade message, so extend this choice
    // along with the table.
    EXPECT_EQ(answer.Json()["message"], c.code == 405 ? "the server does not allow this method on "
                                                        "the requested resource"
                                                      : "Upgrade request required")
        << c.method << " " << c.path;
  }
}

// Uses its own cluster because the options are handed to the constructor, whereas the fixture's
// cluster is built with the defaults.
TEST(FakeClusterOptions, PlainKubernetesHasNoPlatformVersionAndPlainHttpWorks) {
  Options options;
  options.tls = false;
  // Clearing the platform version removes /version/halvoreen, which then answers 404, while the
  // Kubernetes /version goes on working.
  options.halvoreen_version.clear();
  FakeCluster cluster(options);
  ASSERT_TRUE(cluster.Start());
  // The match stops at the colon because the port is not fixed by the test. Without TLS there is
  // no certificate authority to point a client to, so CaPath is empty.
  EXPECT_THAT(cluster.BaseUrl(), HasSubstr("http://127.0.0.1:"));
  EXPECT_TRUE(cluster.CaPath().empty());
  Http http(cluster);
  auto missing = http.Get("/version/halvoreen");
  EXPECT_EQ(missing.code, 404);
  EXPECT_EQ(missing.Json()["reason"], "NotFound");
  EXPECT_EQ(http.Get("/version").code, 200);
}

TEST_F(FakeClusterTest, RefusesMissingAndWrongTokens) {
  // A second client on the same cluster, so that dropping its token leaves the one in http_
  // untouched.
  Http anonymous(cluster_);
  anonymous.SetToken("");
  auto no_token = anonymous.Get(pods_);
  EXPECT_EQ(no_token.code, 401);
  // Failures come as a Status object that repeats the HTTP code in its body, so a client can work
  // from the body alone.
  EXPECT_EQ(no_token.Json()["kind"], "Status");
  EXPECT_EQ(no_token.Json()["reason"], "Unauthorized");
  EXPECT_EQ(no_token.Json()["code"], 401);
  EXPECT_EQ(anonymous.Get("/version").code, 200);  // readable without a login
  Http wrong(cluster_);
  wrong.SetToken("not-a-token");
  EXPECT_EQ(wrong.Get(pods_).code, 401);
  // Shows that the fixture's token is valid now, which gives the 401 at the end of the test its
  // meaning.
  EXPECT_EQ(http_.Get(pods_).code, 200);

  // The current user, and revoking the login through its access token.
  auto me = http_.Get("/apis/user.halvoreen.io/v1/users/~");
  EXPECT_EQ(me.Json()["metadata"]["name"], "developer");
  // The access token object is named by the token itself, so deleting it revokes the login that
  // makes this very request. http_ gets 401 from here on, so steps that need the login must come
  // earlier.
  EXPECT_EQ(http_.Delete("/apis/oauth.halvoreen.io/v1/oauthaccesstokens/" + cluster_.Token()).code,
            200);
  EXPECT_EQ(http_.Get(pods_).code, 401);
}

// With no tokens configured and authentication off, a request without a token is served, where the
// fixture's cluster answers 401. Asking who the user is still fails, with 403 and not 401, because
// there is no named user to return.
TEST(FakeClusterOptions, UnauthenticatedServerAcceptsAnyone) {
  Options options;
  options.unauthenticated = true;
  options.tokens.clear();
  FakeCluster cluster(options);
  ASSERT_TRUE(cluster.Start());
  Http http(cluster);
  http.SetToken("");
  EXPECT_EQ(http.Get("/api/v1/namespaces/default/pods").code, 200);
  // The anonymous user cannot read "~", as on a real cluster.
  auto me = http.Get("/apis/user.halvoreen.io/v1/users/~");
  EXPECT_EQ(me.code, 403);
  EXPECT_EQ(me.Json()["reason"], "Forbidden");
}

// Takes one object through its whole life. The versions chain: each update has to carry the
// resourceVersion left by the write before it.
TEST_F(FakeClusterTest, CreateGetUpdateDeleteFollowTheApiConventions) {
  auto created = http_.Post(cms_, ConfigMap("web"));
  ASSERT_EQ(created.code, 201) << created.body;
  // This is the ConfigMap as the server stored it, with uid, creation time, generation and
  // resourceVersion filled in. It is the base of the first update, so it also supplies the version
  // which that update needs.
  json pod = created.Json();
  EXPECT_FALSE(pod["metadata"]["uid"].get<std::string>().empty());
  EXPECT_FALSE(pod["metadata"]["creationTimestamp"].get<std::string>().empty());
  EXPECT_EQ(pod["metadata"]["namespace"], "myproject");
  EXPECT_EQ(pod["metadata"]["generation"], 1);
  const std::string rv = pod["metadata"]["resourceVersion"];

  auto again = http_.Post(cms_, ConfigMap("web"));
  EXPECT_EQ(again.code, 409);
  EXPECT_EQ(again.Json()["reason"], "AlreadyExists");
  EXPECT_EQ(again.Json()["message"], "configmaps \"web\" already exists");
  EXPECT_EQ(again.Json()["details"]["name"], "web");
  EXPECT_EQ(again.Json()["details"]["kind"], "configmaps");

  // Updates: the right resourceVersion wins, a stale one conflicts.
  json change = pod;
  // change keeps the resourceVersion from the creation. The first Put matches it and moves the
  // object to a new version, so the very same body sent a second time is out of date and gets 409.
  change["metadata"]["labels"]["tier"] = "front";
  auto updated = http_.Put(cms_ + "/web", change);
  ASSERT_EQ(updated.code, 200) << updated.body;
  EXPECT_NE(updated.Json()["metadata"]["resourceVersion"], rv);
  EXPECT_EQ(updated.Json()["metadata"]["uid"], pod["metadata"]["uid"]);
  auto stale = http_.Put(cms_ + "/web", change);
  EXPECT_EQ(stale.code, 409);
  EXPECT_EQ(stale.Json()["reason"], "Conflict");
  EXPECT_THAT(stale.Json()["message"].get<std::string>(),
              HasSubstr("Operation cannot be fulfilled on configmaps \"web\""));
  // A label change keeps the generation; a change of content bumps it.
  EXPECT_EQ(updated.Json()["metadata"]["generation"], 1);
  // Starts from the answer to the last successful Put, since that holds the current
  // resourceVersion. The data change then raises the generation from 1 to 2, after the label
  // change had left it at 1.
  json content = updated.Json();
  content["data"]["k"] = "changed";
  EXPECT_EQ(http_.Put(cms_ + "/web", content).Json()["metadata"]["generation"], 2);

  auto got = http_.Get(cms_ + "/web");
  EXPECT_EQ(got.Json()["metadata"]["labels"]["tier"], "front");
  EXPECT_EQ(got.Json()["kind"], "ConfigMap");

  auto deleted = http_.Delete(cms_ + "/web");
  EXPECT_EQ(deleted.code, 200);
  auto gone = http_.Get(cms_ + "/web");
  EXPECT_EQ(gone.code, 404);
  EXPECT_EQ(gone.Json()["reason"], "NotFound");
  EXPECT_EQ(gone.Json()["message"], "configmaps \"web\" not found");
  // Deleting again is a 404 and not a silent success, so a caller that may delete twice has to
  // accept that answer.
  EXPECT_EQ(http_.Delete(cms_ + "/web").code, 404);

  // Group resources are named with their group in messages.
  auto dc = http_.Get("/apis/apps.halvoreen.io/v1/namespaces/myproject/deploymentconfigs/x");
  EXPECT_EQ(dc.Json()["message"], "deploymentconfigs.apps.halvoreen.io \"x\" not found");
  EXPECT_EQ(dc.Json()["details"]["group"], "apps.halvoreen.io");
}

// Each rejected body below has one thing wrong with it, so the code, reason and message can be
// tied to that one rule.
TEST_F(FakeClusterTest, CreateChecksNamesNamespacesAndBodies) {
  json generated = Pod("");
  // The key is removed, not just left empty, so the object has generateName as its only source of
  // a name.
  generated["metadata"].erase("name");
  generated["metadata"]["generateName"] = "web-";
  auto made = http_.Post(pods_, generated);
  ASSERT_EQ(made.code, 201) << made.body;
  std::string name = made.Json()["metadata"]["name"];
  EXPECT_TRUE(name.starts_with("web-")) << name;
  // The prefix web- has 4 characters and the server appends 5, which makes 9. The suffix differs
  // between runs, so the prefix and the length are all that is compared.
  EXPECT_EQ(name.size(), 9u);

  struct Case {
    std::string path;
    json body;
    int code;
    std::string reason;
    std::string message_part;
  };
  // Has neither name nor generateName, so the server cannot make up a name and reports the field
  // as required.
  json nameless = Pod("");
  nameless["metadata"].erase("name");
  // The name starts with a digit. Service names follow the stricter DNS-1035 label rule, which
  // wants a letter first, while an RFC 1123 subdomain may begin with a digit.
  json svc = {{"apiVersion", "v1"},
              {"kind", "Service"},
              {"metadata", {{"name", "9svc"}}},
              {"spec", json::object()}};
  // A label value may have 63 characters at most, so 64 is the shortest one that must be refused.
  json long_label = Pod("labelled", {{"app", std::string(64, 'a')}});
  json wrong_ns = Pod("elsewhere");
  wrong_ns["metadata"]["namespace"] = "other";
  json nameless_ns = Pod("p");
  // Drops the namespace from the body so that it cannot disagree with the path. What is left to
  // complain about is that the namespace in the path does not exist, which gives 404 and not the
  // 400 for a mismatch.
  nameless_ns["metadata"].erase("namespace");
  json wrong_version = Pod("v");
  wrong_version["apiVersion"] = "apps/v1";
  const std::vector<Case> cases = {
      {pods_, nameless, 422, "Invalid", "metadata.name: Required value"},
      {pods_, Pod("Upper_Case"), 422, "Invalid", "a lowercase RFC 1123 subdomain"},
      {"/api/v1/namespaces/myproject/services", svc, 422, "Invalid", "a DNS-1035 label"},
      {pods_, long_label, 422, "Invalid", "must be no more than 63 characters"},
      {"/api/v1/namespaces/nowhere/pods", nameless_ns, 404, "NotFound",
       "namespaces \"nowhere\" not found"},
      {pods_, wrong_ns, 400, "BadRequest", "does not match the namespace"},
      {pods_, wrong_version, 400, "BadRequest", "does not match the expected API version"},
  };
  for (const auto& c : cases) {
    auto r = http_.Post(c.path, c.body);
    // The request body and the answer are added to the failure text, since the loop gives no other
    // hint of which case went wrong.
    EXPECT_EQ(r.code, c.code) << c.body.dump() << " -> " << r.body;
    EXPECT_EQ(r.Json()["reason"], c.reason) << r.body;
    EXPECT_THAT(r.Json()["message"].get<std::string>(), HasSubstr(c.message_part)) << r.body;
  }
  auto invalid = http_.Post(pods_, nameless).Json();
  EXPECT_EQ(invalid["details"]["causes"][0]["field"], "metadata.name");
  // A validation error names the kind, Pod, in its details, while the AlreadyExists answer for a
  // ConfigMap uses the plural resource name, configmaps. A client that reads details.kind meets
  // both forms.
  EXPECT_EQ(invalid["details"]["kind"], "Pod");
  // Sent as raw text because a json value could not hold it. A body that does not parse is a bad
  // request, 400, and not a validation error, 422.
  EXPECT_EQ(http_.Do("POST", pods_, "{not json").code, 400);
}

// The four pods cover the combinations the selectors need: both labels, app with another value,
// and no labels at all.
TEST_F(FakeClusterTest, LabelAndFieldSelectorsFilterLists) {
  ASSERT_TRUE(cluster_.Put(Pod("a", {{"app", "web"}, {"tier", "front"}})));
  ASSERT_TRUE(cluster_.Put(Pod("b", {{"app", "web"}, {"tier", "back"}})));
  ASSERT_TRUE(cluster_.Put(Pod("c", {{"app", "db"}})));
  ASSERT_TRUE(cluster_.Put(Pod("d")));
  struct Case {
    std::string selector;
    std::vector<std::string> names;
  };
  // Negative forms also match objects that lack the label: app!=web and app notin (web) both give
  // c, whose app is db, and d, which has no app. A comma outside parentheses joins requirements
  // that must all hold, so app=web,tier=back leaves just b.
  const std::vector<Case> cases = {
      {"", {"a", "b", "c", "d"}},
      {"app=web", {"a", "b"}},
      {"app==web", {"a", "b"}},
      {"app!=web", {"c", "d"}},
      {"app in (web,db)", {"a", "b", "c"}},
      {"app notin (web)", {"c", "d"}},
      {"tier", {"a", "b"}},
      {"!tier", {"c", "d"}},
      {"app=web,tier=back", {"b"}},
      {"app in (web), tier notin (front)", {"b"}},
  };
  for (const auto& c : cases) {
    std::string escaped;
    // Escapes the characters that the selectors above use and that could be misread in a query
    // string. Any other character is passed on unchanged, so a new case with, say, a plus sign or
    // an ampersand needs a branch of its own.
    for (char ch : c.selector) {
      if (ch == ' ')
        escaped += "%20";
      else if (ch == '!')
        escaped += "%21";
      else if (ch == '=')
        escaped += "%3D";
      else if (ch == '(')
        escaped += "%28";
      else if (ch == ')')
        escaped += "%29";
      else if (ch == ',')
        escaped += "%2C";
      else
        escaped += ch;
    }
    auto r = http_.Get(pods_ + "?labelSelector=" + escaped);
    ASSERT_EQ(r.code, 200) << r.body;
    EXPECT_EQ(Names(r.Json()), c.names) << c.selector;
  }
  // The values of in must be in parentheses. A malformed selector is refused with 400 and is not
  // treated as one that matches nothing.
  auto bad = http_.Get(pods_ + "?labelSelector=app%20in%20web");
  EXPECT_EQ(bad.code, 400);
  EXPECT_EQ(bad.Json()["reason"], "BadRequest");

  // Lists carry the collection's kind and resourceVersion, items no kind.
  auto list = http_.Get(pods_).Json();
  EXPECT_EQ(list["kind"], "PodList");
  EXPECT_EQ(list["apiVersion"], "v1");
  EXPECT_FALSE(list["metadata"]["resourceVersion"].get<std::string>().empty());
  EXPECT_FALSE(list["items"][0].contains("kind"));

  EXPECT_THAT(Names(http_.Get(pods_ + "?fieldSelector=metadata.name%3Dc").Json()),
              ElementsAre("c"));
  EXPECT_THAT(Names(http_.Get(pods_ + "?fieldSelector=metadata.name!%3Dc").Json()),
              ElementsAre("a", "b", "d"));
  // Classes and plans have two names. The selectors below filter on fields of the spec, while
  // Names returns metadata.name, so asking for redis gives class-2.
  ASSERT_TRUE(cluster_.Seed(R"(
serviceClasses:
- name: class-1
  externalName: mysql-persistent
  plans: [{name: plan-1, externalName: default}]
- name: class-2
  externalName: redis
  plans: [{name: plan-2, externalName: dev}, {name: plan-3, externalName: prod}]
)"));
  auto classes = http_.Get(
      "/apis/servicecatalog.k8s.io/v1beta1/"
      "clusterserviceclasses?fieldSelector=spec.externalName%3Dredis");
  EXPECT_THAT(Names(classes.Json()), ElementsAre("class-2"));
  // The seed nests plans under their class, and each stored plan points back through
  // spec.clusterServiceClassRef.name, which is what this selector matches. The doubled %3D is the
  // == form of equality.
  auto plans = http_.Get(
      "/apis/servicecatalog.k8s.io/v1beta1/clusterserviceplans?fieldSelector="
      "spec.clusterServiceClassRef.name%3D%3Dclass-2");
  EXPECT_THAT(Names(plans.Json()), ElementsAre("plan-2", "plan-3"));
  // Across namespaces.
  EXPECT_EQ(Names(http_.Get("/api/v1/pods").Json()).size(), 4u);
}

// The order of the containers matters: app is at index 0, which the JSON patch addresses by
// position, and it has the single variable A=1 that the strategic merge adds to. The second
// container shows what happens to entries that a change does not mention.
json DeploymentConfig(const std::string& name) {
  json dc = testing::RollingDeploymentConfig(
      name, {{{"name", "app"}, {"image", "busybox"}, {"env", {{{"name", "A"}, {"value", "1"}}}}},
             {{"name", "side"}, {"image", "busybox"}}});
  dc["metadata"]["labels"] = {{"app", "demo"}};
  return dc;
}

// The patches build on one another, all on the same object, so each expectation includes the
// effect of the earlier ones.
TEST_F(FakeClusterTest, PatchesOfEveryKind) {
  const std::string dcs = "/apis/apps.halvoreen.io/v1/namespaces/myproject/deploymentconfigs";
  ASSERT_EQ(http_.Post(dcs, DeploymentConfig("web")).code, 201);
  // JSON patch, as the link code sends it.
  auto linked = http_.Patch(dcs + "/web",
                            json::array({{{"op", "add"},
                                          {"path", "/spec/template/spec/containers/0/envFrom"},
                                          {"value", {{{"secretRef", {{"name", "db"}}}}}}}}),
                            "application/json-patch+json");
  ASSERT_EQ(linked.code, 200) << linked.body;
  EXPECT_EQ(
      linked.Json()["spec"]["template"]["spec"]["containers"][0]["envFrom"][0]["secretRef"]["name"],
      "db");
  // Creation gave generation 1, and adding envFrom changes the spec, so the patch counts as a
  // content change and makes it 2.
  EXPECT_EQ(linked.Json()["metadata"]["generation"], 2);
  // JSON Patch requires the target of a remove to exist. A well-formed patch that cannot be
  // applied is answered with 422, not with 400.
  auto failed =
      http_.Patch(dcs + "/web", json::array({{{"op", "remove"}, {"path", "/spec/nothing/here"}}}),
                  "application/json-patch+json");
  EXPECT_EQ(failed.code, 422);
  // Merge patch: null removes, objects merge.
  auto merged =
      http_.Patch(dcs + "/web", {{"metadata", {{"labels", {{"app", nullptr}, {"x", "y"}}}}}},
                  "application/merge-patch+json");
  ASSERT_EQ(merged.code, 200) << merged.body;
  // The object had app=demo. The null removes that label and x is added, so the labels must be
  // exactly x=y.
  EXPECT_EQ(merged.Json()["metadata"]["labels"], json({{"x", "y"}}));
  // Strategic merge: containers merge by name, env by name.
  auto strategic =
      http_.Patch(dcs + "/web",
                  {{"spec",
                    {{"template",
                      {{"spec",
                        {{"containers",
                          {{{"name", "side"}, {"image", "nginx"}},
                           {{"name", "app"}, {"env", {{{"name", "B"}, {"value", "2"}}}}}}}}}}}}}},
                  "application/strategic-merge-patch+json");
  ASSERT_EQ(strategic.code, 200) << strategic.body;
  // The patch names side before app, but the result keeps the stored order because entries are
  // matched by name and not by position. app gets B=2 next to its old A=1 and keeps its image,
  // which the patch does not mention; side gets the new image.
  const json containers = strategic.Json()["spec"]["template"]["spec"]["containers"];
  ASSERT_EQ(containers.size(), 2u);
  EXPECT_EQ(containers[0]["name"], "app");
  EXPECT_EQ(containers[0]["image"], "busybox");
  EXPECT_EQ(containers[0]["env"].size(), 2u);
  EXPECT_EQ(containers[1]["image"], "nginx");
  // The $patch entry is an instruction and not data: it removes the container with that name,
  // which takes the list from two to one. Leaving side out of the patch would have kept it.
  auto removed = http_.Patch(
      dcs + "/web",
      {{"spec",
        {{"template", {{"spec", {{"containers", {{{"name", "side"}, {"$patch", "delete"}}}}}}}}}}},
      "application/strategic-merge-patch+json");
  EXPECT_EQ(removed.Json()["spec"]["template"]["spec"]["containers"].size(), 1u);
  // An unsupported patch type is refused with 415. The next line uses a supported type on a
  // missing object and so reaches the 404.
  EXPECT_EQ(http_.Patch(dcs + "/web", json::object(), "application/apply-patch+yaml").code, 415);
  EXPECT_EQ(http_.Patch(dcs + "/none", json::object(), "application/merge-patch+json").code, 404);
}

// Sends the same edited object first to the main path and then to its status path, to show which
// half of the edit each of them takes.
TEST_F(FakeClusterTest, StatusIsWrittenOnlyThroughItsSubresource) {
  json pvc = {
      {"apiVersion", "v1"},
      {"kind", "PersistentVolumeClaim"},
      {"metadata", {{"name", "data"}}},
      {"spec",
       {{"accessModes", {"ReadWriteOnce"}}, {"resources", {{"requests", {{"storage", "1Gi"}}}}}}}};
  const std::string pvcs = "/api/v1/namespaces/myproject/persistentvolumeclaims";
  ASSERT_EQ(http_.Post(pvcs, pvc).code, 201);
  // The claim is bound by a controller after the create, so its status has to be waited for. The
  // optional is empty while the object does not exist, hence the test of o before it is
  // dereferenced.
  ASSERT_TRUE(cluster_.WaitFor("", "persistentvolumeclaims", "myproject", "data",
                               [](const std::optional<json>& o) {
                                 return o && (*o)["status"].value("phase", "") == "Bound";
                               }));
  json got = http_.Get(pvcs + "/data").Json();
  EXPECT_EQ(got["status"]["capacity"]["storage"], "1Gi");
  // Changes both the status and a label. The main path stores the label and drops the new phase
  // without an error, so the answer still says Bound.
  json attempt = got;
  attempt["status"]["phase"] = "Lost";
  attempt["metadata"]["labels"] = {{"k", "v"}};
  auto put = http_.Put(pvcs + "/data", attempt);
  ASSERT_EQ(put.code, 200) << put.body;
  EXPECT_EQ(put.Json()["status"]["phase"], "Bound");
  EXPECT_EQ(put.Json()["metadata"]["labels"]["k"], "v");
  // The Put above moved the object to a new version. Without this copy the status update would
  // carry an outdated resourceVersion and end in a conflict.
  attempt["metadata"]["resourceVersion"] = put.Json()["metadata"]["resourceVersion"];
  auto status = http_.Put(pvcs + "/data/status", attempt);
  ASSERT_EQ(status.code, 200) << status.body;
  EXPECT_EQ(status.Json()["status"]["phase"], "Lost");
}

TEST_F(FakeClusterTest, WatchReportsChangesInOrderAndResumes) {
  ASSERT_EQ(http_.Post(cms_, ConfigMap("first")).code, 201);
  // The version of the list is taken after first was created, so a watch that starts from it
  // leaves first out and reports just what follows.
  const std::string rv = http_.Get(cms_).Json()["metadata"]["resourceVersion"];
  // Changes made before the watch opens are replayed from its resourceVersion.
  ASSERT_EQ(http_.Post(cms_, ConfigMap("second", {{"app", "x"}})).code, 201);
  json second = http_.Get(cms_ + "/second").Json();
  second["metadata"]["labels"]["app"] = "y";
  ASSERT_EQ(http_.Put(cms_ + "/second", second).code, 200);
  ASSERT_EQ(http_.Delete(cms_ + "/second").code, 200);
  // The predicate sees the events collected so far and ends the watch once there are three. By now
  // second no longer exists, so its events can come from the recorded history but not from the
  // current state.
  auto events = http_.Watch(cms_ + "?watch=true&resourceVersion=" + rv,
                            [](const std::vector<json>& e) { return e.size() >= 3; });
  ASSERT_GE(events.size(), 3u);
  std::vector<std::string> types;
  for (const auto& e : events) {
    // Each event is ADDED/MODIFIED/DELETED with the whole object.
    types.push_back(e["type"]);
    EXPECT_EQ(e["object"]["metadata"]["name"], "second");
    EXPECT_EQ(e["object"]["kind"], "ConfigMap");
  }
  EXPECT_THAT(types, ElementsAre("ADDED", "MODIFIED", "DELETED"));
}

// Gives no resourceVersion, so the watch begins with an ADDED event for each matching object that
// already exists and then goes on with live changes.
TEST_F(FakeClusterTest, WatchSendsExistingObjectsThenLiveChanges) {
  ASSERT_TRUE(cluster_.Put(ConfigMap("early", {{"app", "live"}})));
  auto events = http_.Watch(
      cms_ + "?watch=1&labelSelector=app%3Dlive",
      [](const std::vector<json>& e) { return e.size() >= 3; },
      [&](const std::vector<json>& e) {
        // The first event proves that the stream is open, so changes made now arrive as live ones.
        // The callback runs again for later events, and without this check it would write the
        // objects a second time.
        if (e.size() != 1) return;
        json p = ConfigMap("later", {{"app", "live"}});
        // An assertion in here returns from the lambda and not from the test, so the check on the
        // number of events after the watch is still needed.
        ASSERT_TRUE(cluster_.Put(p));
        p = *cluster_.Get("", "configmaps", "myproject", "later");
        p["metadata"]["labels"]["app"] = "gone";  // leaves the selector
        ASSERT_TRUE(cluster_.Put(p));
      });
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["type"], "ADDED");
  EXPECT_EQ(events[0]["object"]["metadata"]["name"], "early");
  EXPECT_EQ(events[1]["type"], "ADDED");
  EXPECT_EQ(events[1]["object"]["metadata"]["name"], "later");
  // The object still exists in the cluster. It has stopped matching the selector, and for a
  // filtered watch that is reported as DELETED.
  EXPECT_EQ(events[2]["type"], "DELETED");
  EXPECT_EQ(events[2]["object"]["metadata"]["name"], "later");
}

// Needs its own cluster for the short watch timeout of 300 milliseconds, which lets the first
// request end without anyone closing it.
TEST(FakeClusterWatch, ServerEndsWatchesAndReportsExpiredVersions) {
  Options options;
  options.watch_timeout = std::chrono::milliseconds(300);
  FakeCluster cluster(options);
  ASSERT_TRUE(cluster.Start());
  Http http(cluster);
  // The server closes the stream by itself; curl sees a clean end.
  auto ended = http.Do("GET", "/api/v1/namespaces/myproject/pods?watch=true");
  EXPECT_EQ(ended.curl, CURLE_OK);
  EXPECT_EQ(ended.code, 200);
  // Do returns when the stream has ended, so by this point the server must no longer count the
  // watch as open.
  EXPECT_EQ(cluster.OpenWatches(), 0);

  // Discards the recorded changes, so version 1 can no longer be replayed and a watch from there
  // has to fail.
  cluster.CompactHistory();
  auto events = http.Watch("/api/v1/namespaces/myproject/pods?watch=true&resourceVersion=1",
                           [](const std::vector<json>& e) { return !e.empty(); });
  // The expired version arrives as an ERROR event inside the stream, with 410 in the event's
  // object, so a client has to look at event types and not just at the HTTP status. A version that
  // is not a number fails earlier, as a plain 400 answer.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["type"], "ERROR");
  EXPECT_EQ(events[0]["object"]["code"], 410);
  EXPECT_EQ(events[0]["object"]["reason"], "Expired");
  EXPECT_EQ(http.Get("/api/v1/namespaces/myproject/pods?watch=true&resourceVersion=x").code, 400);
}

TEST_F(FakeClusterTest, CloseWatchesEndsOpenStreams) {
  // Written by the watcher thread and read here after join, which orders the two accesses, so no
  // lock is needed.
  HttpResult result;
  std::thread watcher([&] {
    // The thread has a client of its own and does not share http_ with the test's thread.
    Http http(cluster_);
    result = http.Do("GET", "/api/v1/namespaces/default/secrets?watch=true");
  });
  // CloseWatches acts on streams that are open. If it ran before the thread's request arrived, it
  // would find nothing to close and the watch would go on.
  ASSERT_TRUE(cluster_.WaitForWatches(1));
  cluster_.CloseWatches("secrets");
  watcher.join();
  EXPECT_EQ(result.curl, CURLE_OK);
  EXPECT_EQ(result.code, 200);
  EXPECT_EQ(cluster_.OpenWatches(), 0);
}

// Each round creates an owner and a dependent Secret, deletes the owner under one propagation
// policy and looks at what is left. The rounds reuse the same names, so each has to clean up after
// itself.
TEST_F(FakeClusterTest, DeletionPropagatesToOwnedObjects) {
  const std::string dcs = "/apis/apps.halvoreen.io/v1/namespaces/myproject/deploymentconfigs";
  // An owner reference needs the owner's uid, which the server assigns, so this takes the answer
  // to the create request and not the body that was sent.
  auto secret_of = [&](const std::string& name, const json& owner) {
    return json{{"apiVersion", "v1"},
                {"kind", "Secret"},
                {"metadata",
                 {{"name", name},
                  {"ownerReferences",
                   {{{"apiVersion", "apps.halvoreen.io/v1"},
                     {"kind", "DeploymentConfig"},
                     {"name", owner["metadata"]["name"]},
                     {"uid", owner["metadata"]["uid"]}}}}}}};
  };
  struct Case {
    std::string policy;
    bool dependent_survives;
  };
  for (const Case& c :
       {Case{"Background", false}, Case{"Foreground", false}, Case{"Orphan", true}}) {
    // Adds the policy to failure messages, since the rounds are otherwise alike.
    SCOPED_TRACE(c.policy);
    auto owner = http_.Post(dcs, DeploymentConfig("owner"));
    ASSERT_EQ(owner.code, 201);
    ASSERT_EQ(
        http_.Post("/api/v1/namespaces/myproject/secrets", secret_of("dep", owner.Json())).code,
        201);
    // Lets the rollout of the owner settle first, so that the deletion also has a replication
    // controller and a pod to deal with.
    ASSERT_TRUE(cluster_.WaitForControllers());
    auto deleted = http_.Delete(
        dcs + "/owner",
        json{{"kind", "DeleteOptions"}, {"apiVersion", "v1"}, {"propagationPolicy", c.policy}}
            .dump());
    ASSERT_EQ(deleted.code, 200) << deleted.body;
    ASSERT_TRUE(cluster_.WaitForControllers());
    auto dep = cluster_.Get("", "secrets", "myproject", "dep");
    EXPECT_EQ(dep.has_value(), c.dependent_survives);
    if (dep) {
      // Orphaning keeps the dependent and also strips its reference, so it no longer points to an
      // owner that is gone. It is then deleted by hand to free the name dep for any round that may
      // follow.
      EXPECT_FALSE((*dep)["metadata"].contains("ownerReferences"));
      cluster_.Delete("", "secrets", "myproject", "dep");
    }
    // The rollout's replication controller and pod go with their owner too.
    EXPECT_TRUE(cluster_.List("", "pods", "myproject", "deploymentconfig=owner").empty() ||
                c.dependent_survives);
    ASSERT_TRUE(cluster_.WaitForControllers());
    // Orphan leaves the replication controllers in place as well, so they are deleted one by one.
    // The wait after the loop lets the cluster react before the next round creates owner again.
    for (const auto& rc : cluster_.List("", "replicationcontrollers", "myproject")) {
      cluster_.Delete("", "replicationcontrollers", "myproject", rc["metadata"]["name"]);
    }
    ASSERT_TRUE(cluster_.WaitForControllers());
  }
  // deletecollection by label.
  for (const char* n : {"l1", "l2"}) {
    json s = {
        {"apiVersion", "v1"},
        {"kind", "Secret"},
        {"metadata", {{"name", n}, {"namespace", "myproject"}, {"labels", {{"app", "gone"}}}}}};
    ASSERT_TRUE(cluster_.Put(s));
  }
  // DELETE on the collection path removes the objects that the selector picks, here the two
  // Secrets labelled app=gone. Without a selector it would address the whole collection.
  auto collection = http_.Delete("/api/v1/namespaces/myproject/secrets?labelSelector=app%3Dgone");
  EXPECT_EQ(collection.code, 200);
  EXPECT_TRUE(cluster_.List("", "secrets", "myproject", "app=gone").empty());
}

TEST_F(FakeClusterTest, FaultsFailOrDelayMatchingRequests) {
  // times is left at its default, so the fault applies to one matching request. The first GET of
  // the pods fails with 503 and the second is served normally.
  Fault unavailable;
  unavailable.method = "GET";
  unavailable.path_contains = "/pods";
  unavailable.code = 503;
  cluster_.InjectFault(unavailable);
  auto failed = http_.Get(pods_);
  EXPECT_EQ(failed.code, 503);
  EXPECT_EQ(failed.Json()["reason"], "ServiceUnavailable");
  EXPECT_EQ(http_.Get(pods_).code, 200);  // only the next one
  Fault forbidden;
  forbidden.path_contains = "/secrets";
  forbidden.code = 403;
  forbidden.message = "no secrets for you";
  // Two requests use this fault up: the one that checks the message and the one that checks the
  // code. The third gets 200. No method is set here, so the path is what selects the request.
  forbidden.times = 2;
  cluster_.InjectFault(forbidden);
  EXPECT_EQ(http_.Get("/api/v1/namespaces/myproject/secrets").Json()["message"],
            "no secrets for you");
  EXPECT_EQ(http_.Get("/api/v1/namespaces/myproject/secrets").code, 403);
  EXPECT_EQ(http_.Get("/api/v1/namespaces/myproject/secrets").code, 200);
  Fault slow;
  slow.path_contains = "/configmaps";
  // Code 0 means that the request is not failed: it is held for the delay and then answered as
  // usual, hence the 200.
  slow.code = 0;
  slow.delay = std::chrono::milliseconds(50);
  cluster_.InjectFault(slow);
  EXPECT_EQ(http_.Get("/api/v1/namespaces/myproject/configmaps").code, 200);
  // Requests are recorded in order, so the last entry is the delayed GET just made. The user comes
  // from the token that was sent, so this also covers the mapping from token to user.
  auto requests = cluster_.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().path, "/api/v1/namespaces/myproject/configmaps");
  EXPECT_EQ(requests.back().user, "developer");
}

TEST_F(FakeClusterTest, ProjectRequestsMakeProjectsWithADefaultServiceAccount) {
  const std::string projects = "/apis/project.halvoreen.io/v1/projects";
  // Taken before the project is requested, so the watch below replays its creation even though it
  // opens afterwards.
  const std::string rv = http_.Get(projects).Json()["metadata"]["resourceVersion"];
  auto made = http_.Post("/apis/project.halvoreen.io/v1/projectrequests",
                         {{"apiVersion", "project.halvoreen.io/v1"},
                          {"kind", "ProjectRequest"},
                          {"metadata", {{"name", "newproj"}}}});
  ASSERT_EQ(made.code, 201) << made.body;
  EXPECT_EQ(made.Json()["kind"], "Project");
  auto events = http_.Watch(
      projects + "?watch=true&fieldSelector=metadata.name%3Dnewproj&resourceVersion=" + rv,
      [](const std::vector<json>& e) { return !e.empty(); });
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0]["type"], "ADDED");
  EXPECT_EQ(events[0]["object"]["kind"], "Project");
  EXPECT_EQ(events[0]["object"]["status"]["phase"], "Active");
  // The default service account is made for the new namespace and may not be there yet. A watch
  // without a resourceVersion covers both cases: an existing account is reported at once and a
  // later one when it appears.
  auto accounts = http_.Watch(
      "/api/v1/namespaces/newproj/serviceaccounts?watch=true&fieldSelector=metadata.name%3Ddefault",
      [](const std::vector<json>& e) { return !e.empty(); });
  ASSERT_FALSE(accounts.empty());
  EXPECT_EQ(accounts[0]["object"]["metadata"]["name"], "default");
  EXPECT_THAT(Names(http_.Get(projects).Json()), ::testing::Contains("newproj"));
  EXPECT_EQ(http_.Get(projects + "/newproj").Json()["metadata"]["name"], "newproj");
  auto again = http_.Post("/apis/project.halvoreen.io/v1/projectrequests",
                          {{"metadata", {{"name", "newproj"}}}});
  // The request is of another kind than the project it makes, but a name that is taken is still
  // reported as AlreadyExists.
  EXPECT_EQ(again.code, 409);
  EXPECT_EQ(again.Json()["reason"], "AlreadyExists");

  // Deleting the project removes the namespace and what is in it.
  json secret = {{"apiVersion", "v1"},
                 {"kind", "Secret"},
                 {"metadata", {{"name", "s"}, {"namespace", "newproj"}}}};
  ASSERT_TRUE(cluster_.Put(secret));
  EXPECT_EQ(http_.Delete(projects + "/newproj").code, 200);
  // The delete may be answered before the namespace is cleared, so this waits until it is gone
  // before looking for the Secret. Namespaces are cluster-scoped, which is why the namespace
  // argument is empty.
  ASSERT_TRUE(cluster_.WaitFor("", "namespaces", "", "newproj",
                               [](const std::optional<json>& o) { return !o.has_value(); }));
  EXPECT_FALSE(cluster_.Get("", "secrets", "newproj", "s"));
  EXPECT_EQ(http_.Get(projects + "/newproj").code, 404);

  // Whether a user may request projects.
  auto review = http_.Post("/apis/authorization.halvoreen.io/v1/subjectaccessreviews",
                           {{"kind", "SubjectAccessReview"},
                            {"apiVersion", "authorization.halvoreen.io/v1"},
                            {"verb", "create"},
                            {"resource", "projectrequests"}});
  EXPECT_EQ(review.Json()["allowed"], true);
}

// Follows a first rollout, started by the creation alone, and then a second one that is asked for
// explicitly.
TEST_F(FakeClusterTest, DeploymentConfigRollsOutToARunningPod) {
  const std::string dcs = "/apis/apps.halvoreen.io/v1/namespaces/myproject/deploymentconfigs";
  ASSERT_EQ(http_.Post(dcs, DeploymentConfig("web")).code, 201);
  // A rollout counts as finished when the Progressing condition carries this reason; the
  // condition's type alone would also match one still under way. An absent object gives false and
  // a status without conditions is read as an empty list, so it can be polled from the very start.
  auto rolled = [](const std::optional<json>& o) {
    if (!o) return false;
    for (const auto& c : (*o)["status"].value("conditions", json::array())) {
      if (c["type"] == "Progressing" && c["reason"] == "NewReplicationControllerAvailable")
        return true;
    }
    return false;
  };
  ASSERT_TRUE(
      cluster_.WaitFor("apps.halvoreen.io", "deploymentconfigs", "myproject", "web", rolled));
  json dc = *cluster_.Get("apps.halvoreen.io", "deploymentconfigs", "myproject", "web");
  EXPECT_EQ(dc["status"]["latestVersion"], 1);
  // Equal generations mean that the controller has acted on the latest spec, so the counts beside
  // it are not left over from an earlier one.
  EXPECT_EQ(dc["status"]["observedGeneration"], dc["metadata"]["generation"]);
  EXPECT_EQ(dc["status"]["availableReplicas"], 1);
  auto pods = cluster_.List("", "pods", "myproject", "deploymentconfig=web");
  ASSERT_EQ(pods.size(), 1u);
  EXPECT_EQ(pods[0]["status"]["phase"], "Running");
  // A deployment is named after its configuration and version, so version 1 of web is web-1 and
  // the next rollout gives web-2.
  EXPECT_EQ(pods[0]["metadata"]["labels"]["deployment"], "web-1");

  // A new deployment: latest, force.
  auto started = Instantiate("web");
  ASSERT_EQ(started.code, 201) << started.body;
  EXPECT_EQ(started.Json()["status"]["latestVersion"], 2);
  // The pods are listed again after the controllers have settled. Finding a single pod, labelled
  // web-2, shows that the new one came up and the one from web-1 went away.
  ASSERT_TRUE(cluster_.WaitForControllers());
  pods = cluster_.List("", "pods", "myproject", "deploymentconfig=web");
  ASSERT_EQ(pods.size(), 1u);
  EXPECT_EQ(pods[0]["metadata"]["labels"]["deployment"], "web-2");
  EXPECT_TRUE(rolled(cluster_.Get("apps.halvoreen.io", "deploymentconfigs", "myproject", "web")));
  // Its log is that of the running pod.
  cluster_.SetLog("pods", "myproject", pods[0]["metadata"]["name"], "app", "line 1\nline 2\n");
  EXPECT_EQ(http_.Get(dcs + "/web/log?tailLines=1").body, "line 2\n");
}

// Runs one build with the default outcome and one that is told to fail, and checks the phases, the
// log and the image tag that come out of it.
TEST_F(FakeClusterTest, BuildsRunToCompletionOrScriptedFailure) {
  const std::string base = "/apis/build.halvoreen.io/v1/namespaces/myproject";
  json bc = {
      {"apiVersion", "build.halvoreen.io/v1"},
      {"kind", "BuildConfig"},
      {"metadata", {{"name", "app"}}},
      {"spec",
       {{"source", {{"git", {{"uri", "https://example.invalid/app.git"}}}}},
        {"strategy",
         {{"type", "Source"},
          {"sourceStrategy", {{"from", {{"kind", "ImageStreamTag"}, {"name", "nodejs:latest"}}}}}}},
        {"output", {{"to", {{"kind", "ImageStreamTag"}, {"name", "app:latest"}}}}}}}};
  ASSERT_EQ(http_.Post(base + "/buildconfigs", bc).code, 201);
  // The build writes its result to app:latest, so the stream app is created first. The tag itself
  // does not exist until the build completes, which the lookup further down relies on.
  ASSERT_EQ(http_
                .Post("/apis/image.halvoreen.io/v1/namespaces/myproject/imagestreams",
                      {{"apiVersion", "image.halvoreen.io/v1"},
                       {"kind", "ImageStream"},
                       {"metadata", {{"name", "app"}}}})
                .code,
            201);
  // Remembers the version before the build starts. The build may be well under way when the watch
  // opens, and replaying from here still shows every phase.
  std::string rv = http_.Get(base + "/builds").Json()["metadata"]["resourceVersion"];
  auto started =
      http_.Post(base + "/buildconfigs/app/instantiate", {{"kind", "BuildRequest"},
                                                          {"apiVersion", "build.halvoreen.io/v1"},
                                                          {"metadata", {{"name", "app"}}}});
  ASSERT_EQ(started.code, 201) << started.body;
  // Builds are numbered for each build configuration, so the first one is app-1 and the failing
  // one later is app-2.
  EXPECT_EQ(started.Json()["metadata"]["name"], "app-1");
  auto events = http_.Watch(
      base + "/builds?watch=true&fieldSelector=metadata.name%3Dapp-1&resourceVersion=" + rv,
      [](const std::vector<json>& e) {
        return !e.empty() && e.back()["object"]["status"]["phase"] == "Complete";
      });
  std::vector<std::string> phases;
  for (const auto& e : events) phases.push_back(e["object"]["status"]["phase"]);
  // Exact match: each phase must be reported once and in this order, so a skipped phase or an
  // extra update of the build would fail here.
  EXPECT_THAT(phases, ElementsAre("New", "Pending", "Running", "Complete"));
  // Following the log of a finished build returns its text and ends, and does not wait for more.
  EXPECT_THAT(http_.Get(base + "/builds/app-1/log?follow=true").body, HasSubstr("Push successful"));
  auto tag =
      http_.Get("/apis/image.halvoreen.io/v1/namespaces/myproject/imagestreamtags/app:latest");
  EXPECT_EQ(tag.code, 200) << tag.body;

  // The outcome is set by the name of the build configuration and has to be in place before the
  // next build is started. The log text given here comes back unchanged as that build's log.
  cluster_.SetBuildOutcome("app", "Failed", "error: it broke\n");
  ASSERT_EQ(
      http_.Post(base + "/buildconfigs/app/instantiate", {{"metadata", {{"name", "app"}}}}).code,
      201);
  ASSERT_TRUE(cluster_.WaitFor(
      "build.halvoreen.io", "builds", "myproject", "app-2",
      [](const std::optional<json>& o) { return o && (*o)["status"]["phase"] == "Failed"; }));
  EXPECT_EQ(http_.Get(base + "/builds/app-2/log").body, "error: it broke\n");
  // Starting a build from a configuration that does not exist is a 404, even though the body
  // itself is well formed.
  EXPECT_EQ(
      http_.Post(base + "/buildconfigs/none/instantiate", {{"metadata", {{"name", "none"}}}}).code,
      404);
}

TEST_F(FakeClusterTest, RoutesGetHostsAndServicesGetAddresses) {
  auto route = http_.Post("/apis/route.halvoreen.io/v1/namespaces/myproject/routes",
                          {{"apiVersion", "route.halvoreen.io/v1"},
                           {"kind", "Route"},
                           {"metadata", {{"name", "web"}}},
                           {"spec", {{"to", {{"kind", "Service"}, {"name", "web"}}}}}});
  ASSERT_EQ(route.code, 201) << route.body;
  // A route without a host gets one of the form name-namespace under the cluster's domain, so web
  // in myproject becomes web-myproject. The Service it points to has not been created yet, and the
  // route is accepted all the same.
  EXPECT_EQ(route.Json()["spec"]["host"], "web-myproject.apps.halvoreen.test");
  auto svc = http_.Post("/api/v1/namespaces/myproject/services",
                        {{"apiVersion", "v1"},
                         {"kind", "Service"},
                         {"metadata", {{"name", "web"}}},
                         {"spec", {{"ports", {{{"port", 8080}}}}}}});
  ASSERT_EQ(svc.code, 201) << svc.body;
  // The address is picked by the server, so the test requires just that there is one. The two
  // lines below cover defaults: targetPort copies port, here 8080, and protocol becomes TCP.
  EXPECT_FALSE(svc.Json()["spec"]["clusterIP"].get<std::string>().empty());
  EXPECT_EQ(svc.Json()["spec"]["ports"][0]["targetPort"], 8080);
  EXPECT_EQ(svc.Json()["spec"]["ports"][0]["protocol"], "TCP");
}

TEST_F(FakeClusterTest, PodLogsFollowAndTail) {
  // Two containers are needed so that a log request without a container name is ambiguous.
  ASSERT_TRUE(cluster_.Put(json{{"apiVersion", "v1"},
                                {"kind", "Pod"},
                                {"metadata", {{"name", "p"}, {"namespace", "myproject"}}},
                                {"spec", {{"containers", {{{"name", "c"}}, {{"name", "d"}}}}}}}));
  // The final false leaves the log open: it can still be added to, and a follower stays connected
  // until FinishLog. A read without follow returns what is there and does not wait.
  cluster_.SetLog("pods", "myproject", "p", "c", "one\ntwo\nthree\n", false);
  EXPECT_EQ(http_.Get(pods_ + "/p/log?container=c&tailLines=2").body, "two\nthree\n");
  auto which = http_.Get(pods_ + "/p/log");
  EXPECT_EQ(which.code, 400);
  EXPECT_THAT(which.Json()["message"].get<std::string>(), HasSubstr("choose one of: [c d]"));
  std::string seen;
  // tailLines applies to what exists when the follow begins, so the stream starts with the third
  // line, and lines added afterwards come on top of that.
  auto followed = http_.Do("GET", pods_ + "/p/log?container=c&follow=true&tailLines=1", "",
                           "application/json", [&](const std::string& chunk) {
                             seen += chunk;
                             // Compares everything received so far and not the latest chunk, since
                             // a line may arrive in pieces. The text equals this just once, so the
                             // extra line is added a single time; finishing the log is what then
                             // lets the request end.
                             if (seen == "three\n") {
                               cluster_.AppendLog("pods", "myproject", "p", "c", "four\n");
                               cluster_.FinishLog("pods", "myproject", "p", "c");
                             }
                             return true;
                           });
  EXPECT_EQ(followed.curl, CURLE_OK);
  EXPECT_EQ(seen, "three\nfour\n");
}

// Seeds builder images, a user, a project and a plain object from one YAML text and reads each of
// them back through the API.
TEST_F(FakeClusterTest, SeedsBuilderImagesUsersAndObjects) {
  ASSERT_TRUE(cluster_.Seed(R"(
builderImages:
- name: nodejs
  tags: ["10", latest]
  labels: {io.halvoreen.q7b.scripts-url: "image:///usr/libexec/q7b/bin", name: nodejs-10}
  ports: [8080/tcp]
  workingDir: /opt/app-root/src
users:
- {name: alice, token: alice-token}
projects: [team]
objects:
- apiVersion: v1
  kind: ConfigMap
  metadata: {name: settings, namespace: team}
  data: {replicas: "3", enabled: "true"}
)"));
  // The seed gives no namespace for builder images; they are found in the platform's shared
  // namespace, halvoreen.
  auto stream =
      http_.Get("/apis/image.halvoreen.io/v1/namespaces/halvoreen/imagestreams/nodejs").Json();
  ASSERT_EQ(stream["status"]["tags"].size(), 2u);
  // The digest is made by the cluster, so it is read from the stream and then joined to the
  // stream's name with an @ sign to address the image.
  std::string digest = stream["status"]["tags"][0]["items"][0]["image"];
  auto image = http_.Get(
      "/apis/image.halvoreen.io/v1/namespaces/halvoreen/imagestreamimages/nodejs@" + digest);
  ASSERT_EQ(image.code, 200) << image.body;
  const json config = image.Json()["image"]["dockerImageMetadata"]["ContainerConfig"];
  EXPECT_EQ(config["Labels"]["name"], "nodejs-10");
  EXPECT_TRUE(config["ExposedPorts"].contains("8080/tcp"));
  EXPECT_EQ(config["WorkingDir"], "/opt/app-root/src");
  auto tags = http_.Get("/apis/image.halvoreen.io/v1/namespaces/halvoreen/imagestreamtags").Json();
  EXPECT_EQ(tags["items"].size(), 2u);
  // A token from the seed works like a built-in one, so a client that uses it is identified as the
  // seeded user.
  Http alice(cluster_);
  alice.SetToken("alice-token");
  EXPECT_EQ(alice.Get("/apis/user.halvoreen.io/v1/users/~").Json()["metadata"]["name"], "alice");
  auto cm = http_.Get("/api/v1/namespaces/team/configmaps/settings").Json();
  EXPECT_EQ(cm["data"]["replicas"], "3");  // quoted YAML stays text
  // An unknown kind and text that is not YAML both make Seed return false, so callers must check
  // its result to notice a bad fixture.
  EXPECT_FALSE(cluster_.Seed("objects: [{apiVersion: v9, kind: Nope, metadata: {name: x}}]"));
  EXPECT_FALSE(cluster_.Seed("{: bad yaml"));
}

TEST_F(FakeClusterTest, CustomResourceDefinitionsServeTheirResources) {
  const std::string path = "/apis/db.example.com/v1alpha1/namespaces/myproject/databases";
  // The same path is served further down, so the 404 here shows that it is the definition which
  // makes the resource available.
  EXPECT_EQ(http_.Get(path).code, 404);
  auto crd = http_.Post(
      "/apis/apiextensions.k8s.io/v1/customresourcedefinitions",
      {{"apiVersion", "apiextensions.k8s.io/v1"},
       {"kind", "CustomResourceDefinition"},
       {"metadata", {{"name", "databases.db.example.com"}}},
       {"spec",
        {{"group", "db.example.com"},
         {"scope", "Namespaced"},
         {"names", {{"plural", "databases"}, {"kind", "Database"}, {"singular", "database"}}},
         {"versions", {{{"name", "v1alpha1"}, {"served", true}, {"storage", true}}}}}}});
  ASSERT_EQ(crd.code, 201) << crd.body;
  // Established is already set in the answer to the create, so the new resource can be used in the
  // very next request without waiting.
  EXPECT_EQ(crd.Json()["status"]["conditions"][1]["type"], "Established");
  auto created = http_.Post(path, {{"apiVersion", "db.example.com/v1alpha1"},
                                   {"kind", "Database"},
                                   {"metadata", {{"name", "db1"}}},
                                   {"spec", {{"size", 3}}}});
  ASSERT_EQ(created.code, 201) << created.body;
  EXPECT_EQ(Names(http_.Get(path).Json()), std::vector<std::string>{"db1"});
  // Defining the resource also adds its group to discovery, where clients look up kinds.
  EXPECT_EQ(http_.Get("/apis/db.example.com/v1alpha1").Json()["resources"][0]["kind"], "Database");

  // Operators installed in a namespace are listed as cluster service versions.
  ASSERT_TRUE(
      cluster_.Put({{"apiVersion", "operators.dunmere.com/v1alpha1"},
                    {"kind", "ClusterServiceVersion"},
                    {"metadata", {{"name", "db-operator.v1"}, {"namespace", "myproject"}}},
                    {"spec", {{"customresourcedefinitions", {{"owned", json::array()}}}}}}));
  // This group needs no definition beforehand, unlike db.example.com above: the object put in
  // directly can be listed over HTTP at once.
  auto csvs =
      http_.Get("/apis/operators.dunmere.com/v1alpha1/namespaces/myproject/clusterserviceversions");
  EXPECT_EQ(Names(csvs.Json()), std::vector<std::string>{"db-operator.v1"});
}

TEST_F(FakeClusterTest, ABuiltImageRollsOutItsDeploymentConfig) {
  // The classic git flow: a build's output tag triggers the rollout.
  ASSERT_TRUE(cluster_.AddBuilderImage(
      "halvoreen", "nodejs", {"latest"},
      {{"io.halvoreen.q7b.scripts-url", "image:///usr/libexec/q7b"}}, {"8080/tcp"}));
  // The stream is created without tags, so the trigger's app:latest leads to no image until the
  // build has pushed one.
  ASSERT_TRUE(cluster_.Put({{"apiVersion", "image.halvoreen.io/v1"},
                            {"kind", "ImageStream"},
                            {"metadata", {{"name", "app"}, {"namespace", "myproject"}}}}));
  json dc = DeploymentConfig("app");
  dc["metadata"]["namespace"] = "myproject";
  dc["spec"]["triggers"] = {{{"type", "ImageChange"},
                             {"imageChangeParams",
                              {{"automatic", true},
                               {"containerNames", {"app"}},
                               {"from", {{"kind", "ImageStreamTag"}, {"name", "app:latest"}}}}}}};
  ASSERT_EQ(
      http_.Post("/apis/apps.halvoreen.io/v1/namespaces/myproject/deploymentconfigs", dc).code,
      201);
  json bc = {{"apiVersion", "build.halvoreen.io/v1"},
             {"kind", "BuildConfig"},
             {"metadata", {{"name", "app"}}},
             {"spec",
              {{"source", {{"git", {{"uri", "https://example.invalid/app.git"}}}}},
               {"strategy",
                {{"type", "Source"},
                 {"sourceStrategy",
                  {{"from",
                    {{"kind", "ImageStreamTag"},
                     {"name", "nodejs:latest"},
                     {"namespace", "halvoreen"}}}}}}},
               {"output", {{"to", {{"kind", "ImageStreamTag"}, {"name", "app:latest"}}}}}}}};
  ASSERT_EQ(http_.Post("/apis/build.halvoreen.io/v1/namespaces/myproject/buildconfigs", bc).code,
            201);
  // Waiting first makes the check for 0 meaningful: the controllers have seen the configuration
  // and decided not to roll out, as opposed to not having looked yet.
  ASSERT_TRUE(cluster_.WaitForControllers());
  EXPECT_EQ((*cluster_.Get("apps.halvoreen.io", "deploymentconfigs", "myproject",
                           "app"))["status"]["latestVersion"],
            0)
      << "no image yet, so no rollout";
  ASSERT_EQ(
      http_
          .Post("/apis/build.halvoreen.io/v1/namespaces/myproject/buildconfigs/app/instantiate",
                {{"metadata", {{"name", "app"}}}})
          .code,
      201);
  // Waits for the version and the available replica together, because the version is raised before
  // the pod is up. The defaults of 0 cover a status in which these fields are not yet set.
  ASSERT_TRUE(cluster_.WaitFor("apps.halvoreen.io", "deploymentconfigs", "myproject", "app",
                               [](const std::optional<json>& o) {
                                 return o && (*o)["status"].value("latestVersion", 0) == 1 &&
                                        (*o)["status"].value("availableReplicas", 0) == 1;
                               }));
  json rolled = *cluster_.Get("apps.halvoreen.io", "deploymentconfigs", "myproject", "app");
  // The trigger has replaced the busybox image of the template with the built one. It is written
  // with its digest and not with the tag, so a later push to latest does not change what this
  // version runs.
  const std::string image = rolled["spec"]["template"]["spec"]["containers"][0]["image"];
  EXPECT_THAT(image, HasSubstr("/myproject/app@sha256:"));
  // The built image carries the builder image's labels.
  auto tag =
      http_.Get("/apis/image.halvoreen.io/v1/namespaces/myproject/imagestreamtags/app:latest")
          .Json();
  EXPECT_EQ(tag["image"]["dockerImageMetadata"]["ContainerConfig"]["Labels"]
               ["io.halvoreen.q7b.scripts-url"],
            "image:///usr/libexec/q7b");
}

// Compares a manual with an automatic image trigger on the same stream tag, so the images they
// fill in can be compared directly.
TEST_F(FakeClusterTest, ImageTriggersActByThemselvesOnlyWhenAutomatic) {
  const std::string dcs = "/apis/apps.halvoreen.io/v1/namespaces/myproject/deploymentconfigs";
  ASSERT_TRUE(cluster_.AddBuilderImage("halvoreen", "nodejs", {"latest"}, {}, {"8080/tcp"}));
  auto trigger = [](bool automatic, json names) {
    return json{
        {"type", "ImageChange"},
        {"imageChangeParams",
         {{"automatic", automatic},
          {"containerNames", names},
          {"from",
           {{"kind", "ImageStreamTag"}, {"name", "nodejs:latest"}, {"namespace", "halvoreen"}}}}}};
  };
  // Dereferences the result without a check, so it may be called only for a configuration that has
  // been created.
  auto get = [&](const std::string& name) {
    return *cluster_.Get("apps.halvoreen.io", "deploymentconfigs", "myproject", name);
  };
  auto available = [](const std::optional<json>& o) {
    return o && (*o)["status"].value("availableReplicas", 0) == 1;
  };

  // A manual trigger alone (a git component's): no rollout, even when the
  // image stream changes, until one is asked for.
  json git = DeploymentConfig("git");
  git["spec"]["triggers"] = {trigger(false, {"app"})};
  ASSERT_EQ(http_.Post(dcs, git).code, 201);
  // Gives latest a new image, which would set off an automatic trigger. The wait that follows lets
  // any such rollout show up before the version is checked to be still 0.
  ASSERT_TRUE(cluster_.AddBuilderImage("halvoreen", "nodejs", {"latest", "14"}, {}, {}));
  ASSERT_TRUE(cluster_.WaitForControllers());
  EXPECT_EQ(get("git")["status"]["latestVersion"], 0);
  EXPECT_EQ(get("git")["spec"]["template"]["spec"]["containers"][0]["image"], "busybox");
  EXPECT_TRUE(cluster_.List("", "replicationcontrollers", "myproject").empty());
  // Asking for a deployment also resolves the manual trigger: the template's image changes from
  // busybox to one from the nodejs stream.
  auto started = Instantiate("git");
  ASSERT_EQ(started.code, 201) << started.body;
  EXPECT_EQ(started.Json()["status"]["latestVersion"], 1);
  ASSERT_TRUE(
      cluster_.WaitFor("apps.halvoreen.io", "deploymentconfigs", "myproject", "git", available));
  const json image = get("git")["spec"]["template"]["spec"]["containers"][0]["image"];
  EXPECT_THAT(image.get<std::string>(), HasSubstr("nodejs"));
  // Filling in the image changes the template, but that must not start a second rollout, so the
  // version stays at 1 with a single replication controller.
  EXPECT_EQ(get("git")["status"]["latestVersion"], 1);
  EXPECT_EQ(cluster_.List("", "replicationcontrollers", "myproject").size(), 1u);

  // An automatic trigger (a supervisor component's) rolls out by itself and
  // fills in the image of every container it names, init containers too.
  json sup = DeploymentConfig("sup");
  // The image is left blank for the trigger to fill in, for the init container below as well. The
  // pod becoming available depends on that having happened.
  sup["spec"]["template"]["spec"]["containers"][0]["image"] = " ";
  sup["spec"]["template"]["spec"]["initContainers"] = {
      {{"name", "copy-files-to-volume"}, {"image", " "}}};
  // Creation satisfies both the ConfigChange and the automatic image trigger. Together they must
  // lead to one rollout, not two, which the final check for version 1 covers.
  sup["spec"]["triggers"] = {{{"type", "ConfigChange"}},
                             trigger(true, {"app", "copy-files-to-volume"})};
  ASSERT_EQ(http_.Post(dcs, sup).code, 201);
  ASSERT_TRUE(
      cluster_.WaitFor("apps.halvoreen.io", "deploymentconfigs", "myproject", "sup", available));
  const json tmpl = get("sup")["spec"]["template"]["spec"];
  // The tag has not moved since the first configuration was resolved, so both must end up with the
  // same image. The second container is not named by the trigger and keeps its own.
  EXPECT_EQ(tmpl["containers"][0]["image"], image);
  EXPECT_EQ(tmpl["initContainers"][0]["image"], image);
  EXPECT_EQ(tmpl["containers"][1]["image"], "busybox");
  EXPECT_EQ(get("sup")["status"]["latestVersion"], 1);
}

TEST_F(FakeClusterTest, TheSampleFixtureSeedsACatalog) {
  // The directory of the fixtures comes from the environment. The test fails when it is not set,
  // and the assertion must come before the path is built, since a path cannot be made from a null
  // pointer.
  const char* testdata = std::getenv("FAKECLUSTER_TESTDATA");
  ASSERT_NE(testdata, nullptr);
  ASSERT_TRUE(cluster_.SeedFile(std::filesystem::path(testdata) / "halvoreen.yaml"));
  auto streams = http_.Get("/apis/image.halvoreen.io/v1/namespaces/halvoreen/imagestreams").Json();
  // The parentheses around the vector are needed: the preprocessor would take the comma inside the
  // braces for a separator of macro arguments.
  EXPECT_EQ(Names(streams), (std::vector<std::string>{"nodejs", "python"}));
  auto plans = http_.Get("/apis/servicecatalog.k8s.io/v1beta1/clusterserviceplans").Json();
  ASSERT_EQ(plans["items"].size(), 1u);
  EXPECT_EQ(plans["items"][0]["spec"]["instanceCreateParameterSchema"]["required"][0],
            "MYSQL_USER");
  // A file that cannot be opened is reported through the return value, like bad content is.
  EXPECT_FALSE(cluster_.SeedFile("/nonexistent/fixture.yaml"));
}

}  // namespace
}  // namespace zevo::testingutil::fakecluster
