// Shell completion as the shell asks for it: COMP_LINE set, candidates one
// per line on standard output.
#include "tests/cluster_fixture.h"

namespace zevo::testing {
namespace {

TEST(CompletionProcessTest, CommandWordsAndFlags) {
  struct Case {
    std::string line;
    std::string out;
  } cases[] = {
      {"zevo vers", "version\n"},
      {"zevo version --cl", "--client\n"},
      {"zevo utils ", "terminal\n"},
      {"zevo utils terminal ", ""},  // no predictor registered: nothing offered
      {"zevo pref", "preference\n"},
  };
  for (const Case& c : cases) {
    Sandbox box;
    box.SetEnv("COMP_LINE", c.line);
    RunResult r = box.Run({});
    EXPECT_EQ(r.status, 0) << c.line;
    EXPECT_EQ(r.out, c.out) << c.line;
    EXPECT_EQ(r.err, "") << c.line;
  }
}

// Predictors that read the cluster, through the registrations of the real
// commands: projects, applications, the working directory's storage.
TEST(CompletionProcessTest, PredictorsOfTheCommands) {
  Sandbox box;
  fc::Options options;
  options.namespaces = {"halvoreen", "shop"};
  auto cluster = StartFakeCluster(box, options);
  ASSERT_TRUE(cluster);
  ASSERT_TRUE(cluster->Put({{"apiVersion", "apps.halvoreen.io/v1"},
                            {"kind", "DeploymentConfig"},
                            {"metadata",
                             {{"name", "web-store"},
                              {"namespace", "myproject"},
                              {"labels", {{"app.kubernetes.io/part-of", "store"}}}}}}));
  box.WriteFile(box.Root() + "/.zevo/config.yaml",
                "kind: LocalConfig\napiversion: zevo.halvoreen.io/v1alpha1\nComponentSettings:\n"
                "  Name: web\n  Application: store\n  Project: myproject\n  Storage:\n"
                "  - Name: data\n    Size: 1Gi\n    Path: /data\n  - Name: cache\n    Size: 1Gi\n"
                "    Path: /cache\n");
  struct Case {
    std::string line;
    std::string out;
  } cases[] = {
      {"zevo project set s", "shop\n"},
      {"zevo project set my", "myproject\n"},
      // Already typed as an argument: nothing at all.
      {"zevo project set shop ", ""},
      {"zevo app describe ", "store\n"},
      {"zevo app describe store ", ""},
      {"zevo storage delete ", "data\ncache\n"},
      {"zevo storage delete c", "cache\n"},
      {"zevo storage delete data ", ""},
  };
  for (const Case& c : cases) {
    box.SetEnv("COMP_LINE", c.line);
    RunResult r = box.Run({});
    EXPECT_EQ(r.status, 0) << c.line << r.err;
    EXPECT_EQ(r.out, c.out) << c.line;
  }
  cluster->Stop();
}

// The registrations of the real commands, walked as the shell asks for them:
// one case per command and flag that has a predictor, against a project with
// an application of three components, a service, a URL, builder images,
// service classes and a component directory with files and storage.
class CompletionTableTest : public ClusterTest {
 protected:
  void SetUp() override {
    fc::Options options = NoRolloutOptions({"halvoreen", "shop"});
    options.controllers.service_catalog = false;
    ASSERT_NO_FATAL_FAILURE(StartCluster(options, ClusterContents::kSample));
    // A second class with two plans: its parameters need --plan.
    Seed(R"(serviceClasses:
- name: 3c2b1a-postgresql
  externalName: postgresql
  plans:
  - name: 3c2b1a-dev
    externalName: dev
    parameters:
      type: object
      properties:
        postgresql_user: {type: string}
        postgresql_password: {type: string}
  - name: 3c2b1a-prod
    externalName: prod
)");
    // "web" takes its environment from the link secrets of "api" and "db";
    // "worker" is not linked.
    json web = classic::Component(kNs, "web", "store");
    web["spec"]["template"]["spec"]["containers"][0]["envFrom"] = {
        {{"secretRef", {{"name", "api-store-8080"}}}},
        {{"configMapRef", {{"name", "worker-settings"}}}},
        {{"secretRef", {{"name", "db"}}}}};
    Put(web);
    Put(classic::Component(kNs, "api", "store"));
    Put(classic::Component(kNs, "worker", "store"));
    Put(classic::Component(kNs, "report", "billing"));
    Put(classic::ServiceInstance(kNs, "db", "store", "mysql-persistent", "default"));
    Put(Secret("api-store-8080",
               {{"app.kubernetes.io/part-of", "store"}, {"app.kubernetes.io/instance", "api"}},
               {{"component-port", "8080"}}));
    Put(Secret("db", json::object(), json::object()));
    Put(classic::Route(kNs, "shop-url", "web", "store", 8080));
    Put(classic::Route(kNs, "api-url", "api", "store", 8080));
    dir_ = sandbox_.Root() + "/web";
    sandbox_.WriteFile(dir_ + "/.zevo/config.yaml",
                       "kind: LocalConfig\napiversion: zevo.halvoreen.io/v1alpha1\n"
                       "ComponentSettings:\n  Type: nodejs\n  SourceLocation: ./\n"
                       "  SourceType: local\n  Name: web\n  Application: store\n"
                       "  Project: myproject\n  Storage:\n  - Name: data\n    Size: 1Gi\n"
                       "    Path: /data\n");
    sandbox_.WriteFile(dir_ + "/server.js", "");
    sandbox_.WriteFile(dir_ + "/target/app.jar", "");
  }
  static json Secret(const std::string& name, const json& labels, const json& annotations) {
    return {
        {"apiVersion", "v1"},
        {"kind", "Secret"},
        {"type", "Opaque"},
        {"metadata",
         {{"name", name}, {"namespace", kNs}, {"labels", labels}, {"annotations", annotations}}}};
  }

