// Component lookups, listings, states and logs against the loopback fake cluster.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "lib/term/term.h"
#include "pkg/component/component.h"
#include "pkg/config/local_config_test_util.h"
#include "pkg/hvclient/fixture_test.h"

namespace zevo::component {
namespace {

using namespace hvclient::testing;
using json = nlohmann::json;

class ComponentTest : public ClusterTest {
 protected:
  void SetUp() override {
    ClusterTest::SetUp();
    env_.Unset("LOCALZEVOCONFIG");
    env_.Unset("ZEVO_EXPERIMENTAL");
  }

  // The deployment configuration of component `component` in application
  // `app`, named "<component>-<app>".
  void PutComponent(const std::string& component, const std::string& app,
                    const std::string& type = "nodejs", const std::string& source_type = "local",
                    json env = json::array(), json env_from = json::array()) {
    json container = {{"name", component + "-" + app}, {"image", "x"}, {"env", env}};
    if (!env_from.empty()) container["envFrom"] = env_from;
    json annotations = {{"app.kubernetes.io/component-source-type", source_type}};
    if (source_type == "git") annotations["app.halvoreen.io/vcs-uri"] = "https://git.example/r";
    auto dc =
        cluster_->Put({{"apiVersion", "apps.halvoreen.io/v1"},
                       {"kind", "DeploymentConfig"},
                       {"metadata",
                        {{"name", component + "-" + app},
                         {"namespace", kNs},
                         {"labels",
                          {{"app.kubernetes.io/part-of", app},
                           {"app.kubernetes.io/instance", component},
                           {"app.kubernetes.io/name", type}}},
                         {"annotations", annotations}}},
                       {"spec",
                        {{"replicas", 0},
                         {"template", {{"spec", {{"containers", json::array({container})}}}}}}}});
    ASSERT_TRUE(dc) << dc.error().What();
  }

  void PutSecret(const std::string& name, json labels, json annotations) {
    auto secret = cluster_->Put(
        {{"apiVersion", "v1"},
         {"kind", "Secret"},
         {"metadata",
          {{"name", name}, {"namespace", kNs}, {"labels", labels}, {"annotations", annotations}}}});
    ASSERT_TRUE(secret) << secret.error().What();
  }

  // A component directory below the test's home with a configuration file.
  std::filesystem::path WriteConfig(const std::string& relative, const std::string& settings) {
    auto dir = home_ / relative;
    std::filesystem::create_directories(dir / ".zevo");
    hvclient::testing::WriteText(
        dir / ".zevo" / "config.yaml",
        "kind: LocalConfig\napiversion: zevo.halvoreen.io/v1alpha1\nComponentSettings:\n" +
            settings);
    return dir;
  }

  config::LocalConfigInfo ReadConfig(const std::filesystem::path& dir) {
    return config::testing::ReadLocalConfig(dir);
  }

