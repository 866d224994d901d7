// The connection, server versions, projects, project switching and logout,
// against the loopback fake cluster over the real REST and watch code.
#include "pkg/hvclient/hvclient.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <condition_variable>
#include <csignal>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/yamljson/yamljson.h"
#include "pkg/hvclient/fixture_test.h"
#include "pkg/hvclient/internal.h"
#include "pkg/testingutil/httpserver/server.h"

namespace zevo::hvclient {
namespace {

namespace httpserver = zevo::testingutil::httpserver;

using namespace std::chrono_literals;
using namespace testing;

// Written out whole, with its leading newline, so that comparing against the end of an error also
// checks that the hint starts on a line of its own.
const std::string kHint =
    "\nPlease login to your server: \n\nzevo login https://api.halvoreen.example.com:6443\n";

// The kubeconfig as a JSON document, to compare files by content.
nlohmann::ordered_json KubeconfigDoc(const std::filesystem::path& path) {
  // ASSERT macros need a function that returns void, so a failed parse is recorded with EXPECT and
  // a null document is returned; the test goes on and its comparison fails too. Two ordered_json
  // documents are equal only when their object keys come in the same order, so a comparison
  // notices reordered entries as well.
  auto doc = yamljson::ToJSON(testing::ReadText(path));
  EXPECT_TRUE(doc) << doc.error().What();
  return doc ? *doc : nlohmann::ordered_json();
}

// Lists one level, names only. A set is used because directory_iterator gives entries in no
// particular order, and the listings taken before and after a call are compared.
std::set<std::string> DirectoryEntries(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// ---- New ----

class NewTest : public ClusterTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp runs, so that each test starts the cluster itself through
    // StartCluster.
    manual_start_ = true;
    ClusterTest::SetUp();
  }
};

TEST_F(NewTest, TakesTheCurrentContextsNamespaceFromKUBECONFIG) {
  StartCluster();
  // Client::New takes no arguments, so the environment variable is how the test tells it which
  // file to read.
  env_.Set("KUBECONFIG", cluster_->KubeconfigPath());
  auto client = Client::New();
  ASSERT_TRUE(client) << client.error().What();
  EXPECT_EQ(client->Namespace, kNs);
  EXPECT_EQ(client->GetCurrentProjectName(), kNs);
  // Nothing is asked of the cluster until an operation runs.
  EXPECT_TRUE(cluster_->Requests().empty());
}

TEST_F(NewTest, ContextWithoutNamespaceGivesDefault) {
  StartCluster();
  // The check on client_ right after the edit relies on EditKubeconfig leaving a client that
  // reflects the edited file.
  EditKubeconfig(
      [](kube::Config& config) { config.contexts[config.current_context].namespace_.clear(); });
  EXPECT_EQ(client_->Namespace, "default");
}

TEST_F(NewTest, KubeconfigThatGivesNoConnectionCarriesTheLoginHint) {
  const auto broken = home_ / "broken";
  // The bracket is left open, so the text fails to parse as YAML.
  testing::WriteText(broken, "clusters: [this is: not: a kubeconfig\n");
  const auto no_server = home_ / "no-server";
  // This one parses, and its context leads to cluster k, which exists but names no server. The
  // failure therefore comes later than in the broken file.
  testing::WriteText(no_server,
                     "apiVersion: v1\nkind: Config\ncurrent-context: c\ncontexts:\n"
                     "- name: c\n  context: {cluster: k, user: u}\nclusters:\n"
                     "- name: k\n  cluster: {}\n");
  // One case for each stage at which the connection can fail: no file, a file that does not parse,
  // and a file that parses but has no server. The causes differ and the hint must be the same for
  // all three.
  struct Case {
    std::string name;
    std::string kubeconfig;
    std::string cause;
  } cases[] = {
      {"missing", (home_ / "missing").string(), "no configuration has been provided"},
      {"broken", broken.string(), "error loading config file"},
      {"no server", no_server.string(), "no server found for cluster"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_.Set("KUBECONFIG", c.kubeconfig);
    auto client = Client::New();
    ASSERT_FALSE(client);
    const std::string text = client.error().What();
    EXPECT_THAT(text, HasSubstr(c.cause));
    // EndsWith alone would accept a hint given twice. The find below returns the first occurrence,
    // which must sit exactly one hint length before the end.
    EXPECT_THAT(text, EndsWith(kHint));
    // The hint follows the cause directly.
    EXPECT_EQ(text.find("\nPlease login"), text.size() - kHint.size());
  }
}

// ---- GetServerVersion ----

TEST_F(ClusterTest, ServerVersionWhenTheServerIsUp) {
  // The two versions come from different paths, /version/halvoreen for the platform and /version
  // for Kubernetes, so the two values show that they are not mixed up.
  auto info = client_->GetServerVersion();
  ASSERT_TRUE(info) << info.error().What();
  EXPECT_EQ(info->Address, cluster_->BaseUrl());
  EXPECT_EQ(info->HalvoreenVersion, "v4.5.0");
  EXPECT_EQ(info->KubernetesVersion, "v1.18.3");
  // The login is tested before the versions are read.
  EXPECT_EQ(CountRequests("GET", "/apis/user.halvoreen.io/v1/users/~"), 1);
}

// The same manual start as NewTest under another suite name, for tests that pass their own options
// to the cluster or talk to a different server altogether.
class ManualClusterTest : public ClusterTest {
 protected:
  void SetUp() override {
    manual_start_ = true;
    ClusterTest::SetUp();
  }
};

TEST_F(ManualClusterTest, ServerVersionWithoutThePlatformsVersionPath) {
  testing::fc::Options options;
  // With an empty version the fake has no /version/halvoreen path. The call must still succeed and
  // leave HalvoreenVersion empty.
  options.halvoreen_version.clear();
  StartCluster(options);
  // The missing path shows up in the log and not in the result, so the verbosity is raised before
  // the call and stderr is captured around it. The text is released before the assertions, which
  // need it.
  klog::SetVerbosity(4);
  testing::CaptureStderr captured;
  auto info = client_->GetServerVersion();
  std::string diagnostics = captured.Release();
  ASSERT_TRUE(info) << info.error().What();
  EXPECT_EQ(info->HalvoreenVersion, "");
  EXPECT_EQ(info->KubernetesVersion, "v1.18.3");
  EXPECT_THAT(diagnostics, HasSubstr("Unable to get Halvoreen Version - endpoint "
                                     "'/version/halvoreen' doesn't exist"));
}

TEST_F(ClusterTest, ServerVersionWhenTheServerIsDown) {
  // The client was built while the cluster was up, so the failure comes from the operation and not
  // from Client creation. The text is compared whole: it carries no lower-level cause.
  cluster_->Stop();
  auto info = client_->GetServerVersion();
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().What(), "Unable to connect to Halvoreen cluster, is it down?");
}

TEST_F(ClusterTest, ServerVersionWhenTheKubeconfigIsGone) {
  // The client already exists when the file goes away. The error shows that GetServerVersion goes
  // back to the kubeconfig for the address instead of relying on what it loaded at creation.
  std::filesystem::remove(cluster_->KubeconfigPath());
  auto info = client_->GetServerVersion();
  ASSERT_FALSE(info);
  EXPECT_THAT(info.error().What(), ::testing::StartsWith("unable to get server's address: "));
}

TEST_F(ClusterTest, ServerVersionStopsAtAnExpiredLogin) {
  // The server is reachable but refuses the token, so the login test ends the call with the
  // unauthorized status intact and the version path is not asked.
  cluster_->RevokeToken(cluster_->Token());
  auto info = client_->GetServerVersion();
  ASSERT_FALSE(info);
  EXPECT_TRUE(info.error().IsUnauthorized()) << info.error().What();
  EXPECT_EQ(CountRequests("GET", "/version"), 0);
}

TEST_F(ClusterTest, ServerVersionFailsWhenTheKubernetesVersionCannotBeRead) {
  // A missing platform path is only traced; the Kubernetes version is required.
  cluster_->InjectFault(FaultOn("GET", "/version/halvoreen", 404));
  cluster_->InjectFault(FaultOn("GET", "/version", 500));
  auto info = client_->GetServerVersion();
  ASSERT_FALSE(info);
  EXPECT_THAT(info.error().What(), ::testing::StartsWith("unable to get Kubernetes Version: "));
}

// A server whose version paths answer something other than a version
// document; the fake cluster always answers well, so a plain HTTP server
// stands in for it.
TEST_F(ManualClusterTest, VersionAnswersThatAreNotVersionDocuments) {
  // Each failing row breaks one answer. Where the Kubernetes body is bad, the platform body is
  // valid, so the error must name the second document. The last row is the lenient case: a 404 for
  // the platform and a document without gitVersion give two empty versions and no error, whereas a
  // gitVersion of 7 is refused because the key is there with the wrong type.
  struct Case {
    std::string halvoreen;  // body of /version/halvoreen ("" for 404)
    std::string kubernetes;
    std::string want;  // the error, or "" for success
  } cases[] = {
      {"not json", R"({"gitVersion":"v1.18.3"})",
       "unable to unmarshal Halvoreen version not json: the answer is not JSON"},
      {"[1]", R"({"gitVersion":"v1.18.3"})",
       "unable to unmarshal Halvoreen version [1]: the answer is not a version document"},
      {R"({"gitVersion":"v4"})", "<html>",
       "unable to unmarshal Kubernetes Version: <html>: the answer is not JSON"},
      {R"({"gitVersion":"v4"})", R"({"gitVersion":7})",
       "unable to unmarshal Kubernetes Version: {\"gitVersion\":7}: gitVersion is not a text"},
      {"", R"({"major":"1"})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.halvoreen + " / " + c.kubernetes);
    httpserver::Server server;
    // The login is tested before the versions, so without this page every case would stop there
    // and not reach the body under test.
    server.Page("/apis/user.halvoreen.io/v1/users/~", 200,
                R"({"kind":"User","metadata":{"name":"developer"}})", "application/json");
    // A path that was not registered answers 404, which is how the empty string in the table
    // becomes a missing platform path.
    if (!c.halvoreen.empty()) {
      server.Page("/version/halvoreen", 200, c.halvoreen, "application/json");
    }
    server.Page("/version", 200, c.kubernetes, "application/json");
    const auto path = home_ / "plain-kubeconfig";
    testing::WriteText(path,
                       "apiVersion: v1\nkind: Config\ncurrent-context: c\n"
                       "contexts:\n- name: c\n  context: {cluster: k, user: u}\n"
                       "clusters:\n- name: k\n  cluster: {server: \"" +
                           server.URL() + "\"}\nusers:\n- name: u\n  user: {token: t}\n");
    auto client = Client::NewForConfig(ClientConfigFor(path.string()));
    ASSERT_TRUE(client) << client.error().What();
    auto info = client->GetServerVersion();
    if (c.want.empty()) {
      ASSERT_TRUE(info) << info.error().What();
      EXPECT_EQ(info->HalvoreenVersion, "");
      EXPECT_EQ(info->KubernetesVersion, "");
      EXPECT_EQ(info->Address, server.URL());
    } else {
      ASSERT_FALSE(info);
      EXPECT_EQ(info.error().What(), c.want);
    }
  }
}

TEST_F(ClusterTest, IsServerUpAnswersByATcpConnection) {
  EXPECT_TRUE(isServerUp(cluster_->BaseUrl()));
  // The preference Timeout bounds the attempt; the file is read afresh.
  testing::WriteText(home_ / "preference.yaml",
                     "kind: Preference\napiversion: zevo.halvoreen.io/v1alpha1\n"
                     "ZevoSettings:\n  Timeout: 2\n");
  EXPECT_TRUE(isServerUp(cluster_->BaseUrl()));
  // Copied before the stop, so that the very address that answered a moment ago is the one found
  // down.
  const std::string address = cluster_->BaseUrl();
  cluster_->Stop();
  EXPECT_FALSE(isServerUp(address));
  // Text that is no URL counts as down; the function has no error to return.
  EXPECT_FALSE(isServerUp("::not a url::"));
}

TEST_F(ClusterTest, IsServerUpBoundsTheNameLookupToo) {
  testing::WriteText(home_ / "preference.yaml",
                     "kind: Preference\napiversion: zevo.halvoreen.io/v1alpha1\n"
                     "ZevoSettings:\n  Timeout: 1\n");
  // A lookup that answers only when the test ends, as a dead name server does.
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
  };
  // Shared and captured by value: a lookup that isServerUp has given up on may still be waiting on
  // the gate after this test has returned, and its own reference keeps the mutex and condition
  // variable alive.
  auto gate = std::make_shared<Gate>();
  internal::SetHostLookupForTesting([gate](const std::string&) -> Result<std::vector<std::string>> {
    std::unique_lock lock(gate->mutex);
    // The predicate covers spurious wakeups and a gate opened before the lookup gets here; either
    // would break a bare wait.
    gate->cv.wait(lock, [&] { return gate->open; });
    return Fail("lookup: no answer");
  });
  // Run on another thread so that the test can time the call from outside. With a Timeout of 1
  // second, 30 seconds leaves a slow machine plenty of room, yet an unbounded lookup is still
  // reported instead of hanging the test.
  auto answer =
      std::async(std::launch::async, [] { return isServerUp("https://api.example.test:6443"); });
  auto status = answer.wait_for(std::chrono::seconds(30));
  {
    // The gate is opened before the status is asserted. The future from std::async blocks in its
    // destructor until the call ends, so a failed ASSERT with the gate still shut would hang the
    // test for good.
    std::lock_guard lock(gate->mutex);
    gate->open = true;
  }
  gate->cv.notify_all();
  // Taken out before the ASSERT, since a failing one returns at once and would leave the blocking
  // lookup installed for later tests in the process.
  internal::SetHostLookupForTesting(nullptr);
  ASSERT_EQ(status, std::future_status::ready) << "the lookup was not bounded";
  EXPECT_FALSE(answer.get());

  // Lookups that answer still reach the server.
  internal::SetHostLookupForTesting([](const std::string&) -> Result<std::vector<std::string>> {
    return std::vector<std::string>{"127.0.0.1"};
  });
  // The .test domain is reserved and does not resolve publicly, so true here means that the
  // address from the replaced lookup was used together with the port of the URL.
  EXPECT_TRUE(isServerUp("https://cluster.example.test:" + std::to_string(cluster_->Port())));
  internal::SetHostLookupForTesting(nullptr);
}

TEST_F(ClusterTest, IsServerUpWithAnUnreadablePreferenceFileStillChecks) {
  // The text does not parse as YAML. That must not be taken for a server that is down.
  testing::WriteText(home_ / "preference.yaml", "ZevoSettings: [not, a, map\n");
  EXPECT_TRUE(isServerUp(cluster_->BaseUrl()));
}

// ---- Projects ----

TEST_F(ClusterTest, ProjectNamesAndLookups) {
  // Contains, not an exact list, because the fake may hold other projects besides these two.
  auto names = client_->GetProjectNames();
  ASSERT_TRUE(names) << names.error().What();
  EXPECT_THAT(*names, Contains(kNs));
  EXPECT_THAT(*names, Contains("default"));

  // The result has two layers: an error means the lookup failed, while a success holding an empty
  // optional means there is no such project. Both layers are checked before the project is read.
  auto found = client_->GetProject(kNs);
  ASSERT_TRUE(found) << found.error().What();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->Name(), kNs);
  EXPECT_EQ((*found)->Phase(), "Active");

