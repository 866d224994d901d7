// URLs on both roads against the loopback fake cluster, and their records.
#include "pkg/url/url.h"

#include <stdlib.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "lib/scratch/loopback_socket.h"
#include "pkg/config/local_config_test_util.h"
#include "pkg/hvclient/fixture_test.h"
#include "pkg/kclient/kclient.h"
#include "pkg/version/version.h"

namespace zevo::url {
namespace {

using namespace hvclient::testing;

// A created route is expected at its own name plus this tail, so "site-app" gives
// "site-app-myproject.apps.halvoreen.test".
constexpr const char* kRouteHostSuffix = "-myproject.apps.halvoreen.test";

// Dumps without whitespace, so the string comparisons below pin the order of the keys and which
// keys are left out, not only the values.
std::string Dump(const Json& doc) { return doc.dump(); }

// Fixture with two clients on one fake cluster: the inherited client_ serves the route tests and
// kclient_ the ingress tests. Create and Delete take a pointer to each, and the tests pass null
// for the one that their mode does not use.
class URLTest : public ClusterTest {
 protected:
  // The base has to run first, because cluster_ and env_ are used right after it. The variables
  // are cleared so that values inherited from the caller's shell do not reach the tests; this also
  // leaves the experimental mode off at the start of each test.
  void SetUp() override {
    ClusterTest::SetUp();
    env_.Unset("ZEVO_EXPERIMENTAL");
    env_.Unset("LOCALZEVOCONFIG");
    env_.Unset("ENVINFO");
    auto kclient = kclient::Client::NewForConfig(ClientConfigFor(cluster_->KubeconfigPath()));
    // A fatal failure in SetUp keeps the test body from running, so no test goes on to dereference
    // an empty kclient_.
    ASSERT_TRUE(kclient) << kclient.error().What();
    kclient_.emplace(std::move(*kclient));
  }
  // Reverse of SetUp: the client is dropped while the cluster it was built for is still there, and
  // only then does the base clean up.
  void TearDown() override {
    kclient_.reset();
    ClusterTest::TearDown();
  }

  // Switches between the two roads through the environment. SetUp leaves the mode off, so a test
  // that wants ingresses must call this before its first Create.
  void Experimental(bool on) {
    if (on) {
      env_.Set("ZEVO_EXPERIMENTAL", "true");
    } else {
      // Off means that the variable is absent, the same state that SetUp leaves, and not a value
      // such as "false".
      env_.Unset("ZEVO_EXPERIMENTAL");
    }
  }

  // The deployment configuration "<component>-<app>" that routes are owned by.
  void PutDeploymentConfig(const std::string& name) {
    // Zero replicas are enough: the tests need the object to exist as an owner, not a running pod.
    auto dc = cluster_->Put({{"apiVersion", "apps.halvoreen.io/v1"},
                             {"kind", "DeploymentConfig"},
                             {"metadata", {{"name", name}, {"namespace", kNs}}},
                             {"spec", {{"replicas", 0}}}});
    // A failed ASSERT returns from this helper only. The calling test carries on, already marked
    // as failed, so later failures in it may just follow from this one.
    ASSERT_TRUE(dc) << dc.error().What();
  }