  static std::vector<std::string> Rows(const ComponentList& list) {
    std::vector<std::string> rows;
    for (const auto& c : list.Items) {
      rows.push_back(c.Spec.App + " " + c.ObjectMeta.Name + " " + c.ObjectMeta.Namespace + " " +
                     c.Spec.Type + " " + c.Status.State);
    }
    return rows;
  }
};

TEST_F(ComponentTest, TypeAndSource) {
  PutComponent("web", "app", "nodejs", "git");
  PutComponent("api", "app", "python", "binary");
  PutComponent("odd", "app", "python", "docker");

  auto type = GetComponentType(*client_, "web", "app");
  ASSERT_TRUE(type) << type.error().What();
  EXPECT_EQ(*type, "nodejs");
  EXPECT_EQ(GetComponentType(*client_, "ghost", "app").error().What(),
            "unable to find type of ghost component");

  auto git = GetComponentSource(*client_, "web", "app");
  ASSERT_TRUE(git) << git.error().What();
  EXPECT_EQ(git->Type, "git");
  EXPECT_EQ(git->Path, "https://git.example/r");
  auto binary = GetComponentSource(*client_, "api", "app");
  ASSERT_TRUE(binary) << binary.error().What();
  EXPECT_EQ(binary->Type, "binary");
  EXPECT_EQ(binary->Path, "");
  EXPECT_EQ(GetComponentSource(*client_, "odd", "app").error().What(),
            "unsupported component source type docker");
  EXPECT_THAT(GetComponentSource(*client_, "ghost", "app").error().What(),
              StartsWith("unable to get source path for component ghost: "));

  // A second configuration of the component with another type.
  auto other = cluster_->Put({{"apiVersion", "apps.halvoreen.io/v1"},
                              {"kind", "DeploymentConfig"},
                              {"metadata",
                               {{"name", "web-copy"},
                                {"namespace", kNs},
                                {"labels",
                                 {{"app.kubernetes.io/part-of", "app"},
                                  {"app.kubernetes.io/instance", "web"},
                                  {"app.kubernetes.io/name", "java"}}}}}});
  ASSERT_TRUE(other);
  EXPECT_EQ(GetComponentType(*client_, "web", "app").error().What(),
            "data mismatch: web component has objects with different types");
  EXPECT_TRUE(validateSourceType("local"));
  EXPECT_FALSE(validateSourceType("Git"));
}

TEST_F(ComponentTest, PushedComponentWithEnvironmentAndLinks) {
  PutComponent("web", "app", "nodejs", "git",
               {{{"name", "ZEVO_Q7B_SRC_BIN_PATH"}, {"value", "/tmp"}},
                {{"name", "PORT"}, {"value", "8080"}},
                {{"name", "MY_ZEVO_FLAG"}, {"value", "x"}}},
               {{{"secretRef", {{"name", "db-app-5432"}}}},
                {{"configMapRef", {{"name", "settings"}}}},
                {{"secretRef", {{"name", "mysql"}}}},
                {{"secretRef", {{"name", "db-app-unannotated"}}}}});
  PutSecret("db-app-5432", {{"app.kubernetes.io/instance", "db"}}, {{"component-port", "5432"}});
  PutSecret("mysql", json::object(), json::object());
  PutSecret("db-app-unannotated", {{"app.kubernetes.io/instance", "db"}}, json::object());
  auto route = cluster_->Put({{"apiVersion", "route.halvoreen.io/v1"},
                              {"kind", "Route"},
                              {"metadata",
                               {{"name", "site-app"},
                                {"namespace", kNs},
                                {"labels",
                                 {{"app.kubernetes.io/part-of", "app"},
                                  {"app.kubernetes.io/instance", "web"},
                                  {"zevo.halvoreen.io/url-name", "site"}}}}},
                              {"spec", {{"host", "site.example"}}}});
  ASSERT_TRUE(route);

  auto component = GetComponent(*client_, "web", "app", kNs);
  ASSERT_TRUE(component) << component.error().What();
  EXPECT_EQ(component->ToJson().dump(),
            R"({"kind":"Component","apiVersion":"zevo.halvoreen.io/v1alpha1",)"
            R"("metadata":{"name":"web","namespace":"myproject","creationTimestamp":null},)"
            R"("spec":{"app":"app","type":"nodejs","source":"https://git.example/r",)"
            R"("sourceType":"git","url":["site"],"env":[{"name":"PORT","value":"8080"}]},)"
            R"("status":{"state":"Pushed","linkedComponents":{"db":["5432"]},)"
            R"("linkedServices":["mysql"]}})");

  auto secrets = GetComponentLinkedSecretNames(*client_, "web", "app");
  ASSERT_TRUE(secrets) << secrets.error().What();
  EXPECT_THAT(*secrets, ElementsAre("db-app-5432", "mysql", "db-app-unannotated"));

  PutComponent("plain", "app");
  auto plain = GetComponentLinkedSecretNames(*client_, "plain", "app");
  ASSERT_TRUE(plain) << plain.error().What();
  EXPECT_TRUE(plain->empty());
  EXPECT_THAT(GetComponentLinkedSecretNames(*client_, "ghost", "app").error().What(),
              StartsWith("unable to fetch deployment configs for the selector "
                         "app.kubernetes.io/instance=ghost,app.kubernetes.io/part-of=app: "));

  // The environment is read from the configuration's only container.
  PutComponent("two", "app");
  auto dc = cluster_->Get("apps.halvoreen.io", "deploymentconfigs", kNs, "two-app");
  ASSERT_TRUE(dc);
  (*dc)["spec"]["template"]["spec"]["containers"].push_back({{"name", "sidecar"}, {"image", "y"}});
  ASSERT_TRUE(cluster_->Put(*dc));
  EXPECT_EQ(GetComponent(*client_, "two", "app", kNs).error().What(),
            "unable to get envVars list: expected exactly one container in Deployment Config "
            "two-app, got 2");

  // A missing link secret fails the whole record.
  PutComponent("broken", "app", "nodejs", "local", json::array(),
               {{{"secretRef", {{"name", "gone"}}}}});
  auto broken = GetComponent(*client_, "broken", "app", kNs);
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error().What(), StartsWith("unable to get info about secret gone: "));
}

TEST_F(ComponentTest, ListPushedAndConfigured) {
  PutComponent("web", "app");
  PutComponent("api", "app", "python");
  PutComponent("other", "elsewhere");
  auto configured =
      ReadConfig(WriteConfig("new",
                             "  Type: java\n  Name: new\n  Application: app\n  Project: myproject\n"
                             "  SourceType: local\n  SourceLocation: ./\n"));
  auto duplicate =
      ReadConfig(WriteConfig("dup", "  Name: web\n  Application: app\n  Project: myproject\n"));
  auto foreign =
      ReadConfig(WriteConfig("foreign", "  Name: x\n  Application: shop\n  Project: myproject\n"));
  auto missing = ReadConfig(home_ / "no-config-here");

  auto list = List(&*client_, "app", &configured);
  ASSERT_TRUE(list) << list.error().What();
  EXPECT_EQ(Rows(*list), (std::vector<std::string>{"app api myproject python Pushed",
                                                   "app web myproject nodejs Pushed",
                                                   "app new myproject java Not Pushed"}));
  EXPECT_EQ(list->Items[2].Spec.Source, "file://./");
  for (auto* lc : {&duplicate, &foreign, &missing}) {
    auto again = List(&*client_, "app", lc);
    ASSERT_TRUE(again) << again.error().What();
    EXPECT_EQ(again->Items.size(), 2u);
  }

  auto empty = List(&*client_, "nothing", nullptr);
  ASSERT_TRUE(empty) << empty.error().What();
  EXPECT_EQ(empty->ToJson().dump(),
            R"({"kind":"List","apiVersion":"zevo.halvoreen.io/v1alpha1","metadata":{},)"
            R"("items":[]})");

  // No client: the configured component alone, state unknown.
  auto offline = List(nullptr, "app", &configured);
  ASSERT_TRUE(offline) << offline.error().What();
  EXPECT_EQ(Rows(*offline), (std::vector<std::string>{"app new myproject java Unknown"}));

  // A project that does not exist: only a configured component of it.
  client_->Namespace = "ghost";
  auto ghost_config =
      ReadConfig(WriteConfig("ghost", "  Name: g\n  Application: app\n  Project: ghost\n"));
  auto ghost = List(&*client_, "app", &ghost_config);
  ASSERT_TRUE(ghost) << ghost.error().What();
  EXPECT_EQ(Rows(*ghost), (std::vector<std::string>{"app g ghost  Not Pushed"}));
  client_->Namespace = kNs;

  cluster_->InjectFault(FaultOn("GET", "/deploymentconfigs", 500).Times(-1));
  EXPECT_THAT(List(&*client_, "app", nullptr).error().What(),
              StartsWith("unable to list components: "));
}

TEST_F(ComponentTest, ListByPaths) {
  PutComponent("a", "app");
  auto a = WriteConfig("tree/a",
                       "  Name: a\n  Application: app\n  Project: myproject\n"
                       "  Type: nodejs\n  SourceType: local\n  Ports:\n  - 8080/TCP\n");
  hvclient::testing::WriteText(a / ".zevoignore", "node_modules\n");
  WriteConfig("tree/b-no-project", "  Name: b\n  Application: app\n");
  WriteConfig("tree/nested/c", "  Name: c\n  Application: app\n  Project: other\n");

  auto listed =
      ListIfPathGiven(&*client_, {(home_ / "tree").string(), (home_ / "does-not-exist").string()});
  ASSERT_TRUE(listed) << listed.error().What();
  EXPECT_EQ(Rows(*listed),
            (std::vector<std::string>{"app a myproject nodejs Pushed", "app c other  Not Pushed"}));
  EXPECT_EQ(listed->Items[0].Status.Context, a.string());
  EXPECT_EQ(listed->Items[0].Spec.Ports, (std::vector<std::string>{"8080/TCP"}));
  EXPECT_EQ(listed->Items[0].Spec.SourceType, "local");
  EXPECT_EQ(client_->Namespace, "other");  // the last project found stays

  auto offline = ListIfPathGiven(nullptr, {(home_ / "tree").string()});
  ASSERT_TRUE(offline) << offline.error().What();
  EXPECT_EQ(Rows(*offline),
            (std::vector<std::string>{"app a myproject nodejs Unknown", "app c other  Unknown"}));

  auto nothing = ListIfPathGiven(nullptr, {(home_ / "does-not-exist").string()});
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->Items.empty());