  auto missing = client_->GetProject("no-such-project");
  ASSERT_TRUE(missing) << missing.error().What();
  EXPECT_FALSE(missing->has_value());
}

TEST_F(ClusterTest, ProjectLookupFailures) {
  // A 403 is reported like a 404, so a project the user may not read looks the same as one that
  // does not exist. A 401 concerns the login and not the project, so it stays an error, as does a
  // 500, each with its status kept.
  struct Case {
    int code;
    bool absent;  // reported as no project rather than as an error
  } cases[] = {{403, true}, {404, true}, {500, false}, {401, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    cluster_->InjectFault(FaultOn("GET", "/apis/project.halvoreen.io/v1/projects/x", c.code));
    auto project = client_->GetProject("x");
    if (c.absent) {
      ASSERT_TRUE(project) << project.error().What();
      EXPECT_FALSE(project->has_value());
    } else {
      ASSERT_FALSE(project);
      EXPECT_EQ(project.error().Status(), c.code);
    }
  }
  cluster_->InjectFault(FaultOn("GET", "/apis/project.halvoreen.io/v1/projects", 500));
  auto names = client_->GetProjectNames();
  ASSERT_FALSE(names);
  EXPECT_THAT(names.error().What(), ::testing::StartsWith("unable to list projects: "));
  // An empty name would read the whole collection.
  auto empty = client_->GetProject("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().What(), "resource name may not be empty");
}

TEST_F(ClusterTest, CreateNewProjectWithoutWaitOpensNoWatch) {
  // The second argument asks for the wait. Creation posts to projectrequests, while lookups and
  // watches go to projects, so the two paths are counted apart.
  ASSERT_TRUE(client_->CreateNewProject("fresh", false));
  EXPECT_EQ(CountRequests("POST", "/apis/project.halvoreen.io/v1/projectrequests"), 1);
  EXPECT_EQ(CountRequests("GET", "/apis/project.halvoreen.io/v1/projects", "watch"), 0);
  auto project = client_->GetProject("fresh");
  ASSERT_TRUE(project && project->has_value());
}

TEST_F(ClusterTest, CreateNewProjectWithWait) {
  auto created = client_->CreateNewProject("waited", true);
  ASSERT_TRUE(created) << created.error().What();
  // %3D is the percent-encoded equals sign: the watch selects metadata.name=waited instead of
  // following every project. At least one is expected and not exactly one, since a wait may open
  // its watch again.
  EXPECT_GE(
      CountRequests("GET", "/apis/project.halvoreen.io/v1/projects", "metadata.name%3Dwaited"), 1);
  auto project = client_->GetProject("waited");
  ASSERT_TRUE(project && project->has_value());
  EXPECT_EQ((*project)->Phase(), "Active");
}

TEST_F(ClusterTest, CreateNewProjectFailures) {
  // kNs exists from the start, so the server reports a conflict. The added prefix must not hide
  // the kind of error, which callers test with IsAlreadyExists.
  auto exists = client_->CreateNewProject(kNs, false);
  ASSERT_FALSE(exists);
  EXPECT_THAT(exists.error().What(),
              ::testing::StartsWith("unable to create new project myproject: "));
  EXPECT_TRUE(exists.error().IsAlreadyExists());

  // Narrowed to requests with watch in the query, so plain reads of the same path are not touched
  // by the fault.
  cluster_->InjectFault(
      FaultOn("GET", "/apis/project.halvoreen.io/v1/projects", 403).Query("watch"));
  // The watch is opened before the project is requested, so a refused watch leaves nothing behind.
  // The single POST counted below belongs to the first call above, the one for kNs.
  auto unwatched = client_->CreateNewProject("other", true);
  ASSERT_FALSE(unwatched);
  EXPECT_THAT(unwatched.error().What(),
              ::testing::StartsWith("unable to watch new project other creation: "));
  // Nothing was requested when the watch could not be opened.
  EXPECT_EQ(CountRequests("POST", "projectrequests"), 1);
}

// A server that accepts the request but never makes the project: the wait
// must not end as success, whether its watch stays open or ends.
TEST_F(ClusterTest, CreateNewProjectWaitFailsWhenTheProjectNeverBecomesActive) {
  for (bool end_watches : {false, true}) {
    SCOPED_TRACE(end_watches ? "watch ends" : "watch stays open");
    const std::string name = end_watches ? "ghost-b" : "ghost-a";
    // The fault answers 201 in place of the real handler, so the client sees its request accepted
    // while no project comes into being.
    cluster_->InjectFault(FaultOn("POST", "projectrequests", 201).Message("accepted"));
    // Both rounds have to run into the time limit, hence the short values. The round that ends its
    // watches gets a longer first limit.
    client_->SetWaitTimeoutsForTesting(end_watches ? 1500ms : 300ms, 300ms);
    std::jthread closer;
    if (end_watches) {
      // CreateNewProject blocks this thread, so the watches are closed from another one, and not
      // until one is open.
      closer = std::jthread([this] {
        if (cluster_->WaitForWatches(1)) cluster_->CloseWatches("/projects");
      });
    }
    auto created = client_->CreateNewProject(name, true);
    // Assigning an empty jthread joins the running one, so the closer is done with the cluster
    // before the checks and before the next round.
    closer = {};
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().What(),
              "timed out waiting for project " + name + " to become Active");
  }
}

TEST_F(ClusterTest, CreateNewProjectWaitSeesTheProjectAfterTheWatchEnded) {
  // The POST is accepted but creates nothing, so the project can come only from the Put in the
  // thread below.
  cluster_->InjectFault(FaultOn("POST", "projectrequests", 201).Message("accepted"));
  // Generous limits: this wait should end because the project was seen, not because the time ran
  // out.
  client_->SetWaitTimeoutsForTesting(20s, 20s);
  // The order is the point: wait for the watch, end it, then create the project. The first watch
  // cannot report the new project, so the client has to look again by itself.
  std::jthread maker([this] {
    if (!cluster_->WaitForWatches(1)) return;
    cluster_->CloseWatches("/projects");
    // The project appears only after the first watch is gone.
    (void)cluster_->Put(
        {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "late"}}}});
  });
  auto created = client_->CreateNewProject("late", true);
  // Joins the thread before the ASSERT, so it has finished with the cluster whatever the outcome.
  maker = {};
  ASSERT_TRUE(created) << created.error().What();
}