  // Returns the uid that the cluster gave the Deployment, which the ingress test compares with the
  // owner references of what Create makes. The result is an empty string if the object could not
  // be stored.
  std::string PutDeployment(const std::string& name) {
    // Doubled braces are fmt's escape for literal ones; {0} is the name and {1} the namespace. The
    // name is also used for the selector and for the template's label, since Kubernetes requires
    // these two to match in a Deployment.
    auto d = cluster_->Put(nlohmann::json::parse(fmt::format(
        R"({{"apiVersion":"apps/v1","kind":"Deployment",
            "metadata":{{"name":"{0}","namespace":"{1}"}},
            "spec":{{"replicas":0,"selector":{{"matchLabels":{{"component":"{0}"}}}},
                     "template":{{"metadata":{{"labels":{{"component":"{0}"}}}},
                                  "spec":{{"containers":[{{"name":"c","image":"busybox"}}]}}}}}}}})",
        name, kNs)));
    // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
    // with EXPECT and the next line avoids reading a failed result.
    EXPECT_TRUE(d) << d.error().What();
    return d ? (*d)["metadata"]["uid"].get<std::string>() : "";
  }

  // A route as this program makes them, with the URL label `url`.
  void PutRoute(const std::string& name, const std::string& url, const std::string& component,
                const std::string& app, nlohmann::json target_port, bool tls) {
    // The service is named after component and application, "web-app" for web in app, while the
    // route's own name is given separately. target_port is JSON so that a test can store the
    // number 8080 or the text "9090".
    nlohmann::json route = {{"apiVersion", "route.halvoreen.io/v1"},
                            {"kind", "Route"},
                            {"metadata",
                             {{"name", name},
                              {"namespace", kNs},
                              {"labels",
                               {{"app.kubernetes.io/part-of", app},
                                {"app.kubernetes.io/instance", component},
                                {"zevo.halvoreen.io/url-name", url}}}}},
                            {"spec",
                             {{"host", name + ".example.test"},
                              {"to", {{"kind", "Service"}, {"name", component + "-" + app}}},
                              {"port", {{"targetPort", target_port}}}}}};
    // The tls key is added only on request, because its mere presence makes a route read as
    // secure.
    if (tls) route["spec"]["tls"] = {{"termination", "edge"}};
    auto put = cluster_->Put(route);
    ASSERT_TRUE(put) << put.error().What();
  }

  // Component and application are fixed to web and app, the pair that the listing and lookup tests
  // ask for, so that only the URL entries vary from test to test.
  config::LocalConfigInfo LocalConfig(std::vector<config::ConfigURL> urls) {
    config::ComponentSettings settings;
    settings.Name = "web";
    settings.Application = "app";
    settings.URL = std::move(urls);
    return config::testing::LocalConfigWith(home_ / "component", settings);
  }

  // The stored ingress, in whichever ingress API group the client writes.
  std::optional<nlohmann::json> StoredIngress(const std::string& name) const {
    // The first group that has the object wins. An empty result means that neither group has it,
    // which is what lets the tests use this to prove that no ingress was stored.
    for (const char* group : {"extensions", "networking.k8s.io"}) {
      if (auto stored = cluster_->Get(group, "ingresses", kNs, name)) return stored;
    }
    return std::nullopt;
  }

  // Optional because it can be built only once the cluster exists: filled in SetUp, emptied in
  // TearDown.
  std::optional<kclient::Client> kclient_;
};

