// `zevo storage create|delete|list` run as a user runs them in a component
// directory, against the loopback fake cluster. The cluster side of a push
// (the claims and the deployment configuration that mounts them) is made
// here through the storage domain and the platform client.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "lib/scratch/scoped_env.h"
#include "pkg/config/local_config.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/storage/storage.h"
#include "tests/cluster_fixture.h"

namespace zevo::testing {
namespace {

using ::testing::MatchesRegex;

class StorageCommandsTest : public ClusterTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartCluster(NoRolloutOptions()));
    cwd_ = Dir();
    sandbox_.WriteFile(Dir() + "/.zevo/config.yaml", classic::LocalConfig({.name = "backend"}));
  }

  std::string Dir() const { return sandbox_.Root() + "/backend"; }
  std::string Config() const {
    std::ifstream in(Dir() + "/.zevo/config.yaml");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<config::ComponentStorageSettings> Entries() const {
    auto lc = config::LocalConfigInfo::NewLocalConfigInfo(Dir());
    EXPECT_TRUE(lc) << lc.error().What();
    auto list = lc->StorageList();
    EXPECT_TRUE(list) << list.error().What();
    return *list;
  }
  // What a push of the configured storage leaves on the cluster: the claims,
  // made through the storage domain, and the component's deployment
  // configuration mounting them.
  void PushStorage() {
    env_.Set("KUBECONFIG", cluster_->KubeconfigPath());
    env_.Set("GLOBALZEVOCONFIG", sandbox_.Root() + "/preference.yaml");
    auto client = hvclient::Client::New();
    ASSERT_TRUE(client) << client.error().What();
    std::vector<config::ComponentStorageSettings> entries = Entries();
    auto pushed = storage::Push(*client, storage::ConvertListLocalToMachine(entries), "backend",
                                "app", false);
    ASSERT_TRUE(pushed) << pushed.error().What();
    std::vector<classic::Mount> mounts;
    for (const auto& e : entries) mounts.push_back({e.Name, e.Path});
    auto dc = cluster_->Put(classic::Component("myproject", "backend", "app", "nodejs", mounts));
    ASSERT_TRUE(dc) << dc.error().What();
  }

  testingutil::ScopedEnv env_;
};

TEST_F(StorageCommandsTest, CreateWithTheDefaultName) {
  auto r = Run({"storage", "create", "--path", "/data", "--size", "1Gi"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_THAT(entries[0].Name, MatchesRegex("backend-[a-z]{4}"));
  EXPECT_EQ(entries[0].Size, "1Gi");
  EXPECT_EQ(entries[0].Path, "/data");
  EXPECT_EQ(r.out, " ✓  Added storage " + entries[0].Name +
                       " to backend\n\nPlease use `zevo push` command to make the storage "
                       "accessible to the component\n");
  // Nothing on the cluster yet.
  EXPECT_TRUE(cluster_->List("", "persistentvolumeclaims", "myproject").empty());
}

TEST_F(StorageCommandsTest, CreateRefusesDuplicatesAndMissingFlags) {
  ASSERT_EQ(Run({"storage", "create", "data", "--path", "/data", "--size", "1Gi"}).status, 0);
  const std::string before = Config();
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"data", "--path", "/other", "--size", "1Gi"},
       "there already is a storage with the name data"},
      {{"logs", "--path", "/data", "--size", "1Gi"}, "there already is a storage mounted at /data"},
      {{"data", "--path", "/data", "--size", "2Gi"},
       "there already is a storage with the name data"},
      {{"logs", "--path", "/logs"}, "required flag(s) \"size\" not set"},
      {{"logs", "--size", "1Gi"}, "required flag(s) \"path\" not set"},
      // What a push could not make is refused while it is one entry.
      {{"logs", "--path", "/logs", "--size", "lots"}, "invalid size lots of storage logs"},
      {{"logs", "--path", "/logs", "--size", "0"}, "the size must be greater than zero"},
      {{"", "--path", "/logs", "--size", "1Gi"}, "storage name must not be empty"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"storage", "create"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_THAT(Run(args), FailsWith(c.error));
    EXPECT_EQ(Config(), before);
  }
}