// ---- Service accounts ----

TEST_F(ClusterTest, ServiceAccountWaitRefusesEmptyArgumentsBeforeAnyRequest) {
  // Drops whatever the setup requested, so the empty list at the end speaks for these calls alone.
  cluster_->ClearRequests();
  // Each argument empty by itself, then both; one message covers all three.
  for (auto [ns, name] : {std::pair{"", "default"}, {kNs, ""}, {"", ""}}) {
    auto waited = client_->WaitForServiceAccountInNamespace(ns, name);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().What(), "namespace and serviceAccountName cannot be empty");
  }
  EXPECT_TRUE(cluster_->Requests().empty());
}

TEST_F(ClusterTest, ServiceAccountWait) {
  // The namespace controller gives every project the account "default".
  ASSERT_TRUE(client_->CreateNewProject("with-account", true));
  auto waited = client_->WaitForServiceAccountInNamespace("with-account", "default");
  EXPECT_TRUE(waited) << waited.error().What();

  // Shortened only now, after the wait that should succeed: an account that nobody creates makes
  // the call use up its whole limit.
  client_->SetWaitTimeoutsForTesting(1s, 200ms);
  auto missing = client_->WaitForServiceAccountInNamespace(kNs, "builder-x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().What(), "Timed out waiting for service to be ready");
}

TEST_F(ClusterTest, ServiceAccountWaitSeesAnAccountCreatedAfterItsWatchEnded) {
  client_->SetWaitTimeoutsForTesting(20s, 20s);
  // As with the late project, the account is stored after the watch has ended, so a client relying
  // on its first watch alone would miss it.
  std::jthread maker([this] {
    if (!cluster_->WaitForWatches(1)) return;
    cluster_->CloseWatches("/serviceaccounts");
    (void)cluster_->Put({{"apiVersion", "v1"},
                         {"kind", "ServiceAccount"},
                         {"metadata", {{"name", "late-sa"}, {"namespace", kNs}}}});
  });
  auto waited = client_->WaitForServiceAccountInNamespace(kNs, "late-sa");
  maker = {};
  EXPECT_TRUE(waited) << waited.error().What();
}

// ---- SetCurrentProject ----

TEST_F(ClusterTest, SetCurrentProjectChangesOnlyTheContextsNamespace) {
  const auto path = cluster_->KubeconfigPath();
  // Document and directory listing are both taken before the switch, as the reference for
  // everything that must stay the same.
  auto before = KubeconfigDoc(path);
  auto entries_before = DirectoryEntries(path.parent_path());
  // The project need not exist.
  auto switched = client_->SetCurrentProject("not-there-yet");
  ASSERT_TRUE(switched) << switched.error().What();
  EXPECT_EQ(client_->Namespace, "not-there-yet");

  auto after = KubeconfigDoc(path);
  ASSERT_EQ(after["contexts"].size(), 1u);
  EXPECT_EQ(after["contexts"][0]["context"]["namespace"], "not-there-yet");
  // The one expected change is undone in the parsed copy. Comparing the whole documents then shows
  // any other difference, in whatever entry it lies.
  after["contexts"][0]["context"]["namespace"] = kNs;
  EXPECT_EQ(after, before);
  // Replaced whole, with the file's mode kept, and no temporary file left.
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions. Owner-only access matters because
  // the file holds the login token; a replacement made with default permissions would fail here.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(DirectoryEntries(path.parent_path()), entries_before);
  // A new client reads the switched project.
  auto again = Client::NewForConfig(ClientConfigFor(path.string()));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Namespace, "not-there-yet");
}

