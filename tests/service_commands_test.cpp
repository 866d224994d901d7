// `zevo service create|list|delete` run as a user runs them, against the
// loopback fake cluster: the service catalog road from flags, and, in
// experimental mode, the operator road from an installed operator's examples
// or a file.
#include <optional>

#include "tests/cluster_fixture.h"

namespace zevo::testing {
namespace {

constexpr const char* kOperator = R"(apiVersion: operators.dunmere.com/v1alpha1
kind: ClusterServiceVersion
metadata:
  name: etcdoperator.v0.9.4
  namespace: myproject
  annotations:
    alm-examples: '[{"apiVersion":"etcd.database.example.com/v1beta2","kind":"EtcdCluster","metadata":{"name":"example"},"spec":{"size":3,"version":"3.2.13"}}]'
spec:
  customresourcedefinitions:
    owned:
    - {name: etcdclusters.etcd.database.example.com, kind: EtcdCluster, version: v1beta2}
    - {name: etcdbackups.etcd.database.example.com, kind: EtcdBackup, version: v1beta2}
---
apiVersion: apiextensions.k8s.io/v1
kind: CustomResourceDefinition
metadata: {name: etcdclusters.etcd.database.example.com}
spec:
  group: etcd.database.example.com
  scope: Namespaced
  names: {plural: etcdclusters, singular: etcdcluster, kind: EtcdCluster}
  versions: [{name: v1beta2, served: true, storage: true}]
)";

class ServiceCommandsTest : public ClusterTest {
 protected:
  void SetUp() override { StartCluster({}, ClusterContents::kSample); }
  std::optional<json> Instance(const std::string& name) {
    return cluster_->Get("servicecatalog.k8s.io", "serviceinstances", kNs, name);
  }
  std::optional<json> Etcd(const std::string& name) {
    return cluster_->Get("etcd.database.example.com", "etcdclusters", kNs, name);
  }
};

TEST_F(ServiceCommandsTest, CreateFromFlagsThenListAndDelete) {
  auto r = Run({"service", "create", "mysql-persistent", "db", "-p", "MYSQL_USER=u", "-p",
                "MYSQL_USER=v", "-p", "MYSQL_DATABASE="});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(
      r.out, HoldsAll({"Deploying service db of type: mysql-persistent", "Service 'db' was created",
                       "You can see the current status by executing 'zevo service list'",
                       "Optionally, link mysql-persistent to your component by running"}));
  auto instance = Instance("db");
  ASSERT_TRUE(instance.has_value());
  EXPECT_EQ((*instance)["spec"]["clusterServicePlanExternalName"], "default");
  EXPECT_EQ((*instance)["spec"]["parameters"], json({{"MYSQL_USER", "v"}, {"MYSQL_DATABASE", ""}}));

  // One argument names the service after its class; --wait waits for the secret.
  r = Run(
      {"service", "create", "mysql-persistent", "--plan", "default", "-w", "-p", "MYSQL_USER=u"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Service 'mysql-persistent' is ready for use"));
  EXPECT_TRUE(cluster_->Get("", "secrets", "myproject", "mysql-persistent").has_value());

  struct Refusal {
    std::vector<std::string> args;
    std::string message;
  };
  for (const auto& c : std::vector<Refusal>{
           {{"mysql-persistent", "x", "-p", "a=b=c"},
            "parameters not provided in key=value format"},
           {{"mysql-persistent", "x", "-p", "a"}, "parameters not provided in key=value format"},
           {{"mysql-persistent", "x", "--plan", "big"},
            "plan big is invalid for service mysql-persistent.\nPlease select one of: default"},
           {{"mysql-persistent", "db"}, "db service already exists in the current application"},
           {{"mysql-persistent", "Bad_Name"}, "Bad_Name is not a valid name"},
           {{"nosuch", "x"}, "class 'nosuch' not found"},
       }) {
    std::vector<std::string> args = {"service", "create"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    r = Run(args);
    EXPECT_EQ(r.status, 1) << c.args[2];
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
  EXPECT_FALSE(Instance("x").has_value());

  r = Run({"service", "list", "--app", "app"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("NAME                 TYPE                 PLAN        STATUS"));
  EXPECT_THAT(r.out, HasSubstr("db                   mysql-persistent     default"));
  json doc = PrintedJson(Run({"-o", "json", "service", "list", "--app", "app"}));
  EXPECT_EQ(doc["kind"], "ServiceList");
  EXPECT_EQ(doc["items"].size(), 2u);
  EXPECT_THAT(Run({"-o", "json", "service", "list", "--app", "other"}),
              FailsWith("There are no services deployed for this application"));

  r = Run({"service", "delete", "db", "--app", "app"}, "n\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Aborting deletion of service: db"));
  EXPECT_TRUE(Instance("db").has_value());
  EXPECT_THAT(Run({"service", "delete", "ghost", "--app", "app", "-f"}),
              FailsWith("Service with the name ghost does not exist in the current application"));
  r = Run({"service", "delete", "db", "--app", "app", "-f"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Service db from application app has been deleted"));
  EXPECT_TRUE(cluster_->WaitFor("servicecatalog.k8s.io", "serviceinstances", "myproject", "db",
                                [](const std::optional<json>& o) { return !o.has_value(); }));
}

TEST_F(ServiceCommandsTest, ACreateNeedsAnApplication) {
  // A --context directory without a component names no application.
  sandbox_.WriteFile("empty/readme.txt", "nothing here");
  auto r =
      Run({"service", "create", "mysql-persistent", "db", "--context", sandbox_.Root() + "/empty"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("holds no component, so the service has no application"));
  EXPECT_FALSE(Instance("db").has_value());
  r = Run({"service", "create", "mysql-persistent", "db", "--app", "shop"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto instance = Instance("db");
  ASSERT_TRUE(instance.has_value());
  EXPECT_EQ((*instance)["metadata"]["labels"]["app.kubernetes.io/part-of"], "shop");
}

TEST_F(ServiceCommandsTest, ClassWithoutPlansAndGroupAnswers) {
  Seed("serviceClasses:\n- {name: bare-class, externalName: bare}\n");
  auto r = Run({"service", "create", "bare", "b"});
  EXPECT_THAT(r, FailsWith("no plan was supplied for service bare."));
  EXPECT_FALSE(Instance("b").has_value());

  EXPECT_THAT(Run({"service"}), FailsWith("accepts between 1 and 3 arg(s), received 0"));
  EXPECT_THAT(Run({"service", "what"}), FailsWith("create, delete, list"));
  r = Run({"service", "list", "--context", ".", "--app", "app"});
  EXPECT_EQ(r.status, 1);
}

TEST_F(ServiceCommandsTest, OperatorRoad) {
  Seed(kOperator);
  sandbox_.SetEnv("ZEVO_EXPERIMENTAL", "true");

  auto r = Run({"service", "create", "etcdoperator.v0.9.4", "--crd", "EtcdCluster", "--dry-run"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("kind: EtcdCluster"));
  EXPECT_THAT(r.out, HasSubstr("name: example"));
  EXPECT_THAT(r.out, Not(HasSubstr("Deploying")));
  EXPECT_FALSE(Etcd("example").has_value());

  r = Run({"service", "create", "etcdoperator.v0.9.4", "--crd", "EtcdCluster"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Deploying service of type: EtcdCluster"));
  EXPECT_THAT(r.out, HasSubstr("Service 'example' was created"));
  auto created = Etcd("example");
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ((*created)["spec"]["size"], 3);

  std::string file =
      sandbox_.WriteFile("etcd.yaml", R"(apiVersion: etcd.database.example.com/v1beta2
kind: EtcdCluster
metadata:
  name: from-file
spec:
  size: 1
)");
  r = Run({"service", "create", "ignored", "names", "--from-file", file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Etcd("from-file").has_value());
  EXPECT_FALSE(Etcd("names").has_value());

  struct Refusal {
    std::vector<std::string> args;
    std::string message;
  };
  std::string wrong_kind =
      sandbox_.WriteFile("other.yaml",
                         "apiVersion: etcd.database.example.com/v1beta2\nkind: etcdcluster\n"
                         "metadata: {name: x}\n");
  // An operator whose definition carries no examples.
  Seed(R"(apiVersion: operators.dunmere.com/v1alpha1
kind: ClusterServiceVersion
metadata: {name: bare.v1, namespace: myproject}
spec:
  customresourcedefinitions:
    owned:
    - {name: etcdclusters.etcd.database.example.com, kind: EtcdCluster, version: v1beta2}
)");
  std::string no_name =
      sandbox_.WriteFile("noname.yaml",
                         "apiVersion: etcd.database.example.com/v1beta2\nkind: EtcdCluster\n"
                         "metadata: {}\n");
  for (const auto& c : std::vector<Refusal>{
           {{"--crd", "EtcdCluster"}, "the operator's name is missing"},
           {{"etcdoperator.v0.9.4"}, "Please specify service name along with the operator name"},
           {{"etcdoperator.v0.9.4", "--crd", "EtcdBackup"},
            "Could not find example yaml definition for \"EtcdBackup\" service in "
            "\"etcdoperator.v0.9.4\" operator's definition.\nPlease provide a file containing "
            "yaml specification to start the service from operator\n"},
           {{"bare.v1", "--crd", "EtcdCluster"},
            "Could not find alm-examples in operator's definition.\nPlease provide a file "
            "containing yaml specification to start the EtcdCluster service from bare.v1 "
            "operator"},
           {{"nosuch.v1", "--crd", "EtcdCluster"}, "Could not find specified operator"},
           {{"--from-file", wrong_kind},
            "Could not find specified service/custom resource: etcdcluster"},
           {{"--from-file", no_name}, "Couldn't find metadata.name in the yaml"},
           {{"--from-file", sandbox_.Root() + "/missing.yaml"}, "no such file"},
       }) {
    std::vector<std::string> args = {"service", "create"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    r = Run(args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
  // Only the two resources made above exist.
  EXPECT_EQ(cluster_->List("etcd.database.example.com", "etcdclusters", "myproject").size(), 2u);

  // On the catalog road --dry-run sends nothing.
  r = Run({"service", "create", "mysql-persistent", "dry", "-p", "MYSQL_USER=u", "--dry-run"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("would be created"));
  EXPECT_FALSE(Instance("dry").has_value());
}

TEST_F(ServiceCommandsTest, InteractiveCreateOnATerminal) {
  Seed("serviceClasses:\n- {name: bare-class, externalName: bare, tags: [empty]}\n");
  auto run = sandbox_.RunOnTerminal(
      {"service", "create"},
      {{"Which kind of service do you wish to create", "database\r"},
       {"Which database service class should we use", "\r"},
       {"Enter a value for string property MYSQL_USER (MySQL Connection Username):", "admin\r"},
       {"Provide values for non-required properties", "y\r"},
       {"Enter a value for string property MYSQL_DATABASE:", "\r"},
       {"How should we name your service", "Bad_Name\r"},
       {"is not a valid name", "mydb\r"},
       {"Output the non-interactive version of the selected options", "y\r"},
       {"Wait for the service to be ready", "y\r"}});
  ASSERT_FALSE(run.timed_out) << run.screen;
  EXPECT_EQ(run.status, 0) << run.screen;
  EXPECT_THAT(run.screen, HasSubstr("Service class details")) << run.screen;
  EXPECT_THAT(run.screen, HoldsAll({"MySQL database service, with persistent storage",
                                    "Service 'mydb' is ready for use", "Equivalent command:"}));
  EXPECT_THAT(run.screen, HasSubstr("zevo service create mysql-persistent mydb --app app --project "
                                    "myproject --plan default -p MYSQL_DATABASE=sampledb -p "
                                    "MYSQL_USER=admin"));
  auto instance = Instance("mydb");
  ASSERT_TRUE(instance.has_value());
  EXPECT_EQ((*instance)["spec"]["parameters"],
            json({{"MYSQL_USER", "admin"}, {"MYSQL_DATABASE", "sampledb"}}));

  // A class without plans ends the questions with an error; nothing is made.
  run = sandbox_.RunOnTerminal({"service", "create"},
                               {{"Which kind of service do you wish to create", "empty\r"},
                                {"Which empty service class should we use", "\r"}});
  ASSERT_FALSE(run.timed_out) << run.screen;
  EXPECT_EQ(run.status, 1) << run.screen;
  EXPECT_THAT(run.screen, HasSubstr("offers no plan"));
  EXPECT_FALSE(Instance("bare").has_value());
}

}  // namespace
}  // namespace zevo::testing
