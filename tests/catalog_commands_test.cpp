// `zevo catalog list|search|describe` run as a user runs them, against the
// loopback fake cluster seeded with builder images and service classes, and a
// loopback devfile registry.
#include "pkg/testingutil/httpserver/server.h"
#include "tests/cluster_fixture.h"
#include "tests/devfile_registry.h"

namespace zevo::testing {
namespace {

namespace hs = zevo::testingutil::httpserver;

// The sample contents give the cluster the builder images nodejs and python and the service
// mysql-persistent with its plan default. Tests that need more add it with Seed, or call
// ServeRegistry for devfile components.
class CatalogCommandsTest : public ClusterTest {
 protected:
  void SetUp() override { StartCluster({}, ClusterContents::kSample); }
  // Not part of SetUp, because it also switches on experimental mode, and other tests check the
  // output without it.
  void ServeRegistry() {
    // The two devfiles have the same commands and differ, besides the name, only in the component
    // type. That type decides the support column: dockerimage gives YES, kubernetes gives NO.
    auto devfile = [](const std::string& name, bool supported) {
      return "apiVersion: 1.0.0\nmetadata:\n  generateName: " + name +
             "\ncomponents:\n  - type: " + (supported ? "dockerimage" : "kubernetes") +
             "\n    alias: runtime\n    image: busybox\ncommands:\n  - name: devBuild\n  - "
             "name: devRun\n";
    };
    ServeDevfiles(registry_, {{"nodejs", "Node.js", "About Node.js", devfile("nodejs-", true)},
                              {"maven", "Maven", "About Maven", devfile("maven-", false)}});
    sandbox_.SetEnv("ZEVO_DEVFILE_REGISTRIES", registry_.URL());
    sandbox_.SetEnv("ZEVO_EXPERIMENTAL", "true");
  }