TEST_F(StorageCommandsTest, CreateInMachineReadableMode) {
  auto r = Run({"-o", "json", "storage", "create", "cache", "--path", "/cache", "--size", "512Mi"});
  json doc = PrintedJson(r);
  EXPECT_EQ(doc["kind"], "storage");
  EXPECT_EQ(doc["apiVersion"], "zevo.halvoreen.io/v1alpha1");
  EXPECT_EQ(doc["metadata"]["name"], "cache");
  EXPECT_EQ(doc["spec"], json({{"size", "512Mi"}, {"path", "/cache"}}));
  EXPECT_FALSE(doc.contains("status"));
  EXPECT_THAT(r.out, Not(HasSubstr("zevo push")));
}

TEST_F(StorageCommandsTest, ListStatesBeforeAndAfterAPush) {
  auto r = Run({"storage", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "The component 'backend' has no storage attached\n\n");

  ASSERT_EQ(Run({"storage", "create", "data", "--path", "/data", "--size", "1Gi"}).status, 0);
  ASSERT_EQ(Run({"storage", "create", "logs", "--path", "/var/log", "--size", "100Mi"}).status, 0);
  r = Run({"storage", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "The component 'backend' has the following storage attached:\n"
            "NAME     SIZE      PATH         STATE\n"
            "data     1Gi       /data        Not Pushed\n"
            "logs     100Mi     /var/log     Not Pushed\n"
            "\n");

  PushStorage();
  r = Run({"storage", "list", "ignored-argument"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "The component 'backend' has the following storage attached:\n"
            "NAME     SIZE      PATH         STATE\n"
            "data     1Gi       /data        Pushed\n"
            "logs     100Mi     /var/log     Pushed\n"
            "\n");

  // Deleted locally, still mounted on the cluster until the next push.
  r = Run({"storage", "delete", "logs", "-f"});
  ASSERT_EQ(r.status, 0) << r.err;
  json doc = PrintedJson(Run({"-o", "json", "storage", "list"}));
  EXPECT_EQ(doc["kind"], "List");
  ASSERT_EQ(doc["items"].size(), 2u);
  EXPECT_EQ(doc["items"][0]["metadata"]["name"], "data");
  EXPECT_EQ(doc["items"][0]["status"], "Pushed");
  EXPECT_EQ(doc["items"][1]["metadata"]["name"], "logs");
  EXPECT_EQ(doc["items"][1]["status"], "Locally Deleted");
  EXPECT_EQ(doc["items"][1]["spec"]["path"], "/var/log");

  // Only the local configuration is deleted from.
  EXPECT_THAT(Run({"storage", "delete", "logs", "-f"}),
              FailsWith("the storage logs does not exists in the application app"));

  EXPECT_EQ(Run({"storage", "list", "a", "b"}).status, 1);
}

TEST_F(StorageCommandsTest, DeleteAsksFirst) {
  ASSERT_EQ(Run({"storage", "create", "data", "--path", "/data", "--size", "1Gi"}).status, 0);
  auto r = Run({"storage", "delete", "data"}, "n\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("Are you sure you want to delete the storage data mounted to /data "
                               "in backend component"));
  EXPECT_THAT(r.err, HasSubstr("aborting deletion of storage: data"));
  EXPECT_EQ(Entries().size(), 1u);

  r = Run({"storage", "delete", "data"}, "y\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out,
              HasSubstr("Deleted storage data from backend\n\nPlease use `zevo push` command "
                        "to delete the storage from the cluster\n"));
  EXPECT_TRUE(Entries().empty());

  EXPECT_THAT(Run({"-o", "json", "storage", "delete", "data", "-f"}),
              FailsWith("Machine readable output is not yet implemented for this command"));
}

TEST_F(StorageCommandsTest, OutsideAComponentDirectory) {
  for (std::vector<std::string> args : {std::vector<std::string>{"storage", "list"},
                                        {"storage", "create", "x", "--path", "/x", "--size", "1Gi"},
                                        {"storage", "delete", "x", "-f"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_THAT(sandbox_.Run(args, "", sandbox_.Root()), FailsWith(kNotAComponent));
  }
  // --context names the component directory.
  auto r = sandbox_.Run({"storage", "list", "--context", Dir()}, "", sandbox_.Root());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "The component 'backend' has no storage attached\n\n");
}

}  // namespace
}  // namespace zevo::testing