// Checks the conversions from routes and configured entries to URL records without storing
// anything in the cluster; the inputs are built in memory.
TEST_F(URLTest, RecordsAsJSON) {
  hvclient::Route plain(nlohmann::json{
      {"metadata", {{"name", "site-app"}, {"labels", {{"zevo.halvoreen.io/url-name", "site"}}}}},
      {"spec", {{"host", "site.example.test"}, {"port", {{"targetPort", 8080}}}}}});
  // The record is named "site" after the route's label, not "site-app" after the route itself.
  // Without a tls section the protocol is http and secure is written out as false.
  EXPECT_EQ(Dump(getMachineReadableFormat(plain).ToJson()),
            R"({"kind":"url","apiVersion":"zevo.halvoreen.io/v1alpha1",)"
            R"("metadata":{"name":"site","creationTimestamp":null},)"
            R"("spec":{"host":"site.example.test","protocol":"http","port":8080,"secure":false},)"
            R"("status":{"state":""}})");

  // No label, a named port that does not read as a number, TLS.
  hvclient::Route odd(nlohmann::json{
      {"metadata", {{"name", "x"}}},
      {"spec", {{"port", {{"targetPort", "http"}}}, {"tls", {{"termination", "edge"}}}}}});
  // What cannot be read is left out instead of being filled in: without the label there is no
  // name, and the route's own "x" is not used in its place. The missing host and the port "http"
  // drop their keys too. The tls section alone gives https and secure.
  EXPECT_EQ(Dump(getMachineReadableFormat(odd).ToJson()),
            R"({"kind":"url","apiVersion":"zevo.halvoreen.io/v1alpha1",)"
            R"("metadata":{"creationTimestamp":null},)"
            R"("spec":{"protocol":"https","secure":true},"status":{"state":""}})");
  // A port stored as text still counts when it reads as a number: "8443" becomes 8443, unlike
  // "http" above.
  hvclient::Route text_port(nlohmann::json{{"spec", {{"port", {{"targetPort", "8443"}}}}}});
  EXPECT_EQ(getMachineReadableFormat(text_port).Spec.Port, 8443);

  // A local entry keeps name, port and the configured secure flag.
  URL local = ConvertConfigURL({.Name = "api", .Port = 9090, .Secure = true});
  // A configured entry has no route behind it, so its record carries neither host nor protocol.
  EXPECT_EQ(Dump(local.ToJson()), R"({"kind":"url","apiVersion":"zevo.halvoreen.io/v1alpha1",)"
                                  R"("metadata":{"name":"api","creationTimestamp":null},)"
                                  R"("spec":{"port":9090,"secure":true},"status":{"state":""}})");

  URLList empty = getMachineReadableFormatForList({});
  // An empty list is written with null items and not with an empty array.
  EXPECT_EQ(Dump(empty.ToJson()),
            R"({"kind":"List","apiVersion":"zevo.halvoreen.io/v1alpha1","metadata":{},)"
            R"("items":null})");
  // Looking up a name that is not in the list gives a blank record, not an error. It has no kind
  // or apiVersion, which tells it apart from a converted one.
  EXPECT_EQ(Dump(empty.Get("api").ToJson()),
            R"({"metadata":{"creationTimestamp":null},"spec":{"secure":false},)"
            R"("status":{"state":""}})");

  // The wanted record is put second, so that a lookup which simply took the first item would fail.
  URLList two = getMachineReadableFormatForList({local, getMachineReadableFormat(plain)});
  EXPECT_EQ(two.Get("site").Spec.Host, "site.example.test");
  EXPECT_THAT(Dump(two.ToJson()), HasSubstr(R"("items":[{"kind":"url")"));

  // In experimental mode a route reads as plain HTTP, its secure flag stays.
  Experimental(true);
  URL read = getMachineReadableFormat(odd);
  // The same route gave https before the switch, so the mode is looked up at conversion time and
  // not kept from an earlier call.
  EXPECT_EQ(read.Spec.Protocol, "http");
  EXPECT_TRUE(read.Spec.Secure);
}

