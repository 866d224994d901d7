// `zevo url create|list|describe|delete` run as a user runs them: the classic
// road (routes) and the experimental Kubernetes road (ingresses) against the
// loopback fake cluster.
#include <regex>

#include "lib/fsutil/files.h"
#include "tests/cluster_fixture.h"

namespace zevo::testing {
namespace {

// Two containers, but only runtime has endpoints, since url create accepts just one component with
// endpoints. Its two ports, 8080 and 8443, make --port compulsory, which the tests rely on for the
// "exposes 2 ports" refusal.
constexpr const char* kDevfile = R"(apiVersion: 1.0.0
metadata:
  name: web
components:
  - type: dockerimage
    alias: runtime
    image: registry.invalid/node:12
    memoryLimit: 64Mi
    endpoints:
      - name: http
        port: 8080
      - name: https
        port: 8443
  - type: dockerimage
    alias: tools
    image: registry.invalid/tools
    memoryLimit: 64Mi
commands:
  - name: devrun
    actions:
      - type: exec
        component: runtime
        command: "true"
)";

// Each test builds two sides and compares them through the command: local files under Dir(),
// written by Configure or DevfileComponent, and cluster objects, put there directly by Route or
// Ingress. Nothing is pushed, so a test can make the two sides disagree as it likes.
class URLCommandsTest : public ClusterTest {
 protected:
  // The options have to be complete before StartCluster, which receives them. If the start fails
  // fatally, SetUp returns there and the directory is not made.
  void SetUp() override {
    fc::Options options = NoRolloutOptions();
    // Ingresses in the shape this program lists them, so tests can seed any.
    options.ingresses_networking_v1 = false;
    ASSERT_NO_FATAL_FAILURE(StartCluster(options));
    cwd_ = Dir();
    stdfs::create_directories(cwd_);
  }

  std::string Dir() const { return sandbox_.Root() + "/web"; }
  // A file that cannot be read comes back as empty text, so a Not(HasSubstr(...)) check passes on
  // a missing file too. Pair such a check with one on the exit status or on text that must be
  // present.
  std::string ReadIn(const std::string& rel) const {
    auto text = fsutil::ReadFile(Dir() + "/" + rel);
    return text ? *text : "";
  }

  // A local component "web" of application "store" with the given ports and URLs.
  void Configure(const std::string& ports, const std::string& urls = "") {
    // Both arguments are pasted into the YAML as they are, so they must bring their own
    // indentation and final newline: ports as "  - 8080/TCP\n" items, and urls as a whole "
    // Url:\n" block, which lands beside Ports under ComponentSettings.
    sandbox_.WriteFile(Dir() + "/.zevo/config.yaml",
                       "kind: LocalConfig\napiversion: zevo.halvoreen.io/v1alpha1\n"
                       "ComponentSettings:\n  Type: nodejs\n  SourceType: local\n"
                       "  SourceLocation: ./\n  Application: store\n  Project: myproject\n"
                       "  Name: web\n  Ports:\n" +
                           ports + urls);
  }
  void Route(const std::string& url, int port, bool tls) {
    json route = classic::Route(kNs, url, "web", "store", port);
    route["spec"]["host"] = url + ".apps.example.test";
    if (tls) route["spec"]["tls"] = {{"termination", "edge"}};
    Put(route);
  }