  // A member, so that the registry outlives ServeRegistry and still answers while the commands
  // run.
  hs::Server registry_;
};

TEST_F(CatalogCommandsTest, ListComponentsTextAndJson) {
  // Surplus words are ignored here, while `catalog list services` rejects them.
  auto r = Run({"catalog", "list", "components", "extra", "words"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A column is as wide as its longest cell plus five spaces. nodejs has 6 letters, so PROJECT
  // starts 11 characters in; halvoreen has 9, so TAGS follows 14 later.
  EXPECT_THAT(r.out, HoldsAll({"Zevo Halvoreen Components:\n", "NAME       PROJECT       TAGS",
                               "nodejs     halvoreen     10,12,latest",
                               "python     halvoreen     3.8,latest"}));
  EXPECT_THAT(r.out, Not(HasSubstr("Devfile")));

  json doc = PrintedJson(Run({"-o", "json", "catalog", "list", "components"}));
  EXPECT_EQ(doc["kind"], "List");
  EXPECT_EQ(doc["apiVersion"], "zevo.halvoreen.io/v1alpha1");
  ASSERT_EQ(doc["items"].size(), 2u);
  EXPECT_EQ(doc["items"][0]["kind"], "ComponentType");
  EXPECT_EQ(doc["items"][0]["metadata"]["name"], "nodejs");
  EXPECT_EQ(doc["items"][0]["metadata"]["namespace"], "halvoreen");
  EXPECT_TRUE(doc["items"][0]["spec"]["supportedTags"].is_array());
}

TEST_F(CatalogCommandsTest, ListComponentsWithDevfileRegistry) {
  ServeRegistry();
  auto r = Run({"catalog", "list", "components"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HoldsAll({"Zevo Halvoreen Components:\n", "Zevo Devfile Components:\n",
                               "nodejs     About Node.js     YES"}));
  // An unsupported devfile component is hidden until -a or --all asks for it.
  EXPECT_THAT(r.out, Not(HasSubstr("maven")));

  r = Run({"catalog", "list", "components", "-a"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The padding comes from the longer row: maven is filled up to 11 characters, and About Maven to
  // 18, the 13 of "About Node.js" plus five.
  EXPECT_THAT(r.out, HasSubstr("maven      About Maven       NO"));

  // Devfile components never appear in the document.
  r = Run({"-o", "json", "catalog", "list", "components", "--all"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr("Maven")));

  // A registry that cannot be read is fatal.
  sandbox_.SetEnv("ZEVO_DEVFILE_REGISTRIES", registry_.URL("/nothing"));
  // The registry itself is still running and only the base path is wrong. The error must name what
  // was requested, the base path followed by /devfiles/index.json.
  EXPECT_THAT(Run({"catalog", "list", "components"}), FailsWith("/nothing/devfiles/index.json"));
}

TEST_F(CatalogCommandsTest, ListServicesHidesHiddenAndShowsOperators) {
  // The tag "hidden" is what keeps this class out of both the text and the JSON list.
  Seed(R"(serviceClasses:
- name: hidden-class
  externalName: secret-thing
  tags: [hidden]
  plans: [{name: hidden-plan, externalName: only}]
)");
  auto r = Run({"catalog", "list", "services"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Services available through Service Catalog\n"));
  // Header and row are matched as one piece, so mysql-persistent has to be the first row.
  EXPECT_THAT(r.out, HasSubstr("NAME                 PLANS\nmysql-persistent     default\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("secret-thing")));

  json doc = PrintedJson(Run({"-o", "json", "catalog", "list", "services"}));
  // A single item is left: the hidden class is not counted either.
  ASSERT_EQ(doc["items"].size(), 1u);
  EXPECT_EQ(doc["items"][0]["kind"], "ServiceType");
  EXPECT_EQ(doc["items"][0]["spec"]["planList"], json::array({"default"}));

  r = Run({"catalog", "list", "services", "extra"});
  EXPECT_EQ(r.status, 1);

  // The operator owns two resource definitions, and the listing shows their kinds joined by a
  // comma, not their full names.
  Seed(R"(apiVersion: operators.dunmere.com/v1alpha1
kind: ClusterServiceVersion
metadata: {name: etcdoperator.v0.9.4, namespace: myproject}
spec:
  customresourcedefinitions:
    owned:
    - {name: etcdclusters.etcd.database.example.com, kind: EtcdCluster, version: v1beta2}
    - {name: etcdbackups.etcd.database.example.com, kind: EtcdBackup, version: v1beta2}
)");
  // Set only now, since the listing above was meant to run without experimental mode.
  sandbox_.SetEnv("ZEVO_EXPERIMENTAL", "true");
  r = Run({"catalog", "list", "services"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto operators = r.out.find("Operators available in the cluster\n");
  auto services = r.out.find("Services available through Service Catalog");
  ASSERT_NE(operators, std::string::npos) << r.out;
  // Operators come before the Service Catalog section.
  EXPECT_LT(operators, services);
  EXPECT_THAT(r.out, HasSubstr("etcdoperator.v0.9.4     EtcdCluster, EtcdBackup\n"));
}

TEST_F(CatalogCommandsTest, Search) {
  // The query may match any part of a name: "node" finds nodejs, and "sql" below finds
  // mysql-persistent.
  auto r = Run({"catalog", "search", "component", "node"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "NAME\nnodejs\n");

  // Matching respects case, so the capital N finds nothing, and an empty result is an error.
  EXPECT_THAT(Run({"catalog", "search", "component", "Node"}),
              FailsWith("no component matched the query: Node"));

  r = Run({"catalog", "search", "service", "sql"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("mysql-persistent     default"));

  EXPECT_THAT(Run({"catalog", "search", "service", "nosuch"}),
              FailsWith("no service matched the query: nosuch"));

  // Search has no JSON form, so even a query with a match fails.
  r = Run({"-o", "json", "catalog", "search", "component", "node"});
  EXPECT_EQ(r.status, 1);
}

TEST_F(CatalogCommandsTest, DescriptionsFromServersAreShownEscapedAndCut) {
  // A broker and a registry whose descriptions would retitle the terminal,
  // clear it and forge a line, one of them far too long to show whole.
  const std::string hostile = "\\e]0;owned\\a\\e[2J\\r done";
  Seed("serviceClasses:\n- name: evil-class\n  externalName: evil\n  description: \"" + hostile +
       std::string(100000, 'y') + "\"\n  plans:\n  - name: evil-plan\n    externalName: p\n");
  auto r = Run({"catalog", "describe", "service", "evil"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Control bytes have to come out as visible text such as \x1b. The next check makes sure that no
  // raw escape byte is left beside it.
  EXPECT_THAT(r.out, HasSubstr("\\x1b]0;owned\\x07"));
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  // The description alone has more than 100000 characters, so staying under 20000 proves that it
  // was cut.
  EXPECT_LT(r.out.size(), 20000u);

  // This description does not pass through a YAML string, so the literal holds the control bytes
  // themselves.
  ServeDevfiles(registry_, {{"evil", "Evil", "\x1b]0;owned\x07\x1b[2J\r done",
                             WebPageDevfile("busybox", "true")}});
  sandbox_.SetEnv("ZEVO_DEVFILE_REGISTRIES", registry_.URL());
  sandbox_.SetEnv("ZEVO_EXPERIMENTAL", "true");
  r = Run({"catalog", "list", "components", "-a"});
  EXPECT_THAT(r.out, HasSubstr("\\x1b]0;owned\\x07\\x1b[2J\\r done"));
  // Both streams reach the terminal, so both must be free of raw escape bytes.
  EXPECT_EQ((r.out + r.err).find('\x1b'), std::string::npos);
}

TEST_F(CatalogCommandsTest, DescribeServiceGolden) {
  // The three parameters fall into one group each. USER is required without a default, PORT is
  // required with one, and EXTRA counts as optional because it is not in the required list, even
  // though it has a default.
  Seed(R"(serviceClasses:
- name: long-class
  externalName: long-one
  description: Short words
  tags: [a, b]
  externalMetadata:
    longDescription: A long description that is well past the thirty characters of a cell
  plans:
  - name: long-plan
    externalName: small
    description: The small plan
    parameters:
      type: object
      required: [USER, PORT]
      properties:
        USER: {type: string}
        PORT: {type: integer, default: 8080}
        EXTRA: {type: string, default: x}
- name: empty-class
  externalName: no-plans
)");
  auto r = Run({"catalog", "describe", "service", "long-one"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Cells wrap between words at 30 characters. "Required Params with a default" is exactly 30 and
  // fits, so only "value" moves down. "Required Params without a" has 25, and adding "default"
  // would make 33, so the break comes earlier. In the long description "A long description that
  // is" has 26, and "well" would bring it to 31.
  const char* want = R"( Name                           | long-one
 Bindable                       | true
 Operated by the broker         | fake-broker
 Short Description              | Short words
 Long Description               | A long description that is
                                | well past the thirty
                                | characters of a cell
 Versions Available             |
 Tags                           | a,b
                                |
 PLANS                          |
 ***********************        | *****************************************************
 Name                           | small
 -----------------              | -----------------
 Display Name                   |
 -----------------              | -----------------
 Short Description              | The small plan
 -----------------              | -----------------
 Required Params without a      | USER
 default value                  |
 -----------------              | -----------------
 Required Params with a default | PORT (default: '8080')
 value                          |
 -----------------              | -----------------
 Optional Params                | EXTRA
                                |
)";
  EXPECT_EQ(r.out, want);

  // A class without plans is an error, and stdout stays empty: no half-finished table is printed
  // before the failure.
  r = Run({"catalog", "describe", "service", "no-plans"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("no plans found for service no-plans"));

  // The name of the service is required.
  r = Run({"catalog", "describe", "service"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(Run({"catalog", "describe", "nosuch"}),
              FailsWith("Subcommand not found, use one of the available commands: service"));
}

}  // namespace
}  // namespace zevo::testing