TEST_F(URLTest, CreateAndDeleteRoutes) {
  // Create looks for the owner under component and application, "web-app" here. The orphan case at
  // the end shows the failure when that object does not exist.
  PutDeploymentConfig("web-app");
  struct Case {
    std::string url;
    bool secure;
    std::string want_prefix;
  };
  const Case cases[] = {{"site", false, "http://"}, {"secure", true, "https://"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Host and secret matter to ingresses only. Values are passed here to show that the route road
    // pays them no heed: the expected address is built from the route name and the cluster's
    // suffix.
    auto created = Create(&*client_, nullptr, c.url, 8080, c.secure, "web", "app", "ignored.host",
                          "ignored-secret");
    ASSERT_TRUE(created) << created.error().What();
    // Route and service names are built from different pairs: the route is URL plus application,
    // "site-app", while the service it points to is component plus application, "web-app".
    const std::string route_name = c.url + "-app";
    EXPECT_EQ(*created, c.want_prefix + route_name + kRouteHostSuffix);
    auto stored = cluster_->Get("route.halvoreen.io", "routes", kNs, route_name);
    ASSERT_TRUE(stored);
    hvclient::Route route(*stored);
    EXPECT_EQ(route.ToName(), "web-app");
    EXPECT_EQ(route.TargetPort(), hvclient::IntOrString(8080));
    // The whole map is compared, so an unexpected extra label fails the test just as a missing one
    // does.
    EXPECT_EQ(route.Labels(),
              (std::map<std::string, std::string>{
                  {"app", "app"},
                  {"app.kubernetes.io/instance", "web"},
                  {"app.kubernetes.io/managed-by", "zevo"},
                  {"app.kubernetes.io/managed-by-version", std::string(version::VERSION)},
                  {"app.kubernetes.io/part-of", "app"},
                  {"zevo.halvoreen.io/url-name", c.url}}));
  }

  auto deleted = Delete(&*client_, nullptr, "site", "app");
  ASSERT_TRUE(deleted) << deleted.error().What();
  // Only the named URL's route goes; the other one of the same component stays.
  EXPECT_FALSE(cluster_->Get("route.halvoreen.io", "routes", kNs, "site-app"));
  EXPECT_TRUE(cluster_->Get("route.halvoreen.io", "routes", kNs, "secure-app"));

  // Blank names, and a component without a deployment configuration.
  auto blank = Create(&*client_, nullptr, "site", 8080, false, "web", "", "", "");
  // The application is blank here, and the URL name in the Delete below. Either one stops the call
  // at the point where the route name is put together.
  ASSERT_FALSE(blank);
  EXPECT_THAT(blank.error().What(), StartsWith("unable to create namespaced name: "));
  EXPECT_THAT(Delete(&*client_, nullptr, "", "app").error().What(),
              StartsWith("unable to create namespaced name: "));
  // The site route was deleted above, so its name is free again and a clash cannot be the reason
  // for this failure. The last check confirms that the failed call left no route behind.
  auto orphan = Create(&*client_, nullptr, "site", 8080, false, "nothing", "app", "", "");
  ASSERT_FALSE(orphan);
  EXPECT_THAT(orphan.error().What(), StartsWith("unable to create route: "));
  EXPECT_FALSE(cluster_->Get("route.halvoreen.io", "routes", kNs, "site-app"));
}

// Follows the TLS choices of Create in experimental mode: a generated secret, its reuse, a named
// secret, plain HTTP, and the two refusals. The application is left blank throughout, which the
// route road would reject.
TEST_F(URLTest, CreateIngressesWithAndWithoutTLS) {
  Experimental(true);
  const std::string uid = PutDeployment("web");
  const std::string host = "cluster.example.test";
  // A missing ingress is reported here and then read as an empty object, so that the checks that
  // follow compare against null instead of dereferencing an empty optional.
  auto ingress_of = [&](const std::string& name) {
    auto stored = StoredIngress(name);
    EXPECT_TRUE(stored) << name;
    return stored.value_or(nlohmann::json::object());
  };

  // Secure, no secret named: the secret is made once, then reused.
  auto created = Create(nullptr, &*kclient_, "site", 8080, true, "web", "", host, "");
  ASSERT_TRUE(created) << created.error().What();
  EXPECT_EQ(*created, "https://site." + host);
  // The generated secret is named after the component, "web-tlssecret", not after the URL. That is
  // why a second secure URL of the same component can share it.
  auto secret = cluster_->Get("", "secrets", kNs, "web-tlssecret");
  ASSERT_TRUE(secret);
  EXPECT_EQ((*secret)["type"], "kubernetes.io/tls");
  EXPECT_TRUE((*secret)["data"].contains("tls.crt"));
  EXPECT_EQ((*secret)["metadata"]["labels"]["app.kubernetes.io/instance"], "web");
  // Since the secret serves the component's other URLs as well, it must not be labelled with the
  // name of one of them.
  EXPECT_FALSE((*secret)["metadata"]["labels"].contains("zevo.halvoreen.io/url-name"));
  // Owned by the Deployment, so Kubernetes garbage collection can remove the secret once the
  // Deployment is gone.
  EXPECT_EQ((*secret)["metadata"]["ownerReferences"][0]["uid"], uid);
  auto site = ingress_of("site");
  EXPECT_EQ(site["metadata"]["labels"]["zevo.halvoreen.io/url-name"], "site");
  EXPECT_EQ(site["metadata"]["ownerReferences"][0]["kind"], "Deployment");
  EXPECT_EQ(site["metadata"]["ownerReferences"][0]["uid"], uid);
  EXPECT_EQ(site["spec"]["rules"][0]["host"], "site." + host);
  EXPECT_EQ(site["spec"]["tls"][0]["secretName"], "web-tlssecret");
  // The TLS hosts must repeat the rule's host exactly, or the certificate would not be applied to
  // it.
  EXPECT_EQ(site["spec"]["tls"][0]["hosts"], nlohmann::json::array({"site." + host}));

  auto again = Create(nullptr, &*kclient_, "other", 8080, true, "web", "", host, "");
  ASSERT_TRUE(again) << again.error().What();
  auto secret_after = cluster_->Get("", "secrets", kNs, "web-tlssecret");
  ASSERT_TRUE(secret_after);
  EXPECT_EQ((*secret_after)["data"], (*secret)["data"]);  // no new certificate
  // A resource version changes when an object is modified, so an equal one shows that the secret
  // was left untouched.
  EXPECT_EQ((*secret_after)["metadata"]["resourceVersion"],
            (*secret)["metadata"]["resourceVersion"]);

  // A named secret without secure still gives TLS; neither gives plain HTTP.
  auto named = Create(nullptr, &*kclient_, "named", 8080, false, "web", "", host, "mine");
  ASSERT_TRUE(named) << named.error().What();
  EXPECT_EQ(*named, "https://named." + host);
  // No secret called "mine" was stored, and the call still succeeds: without the secure flag the
  // name is passed on unchecked. With the flag, as in the next refusal, the secret has to exist.
  EXPECT_EQ(ingress_of("named")["spec"]["tls"][0]["secretName"], "mine");
  auto plain = Create(nullptr, &*kclient_, "plain", 8080, false, "web", "", host, "");
  ASSERT_TRUE(plain) << plain.error().What();
  EXPECT_EQ(*plain, "http://plain." + host);
  EXPECT_FALSE(ingress_of("plain")["spec"].contains("tls"));

  // Secure with a named secret that does not exist; a missing Deployment.
  auto missing = Create(nullptr, &*kclient_, "x", 8080, true, "web", "", host, "absent");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().What(), StartsWith("unable to get the provided secret: absent: "));
  // There is no Deployment for db to act as owner. The error must still be recognizable as
  // not-found, not just as some failure.
  auto no_deployment = Create(nullptr, &*kclient_, "x", 8080, false, "db", "", host, "");
  ASSERT_FALSE(no_deployment);
  EXPECT_TRUE(no_deployment.error().IsNotFound());
  // Both refused calls used the name x, so this one check covers them both: neither left an
  // ingress behind.
  EXPECT_FALSE(StoredIngress("x"));

  // Delete removes the ingress, never the secret.
  ASSERT_TRUE(Delete(nullptr, &*kclient_, "site", ""));
  // The secret has to stay because the ingress "other", created above, still refers to it.
  EXPECT_FALSE(StoredIngress("site"));
  EXPECT_TRUE(cluster_->Get("", "secrets", kNs, "web-tlssecret"));
}