TEST_F(ClusterTest, SetCurrentProjectWritesOnlyTheFileHoldingTheContext) {
  // A second file in front holds only an unrelated cluster entry.
  const auto front = home_ / "front";
  const std::string front_text =
      "apiVersion: v1\nkind: Config\nclusters:\n- name: other\n  cluster:\n"
      "    server: https://127.0.0.1:1\n# a comment the file keeps\n";
  testing::WriteText(front, front_text);
  kube::LoadingRules rules;
  // The front file comes first in precedence but does not define the current context. The switch
  // has to go to the file that does, not simply to the first in the list.
  rules.precedence = {front.string(), cluster_->KubeconfigPath().string()};
  // Keeps the result from depending on whether the test itself runs inside a cluster.
  rules.in_cluster_fallback = false;
  auto client = Client::NewForConfig(kube::ClientConfig(rules));
  ASSERT_TRUE(client) << client.error().What();
  ASSERT_TRUE(client->SetCurrentProject("second"));
  // Compared as text, not as a parsed document: rewriting the file would lose the comment at its
  // end even if the content stayed equal.
  EXPECT_EQ(testing::ReadText(front), front_text);
  EXPECT_EQ(KubeconfigDoc(cluster_->KubeconfigPath())["contexts"][0]["context"]["namespace"],
            "second");
}