  // A devfile component "web" whose environment file holds `urls`.
  void DevfileComponent(const std::string& urls = "") {
    // The urls text follows Namespace inside ComponentSettings, so it needs the same two-space
    // indentation as in Configure. The variable set at the end is what sends the same url commands
    // down the ingress road, so call this before the first Run.
    sandbox_.WriteFile(Dir() + "/devfile.yaml", kDevfile);
    sandbox_.WriteFile(Dir() + "/.zevo/env/env.yaml",
                       "ComponentSettings:\n  Name: web\n  Namespace: myproject\n" + urls);
    sandbox_.SetEnv("ZEVO_EXPERIMENTAL", "true");
  }
  // An ingress of the component as a push makes it, or with `spec` as given.
  void Ingress(const std::string& url, const std::string& host, bool tls,
               std::optional<json> spec = std::nullopt) {
    // The brace depth matters: the JSON library turns a list into an object only if every element
    // is a pair that starts with a string, and into an array otherwise. The extra braces around
    // the rule and around the path make each a one-element array. The host is url plus domain:
    // "site" and "h.test" give site.h.test, always on port 8080.
    json s = {{"rules",
               {{{"host", url + "." + host},
                 {"http",
                  {{"paths",
                    {{{"path", "/"},
                      {"backend", {{"serviceName", "web"}, {"servicePort", 8080}}}}}}}}}}}};
    // The tls entry repeats the full host of the rule. Its presence is what makes the URL show as
    // https and secure, whatever the local entry says.
    if (tls) s["tls"] = {{{"hosts", {url + "." + host}}, {"secretName", "web-tlssecret"}}};
    // A given spec replaces the built one entirely, so host and tls then have no effect. The
    // apiVersion goes with the ingresses_networking_v1 = false of SetUp, and the labels tie the
    // ingress to component web and to its URL name.
    Put({{"apiVersion", "extensions/v1beta1"},
         {"kind", "Ingress"},
         {"metadata",
          {{"name", url},
           {"namespace", kNs},
           {"labels",
            {{"app.kubernetes.io/instance", "web"}, {"zevo.halvoreen.io/url-name", url}}}}},
         {"spec", spec ? *spec : s}});
  }
};

// ---- classic road ----

TEST_F(URLCommandsTest, ClassicCreateWritesTheConfiguration) {
  // Two ports, so that neither can be taken by default and the first command has to be refused.
  Configure("  - 8080/TCP\n  - 8443/TCP\n");

  auto r = Run({"url", "create"});
  EXPECT_THAT(r,
              FailsWith("port for the component web is required as it exposes 2 ports: 8080,8443"));

  EXPECT_THAT(Run({"url", "create", "--port", "9000"}),
              FailsWith("given port 9000 is not exposed on given component, available "
                        "ports are: 8080,8443"));

  // No name is given, so one is made from component and port: web and 8443 give web-8443.
  r = Run({"url", "create", "--port", "8443", "--secure"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("URL web-8443 created for component: web"));
  EXPECT_THAT(r.out, HasSubstr("To apply the URL configuration changes, please use `zevo push`"));
  EXPECT_THAT(ReadIn(".zevo/config.yaml"),
              HasSubstr("- Name: web-8443\n    Port: 8443\n    Secure: true"));

  // The name alone decides: another port does not make web-8443 a new URL.
  EXPECT_THAT(Run({"url", "create", "web-8443", "--port", "8080"}),
              FailsWith("the url web-8443 already exists in the application: store"));

  // 63 characters are accepted, 64 refused.
  r = Run({"url", "create", std::string(63, 'a'), "--port", "8080"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(Run({"url", "create", std::string(64, 'b'), "--port", "8080"}),
              FailsWith("url name must be shorter than 63 characters"));
  // The refusal must come before the file is written, so not even part of the long name may
  // appear.
  EXPECT_THAT(ReadIn(".zevo/config.yaml"), Not(HasSubstr("bbbb")));

  // No machine output for create.
  r = Run({"-o", "json", "url", "create", "x", "--port", "8080"});
  EXPECT_EQ(r.status, 1);
  // The newline in the searched text ends the name, so that a longer name starting with x would
  // not match.
  EXPECT_THAT(ReadIn(".zevo/config.yaml"), Not(HasSubstr("Name: x\n")));
}

TEST_F(URLCommandsTest, ClassicListShowsStatesAndHosts) {
  Configure("  - 8080/TCP\n",
            "  Url:\n  - Name: site\n    Port: 8080\n  - Name: todo\n    Port: 8080\n");
  Route("site", 8080, true);
  Route("gone", 8080, false);

  auto r = Run({"url", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Found the following URLs for component web in application store:\n"
            "NAME     STATE               URL                                PORT     SECURE\n"
            "gone     Locally Deleted     http://gone.apps.example.test      8080     false\n"
            "site     Pushed              https://site.apps.example.test     8080     true\n"
            "todo     Not Pushed          ://                                8080     false\n"
            "\nThere are local changes. Please run 'zevo push'.\n");

  json doc = PrintedJson(Run({"-o", "json", "url", "list"}));
  EXPECT_EQ(doc["kind"], "List");
  ASSERT_EQ(doc["items"].size(), 3u);
  EXPECT_EQ(doc["items"][1]["spec"]["host"], "site.apps.example.test");
  EXPECT_EQ(doc["items"][2]["status"]["state"], "Not Pushed");

  r = Run({"url", "list", "extra"});
  EXPECT_EQ(r.status, 1);
}

TEST_F(URLCommandsTest, ClassicListWithoutURLs) {
  Configure("  - 8080/TCP\n");
  // Without URLs, a person gets an error, while a program still gets a List document that it can
  // parse.
  EXPECT_THAT(Run({"url", "list"}),
              FailsWith("no URLs found for component web in application store"));
  EXPECT_EQ(PrintedJson(Run({"-o", "json", "url", "list"}))["kind"], "List");
}

TEST_F(URLCommandsTest, ClassicDescribe) {
  Configure("  - 8080/TCP\n",
            "  Url:\n  - Name: site\n    Port: 8080\n  - Name: todo\n    Port: 8080\n");
  Route("site", 8080, true);
  // This time gone has TLS, unlike in the list test, so its protocol is seen to come from the
  // route as well: there is no local entry to supply it.
  Route("gone", 8080, true);

  // A pushed URL: name and port from its local entry, the rest from the route.
  auto r = Run({"url", "describe", "site"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "NAME     STATE      URL                                PORT\n"
            "site     Pushed     https://site.apps.example.test     8080\n");

  r = Run({"url", "describe", "gone"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "NAME     STATE               URL                                PORT\n"
            "gone     Locally Deleted     https://gone.apps.example.test     8080\n"
            "\nThere are local changes. Please run 'zevo push'.\n");

  r = Run({"url", "describe", "todo"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Column widths follow the single row that is shown, so the padding here is narrower than for
  // site or gone.
  EXPECT_THAT(r.out, HasSubstr("todo     Not Pushed     ://     8080\n"
                               "\nThere are local changes. Please run 'zevo push'.\n"));

  // For one URL the document is the item itself, with state, host and protocol as separate fields,
  // not a List around it.
  json doc = PrintedJson(Run({"-o", "json", "url", "describe", "site"}));
  EXPECT_EQ(doc["kind"], "url");
  EXPECT_EQ(doc["metadata"]["name"], "site");
  EXPECT_EQ(doc["status"]["state"], "Pushed");
  EXPECT_EQ(doc["spec"]["host"], "site.apps.example.test");
  EXPECT_EQ(doc["spec"]["protocol"], "https");
  EXPECT_EQ(doc["spec"]["secure"], true);

  EXPECT_THAT(Run({"url", "describe", "nope"}), FailsWith("the url nope does not exist"));
}

TEST_F(URLCommandsTest, ClassicDelete) {
  Configure("  - 8080/TCP\n", "  Url:\n  - Name: site\n    Port: 8080\n");

  // An unknown name is an error even with -f; the flag does not turn a missing URL into a success.
  auto r = Run({"url", "delete", "nope", "-f"});
  EXPECT_THAT(r, FailsWith("the URL nope does not exist within the component web"));

  // The second argument of Run answers the confirmation. Any change to the file must wait for that
  // answer, so after "n" the entry is still there.
  EXPECT_THAT(Run({"url", "delete", "site"}, "n\n"), FailsWith("aborting deletion of URL: site"));
  EXPECT_THAT(ReadIn(".zevo/config.yaml"), HasSubstr("Name: site"));

  r = Run({"url", "delete", "site"}, "y\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("URL site removed from the config file"));
  // Without --now only the local file changes, hence the hint that a push is still needed.
  EXPECT_THAT(r.out, HasSubstr("To delete the URL on the cluster, please use `zevo push`"));
  EXPECT_THAT(ReadIn(".zevo/config.yaml"), Not(HasSubstr("Name: site")));
}

// ---- experimental Kubernetes road ----

TEST_F(URLCommandsTest, DevfileCreateChecksPortsHostsAndNames) {
  // An entry with an ExposedPort and no host belongs to the Docker push target. It is there for
  // the clash further down, where a cluster URL asks for the same name.
  DevfileComponent("  Url:\n  - Name: docker-url\n    Port: 8080\n    ExposedPort: 45000\n");

  auto r = Run({"url", "create", "--host", "h.test"});
  EXPECT_THAT(r,
              FailsWith("port for the component web is required as it exposes 2 ports: 8080,8443"));

  // The command before lacked only the port and this one lacks only the host, so each refusal has
  // a single cause.
  EXPECT_THAT(Run({"url", "create", "--port", "8443"}),
              FailsWith("host must be provided in order to create ingress"));

  r = Run({"url", "create", "--port", "8443", "--host", "h.test", "--secure"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("URL web-8443.h.test created for component: web"));
  EXPECT_THAT(ReadIn(".zevo/env/env.yaml"),
              HasSubstr("- Name: web-8443\n    Port: 8443\n    Secure: true\n    host: h.test"));

  // Same name and host: refused; same name, other host: refused too (the
  // ingress is named by the URL alone); another name: accepted.
  EXPECT_THAT(Run({"url", "create", "--port", "8443", "--host", "h.test"}),
              FailsWith("the url web-8443.h.test already exists"));
  EXPECT_THAT(Run({"url", "create", "--port", "8443", "--host", "other.test"}),
              FailsWith("the url web-8443 already exists with host web-8443.h.test"));
  // A different name gets past the clash, and the secret named by --tls-secret is kept with the
  // entry as TLSSecret.
  r = Run(
      {"url", "create", "other", "--port", "8443", "--host", "other.test", "--tls-secret", "mine"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(ReadIn(".zevo/env/env.yaml"), HasSubstr("host: other.test\n    TLSSecret: mine"));

  // The entry of the other push target still occupies its name, and the message says so instead of
  // naming a host.
  EXPECT_THAT(Run({"url", "create", "docker-url", "--port", "8080", "--host", "h.test"}),
              FailsWith("the url docker-url already exists for a different push target"));

  EXPECT_THAT(Run({"url", "create", std::string(64, 'n'), "--port", "8080", "--host", "h.test"}),
              FailsWith("url name must be shorter than 63 characters"));
  r = Run({"url", "create", std::string(63, 'n'), "--port", "8080", "--host", "h.test"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// The cases stop at successive points: two components with endpoints, one component without any,
// one that lacks its alias and so does not count as a component at all, and text that is not valid
// YAML. The second and third devfiles differ only in the alias line. The last message breaks off
// after "error: " because the parser's own words follow.
TEST_F(URLCommandsTest, DevfileCreateRefusesDevfilesWithoutOneEndpointComponent) {
  struct Case {
    std::string devfile;
    std::string message;
  } cases[] = {
      {"apiVersion: 1.0.0\nmetadata: {name: web}\ncomponents:\n- type: dockerimage\n  alias: a\n"
       "  image: i\n  memoryLimit: 1M\n  endpoints: [{name: h, port: 80}]\n"
       "- type: dockerimage\n  alias: b\n  image: i\n  memoryLimit: 1M\n"
       "  endpoints: [{name: g, port: 81}]\n",
       "Devfile should only have one component containing endpoint"},
      {"apiVersion: 1.0.0\nmetadata: {name: web}\ncomponents:\n- type: dockerimage\n  alias: a\n"
       "  image: i\n  memoryLimit: 1M\n",
       "No valid component with an endpoint found in the devfile"},
      {"apiVersion: 1.0.0\nmetadata: {name: web}\ncomponents:\n- type: dockerimage\n"
       "  image: i\n  memoryLimit: 1M\n",
       "No valid components found in the devfile"},
      {"apiVersion: 1.0.0\nbogus: [\n", "fail to parse the devfile ./devfile.yaml, with error: "},
  };
  // Supplies the environment file and the experimental mode. The devfile it writes is replaced in
  // each round of the loop.
  DevfileComponent();
  for (const auto& c : cases) {
    sandbox_.WriteFile(Dir() + "/devfile.yaml", c.devfile);
    // Port and host are both given, so that only the devfile can be the reason for the refusal.
    // The checks below are EXPECTs, so one failing case does not hide the others.
    auto r = Run({"url", "create", "--port", "80", "--host", "h.test"});
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
}

TEST_F(URLCommandsTest, DevfileListAndDescribeIngresses) {
  DevfileComponent(
      "  Url:\n  - Name: site\n    Port: 8080\n    host: h.test\n"
      "  - Name: todo\n    Port: 8443\n    host: h.test\n");

  // No ingress of the component yet: an error for people, an empty list for programs.
  auto r = Run({"url", "list"});
  EXPECT_THAT(r, FailsWith("no URLs found for component web"));
  json doc = PrintedJson(Run({"-o", "json", "url", "list"}));
  EXPECT_EQ(doc["kind"], "List");
  EXPECT_EQ(doc["apiVersion"], "yorv.yorv.io/v1alpha1");

  Ingress("site", "h.test", true);
  r = Run({"url", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  // This road has no STATE column. A URL without an ingress shows a placeholder instead, and its
  // row ends after the port, because SECURE is read from the ingress.
  EXPECT_EQ(r.out,
            "Found the following URLs for component web\n"
            "NAME     URL                          PORT     SECURE\n"
            "site     https://site.h.test          8080     true\n"
            "todo     <not created on cluster>     8443\n");

  r = Run({"url", "describe", "site"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "NAME     URL                     PORT\n"
            "site     https://site.h.test     8080\n");
  // The document is the ingress itself, so the host sits under spec.rules and not directly in spec
  // as on the classic road.
  doc = PrintedJson(Run({"-o", "json", "url", "describe", "site"}));
  EXPECT_EQ(doc["metadata"]["name"], "site");
  EXPECT_EQ(doc["spec"]["rules"][0]["host"], "site.h.test");

  // A URL known only locally is an error here, whereas the classic road describes it as Not
  // Pushed. The message differs from that for an unknown name, since a push can help with this
  // one.
  EXPECT_THAT(Run({"url", "describe", "todo"}),
              FailsWith("the url todo is not created, but exists in local envinfo file. "
                        "Please run 'zevo push'."));
  EXPECT_THAT(Run({"url", "describe", "nope"}), FailsWith("the url nope does not exist"));
}

TEST_F(URLCommandsTest, DevfileIngressWithoutRulesIsShown) {
  DevfileComponent(
      "  Url:\n  - Name: bare\n    Port: 8080\n    host: h.test\n"
      "  - Name: nopath\n    Port: 8080\n    host: h.test\n");
  Ingress("bare", "", false, json{{"backend", {{"serviceName", "web"}, {"servicePort", 8080}}}});
  // This rule has a host but no http paths, so the host can be shown and the port cannot.
  Ingress("nopath", "", false, json{{"rules", {{{"host", "nopath.h.test"}}}}});
  auto r = Run({"url", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("bare       http://                  <none>     false\n"));
  EXPECT_THAT(r.out, HasSubstr("nopath     http://nopath.h.test     <none>     false\n"));
  r = Run({"url", "describe", "bare"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("bare     http://     <none>\n"));
}

TEST_F(URLCommandsTest, DevfileDeleteOnlyEditsTheEnvironmentFile) {
  DevfileComponent("  Url:\n  - Name: site\n    Port: 8080\n    host: h.test\n");
  Ingress("site", "h.test", false);

  auto r = Run({"url", "delete", "nope", "-f"});
  EXPECT_THAT(r, FailsWith("the URL nope does not exist within the component web"));

  // Without -f the question is asked, hence the "y". On this road --now starts no push: the hint
  // to push is still printed, and the check at the end finds the ingress still on the cluster.
  r = Run({"url", "delete", "site", "--now"}, "y\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("URL site removed from the env file"));
  EXPECT_THAT(r.out, HasSubstr("To delete the URL on the cluster, please use `zevo push`"));
  EXPECT_THAT(ReadIn(".zevo/env/env.yaml"), Not(HasSubstr("site")));
  EXPECT_TRUE(cluster_->Get("extensions", "ingresses", kNs, "site").has_value());
}

// ---- --now: the push that follows ----

class URLNowTest : public ClusterTest {
 protected:
  void SetUp() override { StartPushCluster("web"); }

  std::string Dir() const { return cwd_; }
  // Writes a classic component ready to be pushed. Its single port lets url create do without
  // --port, and the version in nodejs:10 is the text that one test swaps for an unknown one. A
  // fatal failure in the first line returns from this helper before any file is written.
  void ClassicComponent(const std::string& project) {
    ASSERT_NO_FATAL_FAILURE(AddNodejsBuilderImage());
    sandbox_.WriteFile(Dir() + "/.zevo/config.yaml",
                       classic::LocalConfig({.name = "web",
                                             .project = project,
                                             .type = "nodejs:10",
                                             .extra = "  Ports:\n  - 8080/TCP\n"}));
    sandbox_.WriteFile(Dir() + "/server.js", "listen(8080)");
    // This file has content and is named in .zevoignore, so a push that overlooked the ignore list
    // would show up as TOKEN=x in the pod.
    sandbox_.WriteFile(Dir() + "/secret.env", "TOKEN=x");
    sandbox_.WriteFile(Dir() + "/.zevoignore", "secret.env\n");
  }
  // Looks the pod up anew on each call, by the label of the deployment web-app, which joins
  // component and application names. A push must therefore have brought up a running pod first.
  std::string InPod(const std::string& ns, const std::string& path) {
    return FileInPod(ns, RunningPod(ns, "deploymentconfig=web-app"), "web-app", path);
  }
  // The route's name is not the URL's: URL site of application app is the route site-app, and that
  // is the name to pass here.
  bool HasRoute(const std::string& ns, const std::string& name) {
    return cluster_->Get("route.halvoreen.io", "routes", ns, name).has_value();
  }
};

TEST_F(URLNowTest, ClassicCreateAndDeleteNowPushWithoutIgnoredFiles) {
  ClassicComponent("fresh");  // a project that does not exist yet

  auto r = Run({"url", "create", "site", "--now"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("URL site created for component: web"));
  // The hint would be wrong after a push, so its absence matters as much as the message above.
  EXPECT_THAT(r.out, Not(HasSubstr("please use `zevo push`")));
  EXPECT_TRUE(HasRoute("fresh", "site-app"));
  // The arrival of server.js proves that sources were copied, so that the next check speaks for
  // the ignore list and not for a push that copied nothing.
  EXPECT_EQ(InPod("fresh", "/tmp/src/server.js"), "listen(8080)");
  EXPECT_EQ(InPod("fresh", "/tmp/src/secret.env"), "");

  // After the push the file and the cluster agree, so the state is Pushed and the note about local
  // changes is gone.
  r = Run({"url", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("site     Pushed"));
  EXPECT_THAT(r.out, Not(HasSubstr("local changes")));

  r = Run({"url", "delete", "site", "-f", "--now"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("URL site removed from the config file"));
  EXPECT_THAT(r.out, Not(HasSubstr("please use `zevo push`")));
  // Waits instead of looking once, since the route may still be there for a moment after the
  // command returns. The condition holds once the lookup yields no object.
  EXPECT_TRUE(cluster_->WaitFor("route.halvoreen.io", "routes", "fresh", "site-app",
                                [](const auto& route) { return !route.has_value(); }));
}

TEST_F(URLNowTest, ExperimentalModeWithoutDevfileChecksTheComponentFirst) {
  // Experimental mode, no devfile: the classic road, checked as `push`
  // checks it before anything is written.
  ClassicComponent("myproject");
  sandbox_.SetEnv("ZEVO_EXPERIMENTAL", "true");
  // The valid configuration is edited instead of written anew, so the component type is the only
  // thing wrong with it.
  const std::string config = sandbox_.ReadFile(Dir() + "/.zevo/config.yaml");
  sandbox_.WriteFile(Dir() + "/.zevo/config.yaml",
                     std::regex_replace(config, std::regex("nodejs:10"), "nodejs:99"));
  auto r = Run({"url", "create", "site", "--now"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("Checking component"));
  EXPECT_THAT(r.err, HasSubstr("Invalid component type nodejs:99"));
  // The check of the component comes before the URL is saved, so a refused command leaves no entry
  // that a later push would pick up.
  EXPECT_THAT(sandbox_.ReadFile(Dir() + "/.zevo/config.yaml"), Not(HasSubstr("site")));
}

TEST_F(URLNowTest, DevfileCreateNowMakesTheIngress) {
  sandbox_.SetEnv("ZEVO_EXPERIMENTAL", "true");
  // Unlike kDevfile, this one really is pushed, so it also mounts the sources and gives a working
  // directory. Its one endpoint makes --port unnecessary and gives the URL its name: web and 3000
  // become web-3000.
  sandbox_.WriteFile(Dir() + "/devfile.yaml",
                     "apiVersion: 1.0.0\nmetadata:\n  name: web\ncomponents:\n"
                     "  - type: dockerimage\n    alias: runtime\n    image: registry.invalid/n\n"
                     "    memoryLimit: 64Mi\n    mountSources: true\n"
                     "    endpoints:\n      - name: http\n        port: 3000\n"
                     "commands:\n  - name: devrun\n    actions:\n      - type: exec\n"
                     "        component: runtime\n        command: npm start\n"
                     "        workdir: /projects\n");
  sandbox_.WriteFile(Dir() + "/.zevo/env/env.yaml",
                     "ComponentSettings:\n  Name: web\n  Namespace: myproject\n");
  sandbox_.WriteFile(Dir() + "/server.js", "1");

  // --secure without --tls-secret leaves the certificate to the push, which makes the secret
  // web-tlssecret that the last check looks for.
  auto r = Run({"url", "create", "--host", "h.test", "--secure", "--now"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("URL web-3000.h.test created for component: web"));
  EXPECT_THAT(r.out, HasSubstr("Changes successfully pushed to component"));

  r = Run({"url", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("web-3000     https://web-3000.h.test     3000     true\n"));
  // The made TLS secret.
  EXPECT_TRUE(cluster_->Get("", "secrets", "myproject", "web-tlssecret").has_value());
}

}  // namespace
}  // namespace zevo::testing