TEST_F(URLTest, ListMergesConfiguredAndPushed) {
  PutRoute("a-app", "a", "web", "app", 8080, true);
  // The port is stored as text on purpose; the listing below must still show it as the number
  // 9090.
  PutRoute("b-app", "b", "web", "app", "9090", false);
  PutRoute("z-app", "z", "db", "app", 5432, false);  // another component
  // Entry c has no route. The two entries for a carry ports 1 and 2, which differ from the route's
  // 8080, so the result shows whose values were taken.
  auto lc = LocalConfig({{.Name = "c", .Port = 7070, .Secure = true},
                         {.Name = "a", .Port = 1, .Secure = false},
                         {.Name = "a", .Port = 2, .Secure = false}});

  auto list = List(*client_, lc, "web", "app");
  ASSERT_TRUE(list) << list.error().What();
  std::vector<std::string> got;
  for (const auto& item : list->Items) {
    // Flattens each record to name:state:port:flag, with s for secure, so that one comparison
    // covers order, state and values: "c:Not Pushed:7070:s".
    got.push_back(item.ObjectMeta.Name + ":" + item.Status.State + ":" +
                  std::to_string(item.Spec.Port) + ":" + (item.Spec.Secure ? "s" : "-"));
  }
  // Routes first in cluster order (a twice, once per entry, with the route's
  // values), then the entries without a route.
  EXPECT_EQ(got, (std::vector<std::string>{"a:Pushed:8080:s", "a:Pushed:8080:s",
                                           "b:Locally Deleted:9090:-", "c:Not Pushed:7070:s"}));
  EXPECT_EQ(list->Items[0].Spec.Host, "a-app.example.test");
  EXPECT_EQ(list->Items[0].Spec.Protocol, "https");

  // ListPushed: no state; an empty component selects the whole application.
  auto pushed = ListPushed(*client_, "web", "app");
  ASSERT_TRUE(pushed) << pushed.error().What();
  // Two and not three: the route z belongs to the component db and counts only in the listing of
  // the whole application below.
  ASSERT_EQ(pushed->Items.size(), 2u);
  EXPECT_EQ(pushed->Items[1].ObjectMeta.Name, "b");
  EXPECT_EQ(pushed->Items[1].Status.State, "");
  auto whole_app = ListPushed(*client_, "", "app");
  ASSERT_TRUE(whole_app);
  EXPECT_EQ(whole_app->Items.size(), 3u);
  // No route matches this application. That is an empty list with its usual header and null items,
  // not an error.
  auto none = ListPushed(*client_, "web", "other");
  ASSERT_TRUE(none);
  EXPECT_THAT(Dump(none->ToJson()), HasSubstr(R"("kind":"List")"));
  EXPECT_THAT(Dump(none->ToJson()), HasSubstr(R"("items":null)"));

  // The fault has to outlast a single request, because both List and ListPushed are called under
  // it.
  cluster_->InjectFault(hvclient::testing::FaultOn("GET", "/routes", 500).Times(-1));
  auto failed = List(*client_, lc, "web", "app");
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().What(), StartsWith("unable to list route names: "));
  EXPECT_THAT(ListPushed(*client_, "web", "app").error().What(),
              StartsWith("unable to list route names: "));
}