TEST_F(ClusterTest, SetCurrentProjectFailuresChangeNothing) {
  const auto path = cluster_->KubeconfigPath();
  // client_ was built from a good file; the text is swapped just before the switch. Each case
  // therefore shows that SetCurrentProject reads the file anew and refuses what it cannot resolve.
  struct Case {
    std::string name;
    std::string text;  // the kubeconfig when the switch is asked for
    std::string cause;
  } cases[] = {
      {"unreadable", "contexts: [broken\n", "error loading config file"},
      {"no current context", "apiVersion: v1\nkind: Config\ncontexts: []\n",
       "the kubeconfig has no current context"},
      {"undefined current context", "apiVersion: v1\nkind: Config\ncurrent-context: gone\n",
       "the current context \"gone\" is not defined in the kubeconfig"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteText(path, c.text);
    auto switched = client_->SetCurrentProject("elsewhere");
    ASSERT_FALSE(switched);
    EXPECT_THAT(switched.error().What(),
                ::testing::StartsWith("unable to switch to elsewhere project: "));
    EXPECT_THAT(switched.error().What(), HasSubstr(c.cause));
    // A failed switch leaves both sides as they were, the file byte for byte and the client's own
    // Namespace, so the two cannot drift apart.
    EXPECT_EQ(testing::ReadText(path), c.text);
    EXPECT_EQ(client_->Namespace, kNs);
  }
}

// ---- RunLogout ----

class LogoutTest : public ClusterTest {
 protected:
  void SetUp() override {
    ClusterTest::SetUp();
    token_ = cluster_->Token();
    token_file_ = (home_ / "token").string();
    testing::WriteText(token_file_, token_);
    // The user entry carries more than the token; all of it but the token stays.
    EditKubeconfig([&](kube::Config& config) {
      // The path to the entry: the current context names a user, and that name is the key into
      // auth_infos.
      auto& user = config.auth_infos[config.contexts[config.current_context].user];
      user.token_file = token_file_;
      user.extra["x-note"] = "kept";
    });
  }

  // Uses at(), which throws for a missing name where operator[] would insert an empty entry, and
  // which works on a const config. The reference points into the config passed in, so that config
  // must outlive it.
  const kube::AuthInfo& UserEntry(const kube::Config& config) {
    return config.auth_infos.at(config.contexts.at(config.current_context).user);
  }

  // Asks the cluster with a separate client built from token_ alone, so the answer depends neither
  // on client_ nor on what the logout did to the kubeconfig. Failed requests of any kind count as
  // false, so the cluster must be running for false to mean revoked.
  bool TokenStillWorks() {
    kube::RestConfig rest;
    rest.host = cluster_->BaseUrl();
    rest.bearer_token = token_;
    rest.tls.ca_file = cluster_->CaPath().string();
    auto client = kube::Client::New(rest);
    return client && client->Get(kUsers.Cluster("~")).has_value();
  }

  std::string token_;
  std::string token_file_;
};

TEST_F(LogoutTest, RevokesTheTokenAndClearsItFromTheKubeconfig) {
  // Checked first, so that the same question answered with false after the logout proves a change.
  ASSERT_TRUE(TokenStillWorks());
  stream::StringWriter out;
  ASSERT_TRUE(client_->RunLogout(out));
  EXPECT_EQ(out.str(), "Logged \"developer\" out on \"" + cluster_->BaseUrl() + "\"\n");
  EXPECT_FALSE(TokenStillWorks());

  auto config = kube::LoadFile(cluster_->KubeconfigPath().string());
  ASSERT_TRUE(config) << config.error().What();
  const auto& user = UserEntry(*config);
  EXPECT_EQ(user.token, "");
  // The path to the token file stays in the entry; it is the inline token that is cleared.
  EXPECT_EQ(user.token_file, token_file_);
  EXPECT_EQ(user.extra.value("x-note", ""), "kept");
  EXPECT_EQ(config->contexts.at(config->current_context).namespace_, kNs);
  // Searches the raw text, so a copy of the token anywhere in the file would be found, not just
  // one in the user entry.
  EXPECT_THAT(testing::ReadText(cluster_->KubeconfigPath()), Not(HasSubstr(token_)));
  // The client keeps its namespace.
  EXPECT_EQ(client_->Namespace, kNs);
}

TEST_F(LogoutTest, FailedRevocationIsWarnedAndNeverShowsTheToken) {
  // A server that echoes the object's name, which is the token, in its error.
  cluster_->InjectFault(FaultOn("DELETE", "oauthaccesstokens", 500)
                            .Message("oauthaccesstokens \"" + token_ + "\" could not be deleted"));
  // Raised so that the search for the token below covers the verbose log lines as well as the
  // warning.
  klog::SetVerbosity(9);
  stream::StringWriter out;
  testing::CaptureStderr captured;
  auto logged_out = client_->RunLogout(out);
  std::string diagnostics = captured.Release();
  ASSERT_TRUE(logged_out) << logged_out.error().What();
  EXPECT_THAT(diagnostics, HasSubstr("may still be valid"));
  // The server's own words must come through while the token inside them does not: the message is
  // kept with the token taken out, not dropped.
  EXPECT_THAT(diagnostics, HasSubstr("could not be deleted"));
  EXPECT_THAT(diagnostics, Not(HasSubstr(token_)));
  EXPECT_THAT(out.str(), Not(HasSubstr(token_)));
  EXPECT_TRUE(TokenStillWorks());
  // The logout went on: final line written and the token cleared from the file.
  EXPECT_THAT(out.str(), ::testing::StartsWith("Logged \"developer\" out on "));
  auto config = kube::LoadFile(cluster_->KubeconfigPath().string());
  ASSERT_TRUE(config);
  EXPECT_EQ(UserEntry(*config).token, "");
}

TEST_F(LogoutTest, UnreadableUserStillLogsOut) {
  // The user lookup supplies just the name for the final line. When it fails the name is empty,
  // and both revoking and clearing still happen.
  cluster_->InjectFault(FaultOn("GET", "/users/~", 500));
  stream::StringWriter out;
  ASSERT_TRUE(client_->RunLogout(out));
  EXPECT_EQ(out.str(), "Logged \"\" out on \"" + cluster_->BaseUrl() + "\"\n");
  auto config = kube::LoadFile(cluster_->KubeconfigPath().string());
  ASSERT_TRUE(config);
  EXPECT_EQ(UserEntry(*config).token, "");
  EXPECT_FALSE(TokenStillWorks());
}

TEST_F(LogoutTest, OnlyTheFinalWriteFailsTheLogout) {
  // Fails at every write. Its error must come back unchanged, with no prefix.
  class FailingWriter : public stream::Writer {
   public:
    Status Write(std::string_view) override { return Fail("write /dev/stdout: broken pipe"); }
  } out;
  auto logged_out = client_->RunLogout(out);
  ASSERT_FALSE(logged_out);
  EXPECT_EQ(logged_out.error().What(), "write /dev/stdout: broken pipe");
  // The message is written after the revocation, so a broken output does not leave the login
  // alive.
  EXPECT_FALSE(TokenStillWorks());
}

TEST_F(LogoutTest, AKubeconfigThatCannotBeWrittenFailsTheLogout) {
  // A full disk, as a file-size limit stands for it: every write of the
  // kubeconfig fails part-way.
  struct FileSizeLimit {
    FileSizeLimit() {
      ::getrlimit(RLIMIT_FSIZE, &saved);
      // Going over the limit raises SIGXFSZ, whose default action ends the process. With the
      // signal ignored, the write fails with an error instead, which is what the client must
      // handle. It is ignored before the limit is lowered.
      previous = ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit small = saved;
      // Just the soft limit drops to 16 bytes. The hard limit stays, so the destructor can raise
      // the soft one again without privileges.
      small.rlim_cur = 16;
      ::setrlimit(RLIMIT_FSIZE, &small);
    }
    // Undone in reverse order: the limit goes back first, so no write can exceed it once the old
    // signal action is in force again.
    ~FileSizeLimit() {
      ::setrlimit(RLIMIT_FSIZE, &saved);
      ::signal(SIGXFSZ, previous);
    }
    struct rlimit saved {};
    sighandler_t previous{};
  };
  stream::StringWriter out;
  Status logged_out;
  {
    // The limit holds for the whole process, so it is scoped to this one call. EditKubeconfig
    // further down has to be able to write the file again.
    FileSizeLimit full;
    logged_out = client_->RunLogout(out);
  }
  ASSERT_FALSE(logged_out);
  EXPECT_THAT(logged_out.error().What(),
              ::testing::StartsWith("The login token was revoked on the cluster, but it could not "
                                    "be removed from the kubeconfig: "));
  EXPECT_THAT(logged_out.error().What(), HasSubstr("file too large"));
  EXPECT_EQ(out.str(), "");  // no "Logged ... out"
  EXPECT_FALSE(TokenStillWorks());
  // The failed write must not damage the existing file: it still loads, and still holds the old
  // token, although that token no longer works.
  auto config = kube::LoadFile(cluster_->KubeconfigPath().string());
  ASSERT_TRUE(config);
  EXPECT_EQ(UserEntry(*config).token, token_);

  // Neither revoked nor removed: both are said.
  EditKubeconfig([&](kube::Config& config) {
    // token_ is already revoked at this point. Another text gives the entry a token to remove, and
    // the fault below makes its revocation fail.
    config.auth_infos[config.contexts[config.current_context].user].token = "not-a-live-token";
  });
  cluster_->InjectFault(FaultOn("DELETE", "oauthaccesstokens", 500));
  {
    FileSizeLimit full;
    logged_out = client_->RunLogout(out);
  }
  ASSERT_FALSE(logged_out);
  EXPECT_THAT(logged_out.error().What(),
              ::testing::StartsWith("The login token could not be revoked on the cluster, but it "
                                    "could not be removed from the kubeconfig: "));
}

TEST_F(LogoutTest, TokenKeptInAFileIsRevoked) {
  // With the inline token gone, the token can be found only through token_file, so the logout must
  // read that file to know what to revoke.
  EditKubeconfig([&](kube::Config& config) {
    config.auth_infos[config.contexts[config.current_context].user].token.clear();
  });
  stream::StringWriter out;
  ASSERT_TRUE(client_->RunLogout(out));
  EXPECT_EQ(out.str(), "Logged \"developer\" out on \"" + cluster_->BaseUrl() + "\"\n");
  EXPECT_FALSE(TokenStillWorks());
}

TEST_F(LogoutTest, LoginWithoutAnyTokenRevokesNothing) {
  EditKubeconfig([&](kube::Config& config) {
    auto& user = config.auth_infos[config.contexts[config.current_context].user];
    user.token.clear();
    user.token_file.clear();
  });
  // Cleared after the setup and the edit, so the count below covers the logout alone.
  cluster_->ClearRequests();
  stream::StringWriter out;
  ASSERT_TRUE(client_->RunLogout(out));
  // No request at all to the tokens: an empty name would be their collection.
  EXPECT_EQ(CountRequests("DELETE", "oauthaccesstokens"), 0);
  // token_ is still valid on the cluster but no longer reachable from the kubeconfig, so the
  // logout must leave it alone.
  EXPECT_TRUE(TokenStillWorks());
}

}  // namespace
}  // namespace zevo::hvclient