  // A configuration that cannot be read fails, even when a later path walks fine.
  WriteConfig("bad", "  Name: [unclosed\n");
  auto bad = ListIfPathGiven(nullptr, {(home_ / "bad").string(), (home_ / "tree").string()});
  EXPECT_FALSE(bad);
}

TEST_F(ComponentTest, StatesAndExistence) {
  PutComponent("web", "app");
  struct Case {
    std::string component, application;
    int fault;
    std::string state;
  };
  const Case cases[] = {
      {"web", "app", 0, "Pushed"},    {"ghost", "app", 0, "Not Pushed"},
      {"web", "app", 500, "Unknown"}, {"web", "app", 403, "Unknown"},
      {"", "app", 0, "Unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.component + " " + std::to_string(c.fault));
    cluster_->ClearFaults();
    if (c.fault != 0) {
      cluster_->InjectFault(FaultOn("GET", "/deploymentconfigs/", c.fault).Times(-1));
    }
    EXPECT_EQ(GetComponentState(*client_, c.component, c.application), c.state);
    auto exists = Exists(*client_, c.component, c.application);
    EXPECT_EQ(exists.has_value(), c.state != "Unknown");
    if (exists) {
      EXPECT_EQ(*exists, c.state == "Pushed");
    }
  }
}

// Without the rollout controller, so that the configuration's own log is the
// one served (not that of a deployment's pod).
class ComponentLogsTest : public ComponentTest {
 protected:
  ComponentLogsTest() { options_.controllers.deployment_configs = false; }
};

TEST_F(ComponentLogsTest, LogsStream) {
  PutComponent("web", "app");
  // Following: the first line arrives while the log is still being written.
  cluster_->SetLog("deploymentconfigs", kNs, "web-app", "", "first line\n", /*finished=*/false);
  SharedWriter followed;
  Status result;
  std::thread reader([&] { result = GetLogs(*client_, "web", "app", true, followed); });
  EXPECT_TRUE(followed.WaitFor("first line\n")) << followed.Text();
  cluster_->AppendLog("deploymentconfigs", kNs, "web-app", "", "second line\n");
  EXPECT_TRUE(followed.WaitFor("second line\n"));
  cluster_->FinishLog("deploymentconfigs", kNs, "web-app", "");
  reader.join();
  EXPECT_TRUE(result) << result.error().What();

  // Not following: a large log is handed on piece by piece, not read whole first.
  std::string big;
  for (int i = 0; i < 40000; ++i) big += "line " + std::to_string(i) + " of the log\n";
  cluster_->SetLog("deploymentconfigs", kNs, "web-app", "", big);
  term::SetColorsEnabled(false);
  SharedWriter whole;
  auto logged = GetLogs(*client_, "web", "app", false, whole);
  ASSERT_TRUE(logged) << logged.error().What();
  EXPECT_THAT(whole.Text(), HasSubstr("line 39999 of the log\n"));
  EXPECT_GT(whole.Writes(), 1);

  // On a terminal with colours the log is shown in yellow.
  cluster_->SetLog("deploymentconfigs", kNs, "web-app", "", "short\n");
  term::SetColorsEnabled(true);
  SharedWriter coloured;
  ASSERT_TRUE(GetLogs(*client_, "web", "app", false, coloured));
  term::SetColorsEnabled(false);
  EXPECT_EQ(coloured.Text(), "\x1b[33mshort\n\x1b[0m");

  SharedWriter none;
  EXPECT_THAT(GetLogs(*client_, "", "app", false, none).error().What(),
              StartsWith("unable to create namespaced name: "));
}

TEST(UnlinkComponentsTest, SecretsOfTheComponentsLinkedToTheDeletedOne) {
  Component db;
  db.ObjectMeta.Name = "db";
  Component web;
  web.ObjectMeta.Name = "web";
  web.Spec.App = "shop";
  web.Status.LinkedComponents = {{"db", {"5432", "8080"}}, {"cache", {"6379"}}};
  Component api;
  api.ObjectMeta.Name = "api";
  api.Spec.App = "shop";
  api.Status.LinkedComponents = {{"cache", {"6379"}}};
  auto unlinked = UnlinkComponents(db, GetMachineReadableFormatForList({web, api, db}));
  EXPECT_EQ(
      unlinked,
      (std::map<std::string, std::vector<std::string>>{{"web", {"db-shop-5432", "db-shop-8080"}}}));
  EXPECT_TRUE(UnlinkComponents(db, GetMachineReadableFormatForList({api})).empty());
}

}  // namespace
}  // namespace zevo::component