// Get combines one configured entry with one route. The data covers each combination: a on both
// sides, gone only in the cluster, local and tls only in the configuration.
TEST_F(URLTest, GetFromBothSides) {
  PutRoute("a-app", "a", "web", "app", 8080, true);
  PutRoute("gone-app", "gone", "web", "app", 8081, false);
  auto lc = LocalConfig({{.Name = "a", .Port = 1, .Secure = false},
                         {.Name = "local", .Port = 3000, .Secure = false},
                         {.Name = "tls", .Port = 3001, .Secure = true}});
  struct Case {
    std::string url, state, host, protocol;
    int port;
    bool secure;
  };
  // For a the configuration says port 1 and not secure, the route 8080 with TLS. Port 1 is kept,
  // while host, https and the secure flag come from the route. List differs here: it reports the
  // route's 8080. Entries without a route have an empty host and protocol, even when they are
  // configured as secure.
  const Case cases[] = {
      // The local entry's name and port, and what the route says of the rest.
      {"a", "Pushed", "a-app.example.test", "https", 1, true},
      {"local", "Not Pushed", "", "", 3000, false},
      {"tls", "Not Pushed", "", "", 3001, true},
      {"gone", "Locally Deleted", "gone-app.example.test", "http", 8081, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto got = Get(*client_, lc, c.url, "app");
    ASSERT_TRUE(got) << got.error().What();
    EXPECT_EQ(got->ObjectMeta.Name, c.url);
    EXPECT_EQ(got->Status.State, c.state);
    EXPECT_EQ(got->Spec.Host, c.host);
    EXPECT_EQ(got->Spec.Protocol, c.protocol);
    EXPECT_EQ(got->Spec.Port, c.port);
    EXPECT_EQ(got->Spec.Secure, c.secure);
  }
  // A route that cannot be read is not a URL that was never pushed.
  cluster_->InjectFault(hvclient::testing::FaultOn("GET", "/routes/a-app", 500).Times(-1));
  // The entry a is also configured locally, so swallowing the error would wrongly report it as
  // "Not Pushed".
  auto unread = Get(*client_, lc, "a", "app");
  ASSERT_FALSE(unread);
  EXPECT_THAT(unread.error().What(), StartsWith("unable to get the route of url a: "));
  cluster_->ClearFaults();
  auto neither = Get(*client_, lc, "nope", "app");
  ASSERT_FALSE(neither);
  EXPECT_EQ(neither.error().What(), "the url nope does not exist");
  // The entry a is configured, yet the call fails: without an application no route name can be
  // formed to look up.
  EXPECT_THAT(Get(*client_, lc, "a", "").error().What(),
              StartsWith("unable to create namespaced name: "));
}

TEST_F(URLTest, IngressLookupAndListing) {
  Experimental(true);
  PutDeployment("web");
  // One ingress with a named secret and one without, so the listing has an item with a tls section
  // and one without.
  ASSERT_TRUE(Create(nullptr, &*kclient_, "site", 8080, false, "web", "", "h.test", "cert"));
  ASSERT_TRUE(Create(nullptr, &*kclient_, "api", 9090, false, "web", "", "h.test", ""));

  auto listing = ListPushedIngress(*kclient_, "web");
  ASSERT_TRUE(listing) << listing.error().What();
  // The expected item is a reduced form of the stored object: its metadata holds the name and a
  // null timestamp, without the labels and owner references that Create adds.
  const std::string site_item = R"({"kind":"Ingress","apiVersion":"extensions/v1beta1",)"
                                R"("metadata":{"name":"site","creationTimestamp":null},)"
                                R"("spec":{"tls":[{"hosts":["site.h.test"],"secretName":"cert"}],)"
                                R"("rules":[{"host":"site.h.test","http":{"paths":[{"path":"/",)"
                                R"("backend":{"serviceName":"web","servicePort":8080}}]}}]},)"
                                R"("status":{"loadBalancer":{}}})";
  const std::string dumped = Dump(*listing);
  EXPECT_THAT(dumped, StartsWith(R"({"kind":"List","apiVersion":"yorv.yorv.io/v1alpha1",)"
                                 R"("metadata":{},"items":[)"));
  // Searched for as a substring, so the test does not depend on which of the two ingresses is
  // listed first.
  EXPECT_THAT(dumped, HasSubstr(site_item));
  EXPECT_EQ((*listing)["items"].size(), 2u);
  auto empty = ListPushedIngress(*kclient_, "db");
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)["items"], nullptr);

  auto env_dir = home_ / "devfile-component";
  std::filesystem::create_directories(env_dir);
  auto env = envinfo::EnvSpecificInfo::NewEnvSpecificInfo(env_dir.string());
  ASSERT_TRUE(env) << env.error().What();
  envinfo::ComponentSettings settings;
  settings.Name = "web";
  settings.URL = std::vector<envinfo::EnvInfoURL>{{.Name = "todo",
                                                   .Port = 8080,
                                                   .Secure = false,
                                                   .Host = "",
                                                   .TLSSecret = "",
                                                   .ExposedPort = 0}};
  ASSERT_TRUE(env->SetComponentSettings(settings));

  auto found = GetIngress(*kclient_, *env, "site");
  ASSERT_TRUE(found) << found.error().What();
  EXPECT_EQ((*found)["metadata"]["name"], "site");
  auto local_only = GetIngress(*kclient_, *env, "todo");
  ASSERT_FALSE(local_only);
  // An entry known only locally is an error here, with advice to push. Get on the route road
  // returns such an entry with the state "Not Pushed" instead.
  EXPECT_EQ(local_only.error().What(),
            "the url todo is not created, but exists in local envinfo file. Please run 'zevo "
            "push'.");
  EXPECT_EQ(GetIngress(*kclient_, *env, "nope").error().What(), "the url nope does not exist");

  cluster_->InjectFault(hvclient::testing::FaultOn("GET", "/ingresses", 500).Times(-1));
  EXPECT_THAT(ListPushedIngress(*kclient_, "web").error().What(),
              StartsWith("unable to list ingress names: "));
}