  std::string dir_;
};

TEST_F(CompletionTableTest, EveryRegistrationOffersItsCandidates) {
  struct Case {
    std::string line;  // what has been typed, the last word still being typed
    std::string out;   // the candidates, one a line
  } cases[] = {
      // --project of the shared project flag (all three command subsystems).
      {"zevo push --project s", "shop\n"},
      {"zevo component describe --project my", "myproject\n"},
      {"zevo app list --project s", "shop\n"},
      {"zevo service create --project s", "shop\n"},
      // --app of the shared application flag.
      {"zevo list --app ", "billing\nstore\n"},
      {"zevo service list --app b", "billing\n"},
      {"zevo watch --app s", "store\n"},
      // --component of link and unlink.
      {"zevo link db --component ", "api\nweb\nworker\n"},
      {"zevo component unlink db --component w", "web\nworker\n"},
      // project set, project delete.
      {"zevo project set s", "shop\n"},
      {"zevo project delete my", "myproject\n"},
      {"zevo project delete shop ", ""},
      // app delete, app describe.
      {"zevo app delete ", "billing\nstore\n"},
      {"zevo app describe st", "store\n"},
      {"zevo app describe store ", ""},
      // create: builder-image types; --context and --binary: files.
      {"zevo create ", "nodejs\npython\n"},
      {"zevo component create py", "python\n"},
      {"zevo create nodejs --context ", "server.js\ntarget/\n"},
      {"zevo create nodejs --binary target/", "target/app.jar\n"},
      {"zevo component create --binary t", "target/\n"},
      {"zevo create nodejs -b target/", "target/app.jar\n"},
      // delete, describe, log, watch: the application's components.
      {"zevo delete ", "api\nweb\nworker\n"},
      {"zevo component delete a", "api\n"},
      {"zevo describe w", "web\nworker\n"},
      {"zevo describe api ", ""},
      {"zevo log ", "api\nweb\nworker\n"},
      {"zevo component log wo", "worker\n"},
      {"zevo watch a", "api\n"},
      {"zevo component watch ", "api\nweb\nworker\n"},
      // push: components; --context: files.
      {"zevo push ", "api\nweb\nworker\n"},
      {"zevo push --context ", "server.js\ntarget/\n"},
      {"zevo component push --context s", "server.js\n"},
      // update: components; --local (and --binary): files.
      {"zevo update ", "api\nweb\nworker\n"},
      {"zevo update --local t", "target/\n"},
      {"zevo update -l s", "server.js\n"},
      {"zevo component update --binary target/", "target/app.jar\n"},
      // link: the other components, then the services.
      {"zevo link ", "api\nworker\ndb\n"},
      {"zevo component link d", "db\n"},
      {"zevo link worker ", ""},
      // unlink: only what the component takes environment from.
      {"zevo unlink ", "api\ndb\n"},
      {"zevo component unlink a", "api\n"},
      {"zevo unlink w", ""},
      // list --path: files.
      {"zevo list --path ", "server.js\ntarget/\n"},
      {"zevo component list --path target/", "target/app.jar\n"},
      // service create: classes; --plan: the class's plans; --parameters:
      // the chosen plan's parameters not typed yet.
      {"zevo service create ", "postgresql\nmysql-persistent\n"},
      {"zevo service create my", "mysql-persistent\n"},
      {"zevo service create postgresql ", ""},
      {"zevo service create postgresql --plan ", "dev\nprod\n"},
      {"zevo service create mysql-persistent --plan ", "default\n"},
      {"zevo service create --plan ", ""},
      {"zevo service create mysql-persistent --parameters MYSQL_D", "MYSQL_DATABASE\n"},
      {"zevo service create mysql-persistent -p MYSQL_U", "MYSQL_USER\n"},
      {"zevo service create postgresql --parameters ", ""},
      {"zevo service create postgresql --plan dev --parameters postgresql_p",
       "postgresql_password\n"},
      {"zevo service create postgresql --plan dev --parameters postgresql_user=u --parameters ",
       "postgresql_password\n"},
      // service delete: the application's services.
      {"zevo service delete ", "db\n"},
      {"zevo service delete db ", ""},
      // storage: create and list complete --context; delete the storage of
      // the working directory's configuration, and --context.
      {"zevo storage create --context ", "server.js\ntarget/\n"},
      {"zevo storage list --context t", "target/\n"},
      {"zevo storage delete ", "data\n"},
      {"zevo storage delete --context ", "server.js\ntarget/\n"},
      {"zevo storage delete data ", ""},
      // The working directory's storage, whatever --context names.
      {"zevo storage delete --context target ", "data\n"},
      // url: create and list complete --context; delete and describe the
      // current component's pushed URLs, and --context.
      {"zevo url create --context ", "server.js\ntarget/\n"},
      {"zevo url list --context s", "server.js\n"},
      {"zevo url delete ", "shop-url\n"},
      {"zevo url describe s", "shop-url\n"},
      {"zevo url describe shop-url ", ""},
      {"zevo url delete --context t", "target/\n"},
      {"zevo url describe --context ", "server.js\ntarget/\n"},
  };
  for (const Case& c : cases) {
    sandbox_.SetEnv("COMP_LINE", c.line);
    RunResult r = sandbox_.Run({}, "", dir_);
    EXPECT_EQ(r.status, 0) << c.line << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.line << "\n" << r.err;
  }
}

// Commands without a registration offer nothing for their arguments and
// accept anything as a flag's value; inherited flags find no predictor.
TEST_F(CompletionTableTest, UnregisteredArgumentsAndFlagsOfferNothing) {
  const std::string lines[] = {
      "zevo project create ", "zevo storage create ",
      "zevo url create ",     "zevo catalog describe service ",
      "zevo login ",          "zevo create nodejs --port ",
      "zevo app list ",
  };
  for (const std::string& line : lines) {
    sandbox_.SetEnv("COMP_LINE", line);
    RunResult r = sandbox_.Run({}, "", dir_);
    EXPECT_EQ(r.status, 0) << line << "\n" << r.err;
    EXPECT_EQ(r.out, "") << line;
  }
}

// The predictors that need the current component end the process without one.
TEST_F(CompletionTableTest, NoCurrentComponent) {
  for (const std::string line : {"zevo url delete ", "zevo unlink ", "zevo link --app store "}) {
    sandbox_.SetEnv("COMP_LINE", line);
    RunResult r = sandbox_.Run({}, "", sandbox_.Root());
    EXPECT_EQ(r.status, 1) << line;
    EXPECT_THAT(r.err, ::testing::HasSubstr("No component is set")) << line;
    EXPECT_EQ(r.out, "") << line;
  }
}

}  // namespace
}  // namespace zevo::testing