TEST(URLPortsTest, ValidPortNumbers) {
  struct Case {
    int port;
    std::vector<std::string> ports;
    int want;
    std::string error;
  };
  // Port -1 stands for no port given: a single exposed port is then taken, while none or several
  // are refused. A given port must be among the exposed ones. The part after the slash does not
  // count, so 8443 matches "8443/udp", and a port that is not a number is an error even when 8080
  // was asked for.
  const Case cases[] = {
      {-1,
       {"8080/TCP", "8443/TCP"},
       0,
       "port for the component c is required as it exposes 2 ports: 8080,8443"},
      {-1, {"8080/TCP"}, 8080, ""},
      {-1, {"8080"}, 8080, ""},
      {-1, {}, 0, "no port is exposed by the component c"},
      {9090,
       {"8080/TCP"},
       0,
       "given port 9090 is not exposed on given component, available ports are: 8080"},
      {8443, {"8080/TCP", "8443/udp"}, 8443, ""},
      {8080, {"http/TCP"}, 0, R"(parsing "http" as an integer: invalid syntax)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    auto got = GetValidPortNumber("c", c.port, c.ports);
    // An empty error text marks a case that must succeed; want is not looked at in the others.
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().What();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().What(), c.error);
    }
  }
  // With -1 there is no port to append, so the component's name is used alone.
  EXPECT_EQ(GetURLName("web", -1), "web");
  EXPECT_EQ(GetURLName("web", 8080), "web-8080");
}

TEST(URLPortsTest, ExposedPorts) {
  // Asked with -1, the function picks a free port itself. Which one is not predictable, so only
  // its sign is checked.
  auto free_port = GetValidExposedPortNumber(-1);
  ASSERT_TRUE(free_port) << free_port.error().What();
  EXPECT_GT(*free_port, 0);

  // A port that another listener holds on the loopback address.
  testingutil::Listener holder;
  const int busy = holder.port();
  ASSERT_GT(busy, 0);
  auto taken = GetValidExposedPortNumber(busy);
  // Released only after the call that had to find the port taken, and before the second call,
  // which needs it free.
  holder.Close();
  ASSERT_FALSE(taken);
  EXPECT_THAT(taken.error().What(), StartsWith("given port " + std::to_string(busy) +
                                               " is not available, please choose another port: "));
  // Once free, the port is given back (and left free).
  auto again = GetValidExposedPortNumber(busy);
  ASSERT_TRUE(again) << again.error().What();
  EXPECT_EQ(*again, busy);
}

}  // namespace
}  // namespace zevo::url
