// The client against the loopback fake cluster, over the real REST, watch and
// exec code.
#include "pkg/kclient/kclient.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/base/strings.h"
#include "lib/scratch/archive.h"
#include "lib/scratch/scoped_env.h"
#include "pkg/kclient/cluster_test_util.h"
#include "pkg/sync/sync.h"
#include "pkg/testingutil/fakecluster/fake_cluster.h"

namespace zevo::kclient {
namespace {

namespace fc = zevo::testingutil::fakecluster;
using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using testing::kNs;

class KClientTest : public testing::ClusterTest {
 protected:
  // A component's Deployment spec as the adapter builds it.
  static json ComponentSpec(const std::string& name, int replicas = 1) {
    json meta = CreateObjectMeta(name, kNs, {{"component", name}});
    json container =
        GenerateContainer("runtime", "quay.io/example/node:1", false, {}, {}, json::array(),
                          nullptr, json::array({{{"name", "http"}, {"containerPort", 8080}}}));
    json spec = GenerateDeploymentSpec(GeneratePodTemplateSpec(meta, json::array({container})));
    spec["replicas"] = replicas;
    return spec;
  }
};

class KClientManualTest : public KClientTest {
 protected:
  KClientManualTest() { manual_start_ = true; }
};

// What an exec request asked for, read from its query as the server got it.
struct ExecRequest {
  std::vector<std::string> command;
  std::optional<std::string> container;
  bool stdin_asked = false;
  bool stderr_asked = false;
  bool tty = false;
};

std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

std::vector<ExecRequest> ExecRequests(const fc::FakeCluster& cluster) {
  std::vector<ExecRequest> found;
  for (const auto& request : cluster.Requests()) {
    if (!request.path.ends_with("/exec")) continue;
    ExecRequest exec;
    std::string_view query = request.query;
    while (!query.empty()) {
      std::string_view pair = query.substr(0, query.find('&'));
      query.remove_prefix(std::min(query.size(), pair.size() + 1));
      std::string key = Unescape(pair.substr(0, pair.find('=')));
      std::string value =
          pair.find('=') == std::string_view::npos ? "" : Unescape(pair.substr(pair.find('=') + 1));
      if (key == "command") exec.command.push_back(value);
      if (key == "container") exec.container = value;
      if (key == "stdin") exec.stdin_asked = value == "true" || value == "1";
      if (key == "stderr") exec.stderr_asked = value == "true" || value == "1";
      if (key == "tty") exec.tty = value == "true" || value == "1";
    }
    found.push_back(std::move(exec));
  }
  return found;
}

TEST_F(KClientTest, NewTakesTheNamespaceOfTheCurrentContext) {
  EXPECT_EQ(client_->Namespace, kNs);
  EXPECT_FALSE(client_->KubeClientConfig.host.empty());
}

TEST_F(KClientTest, NewReadsTheFilesKubeconfigNames) {
  std::optional<testingutil::ScopedEnv> env;
  env.emplace("KUBECONFIG", "/nonexistent/first:" + cluster_->KubeconfigPath().string());
  auto client = Client::New();
  env.reset();
  ASSERT_TRUE(client) << client.error().What();
  EXPECT_EQ(client->Namespace, kNs);
  EXPECT_TRUE(client->GetClusterServiceVersionList());
}

TEST(KClientNew, MissingContextTellsWhatToDo) {
  kube::LoadingRules rules;
  rules.precedence = {"/nonexistent/kubeconfig"};
  rules.in_cluster_fallback = false;
  auto client = Client::NewForConfig(kube::ClientConfig(rules));
  ASSERT_FALSE(client);
  EXPECT_THAT(client.error().What(),
              HasSubstr("\nPlease ensure you have an active kubernetes context to your cluster."));
}

TEST_F(KClientTest, CreateGetUpdateAndRollOutADeployment) {
  auto created = client_->CreateDeployment(ComponentSpec("nodejs"));
  ASSERT_TRUE(created) << created.error().What();
  EXPECT_EQ((*created)["metadata"]["labels"]["component"], "nodejs");
  EXPECT_FALSE((*created)["metadata"]["uid"].get<std::string>().empty());

  auto again = client_->CreateDeployment(ComponentSpec("nodejs"));
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error().What(), HasSubstr("unable to create Deployment nodejs: "));
  EXPECT_TRUE(again.error().IsAlreadyExists());

  ::testing::internal::CaptureStdout();
  auto rolled = client_->WaitForDeploymentRollout("nodejs");
  std::string shown = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(rolled) << rolled.error().What();
  EXPECT_THAT(shown, HasSubstr("\u2713  Waiting for component to start ["));
  EXPECT_THAT(shown, Not(HasSubstr("\u2717")));
  EXPECT_EQ((*rolled)["status"]["updatedReplicas"], 1);

  json spec = ComponentSpec("nodejs", 2);
  auto updated = client_->UpdateDeployment(spec);
  ASSERT_TRUE(updated) << updated.error().What();
  EXPECT_EQ((*updated)["spec"]["replicas"], 2);
  auto rolled_again = client_->WaitForDeploymentRollout("nodejs");
  ASSERT_TRUE(rolled_again) << rolled_again.error().What();
  EXPECT_EQ((*rolled_again)["status"]["availableReplicas"], 2);

  auto got = client_->GetDeploymentByName("nodejs");
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["spec"]["replicas"], 2);
  auto missing = client_->GetDeploymentByName("absent");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().IsNotFound());

  auto nameless = client_->GetDeploymentByName("");
  ASSERT_FALSE(nameless);
  EXPECT_EQ(nameless.error().What(), "resource name may not be empty");

  auto update_missing = client_->UpdateDeployment(ComponentSpec("absent"));
  ASSERT_FALSE(update_missing);
  EXPECT_THAT(update_missing.error().What(), HasSubstr("unable to update Deployment absent: "));
}

TEST_F(KClientManualTest, RolloutEndsOnProgressDeadlineTimeoutAndClosedWatch) {
  fc::Options options;
  options.controllers.deployments = false;
  options.watch_timeout = milliseconds(400);
  StartCluster(options);
  ASSERT_TRUE(client_->CreateDeployment(ComponentSpec("stuck")));

  // The server ends the watch before the wait's own bound.
  client_->SetWaitTimeoutsForTesting(seconds(30), seconds(30));
  auto closed = client_->WaitForDeploymentRollout("stuck");
  ASSERT_FALSE(closed);
  EXPECT_THAT(closed.error().What(), HasSubstr("watch channel was closed"));

  // The wait's bound comes first.
  client_->SetWaitTimeoutsForTesting(milliseconds(100), seconds(30));
  ::testing::internal::CaptureStdout();
  auto timed_out = client_->WaitForDeploymentRollout("stuck");
  EXPECT_THAT(::testing::internal::GetCapturedStdout(),
              HasSubstr("\u2717  Waiting for component to start ["));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().What(), "timeout while waiting for stuck deployment roll out");

  // The cluster gives up on the rollout.
  auto stored = cluster_->Get("apps", "deployments", kNs, "stuck");
  ASSERT_TRUE(stored);
  (*stored)["status"] = {
      {"observedGeneration", (*stored)["metadata"]["generation"]},
      {"replicas", 1},
      {"updatedReplicas", 1},
      {"conditions",
       {{{"type", "Progressing"}, {"status", "False"}, {"reason", "ProgressDeadlineExceeded"}}}}};
  ASSERT_TRUE(cluster_->Put(*stored));
  client_->SetWaitTimeoutsForTesting(seconds(30), seconds(30));
  auto deadline = client_->WaitForDeploymentRollout("stuck");
  ASSERT_FALSE(deadline);
  EXPECT_EQ(deadline.error().What(), "deployment \"stuck\" exceeded its progress deadline");
}

TEST_F(KClientTest, DeleteDeploymentByLabels) {
  ASSERT_TRUE(client_->CreateDeployment(ComponentSpec("one")));
  ASSERT_TRUE(client_->CreateDeployment(ComponentSpec("two")));

  for (const Labels& refused : {Labels{}, Labels{{"", ""}}}) {
    auto result = client_->DeleteDeployment(refused);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().What(), "labels for deletion are empty");
  }
  // A value that would widen the selector is refused before any request.
  auto widened = client_->DeleteDeployment({{"component", "one,component!=x"}});
  ASSERT_FALSE(widened);
  EXPECT_THAT(widened.error().What(), HasSubstr("invalid label"));
  EXPECT_EQ(cluster_->List("apps", "deployments", kNs).size(), 2u);

  // Prefixed keys are ordinary labels; no Deployment carries this one.
  ASSERT_TRUE(
      client_->DeleteDeployment({{"component", "two"}, {"app.kubernetes.io/part-of", "x"}}));
  EXPECT_EQ(cluster_->List("apps", "deployments", kNs).size(), 2u);

  ASSERT_TRUE(client_->DeleteDeployment({{"component", "one"}}));
  auto left = cluster_->List("apps", "deployments", kNs);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["metadata"]["name"], "two");
}

TEST_F(KClientTest, CreateAndUpdateService) {
  json meta = CreateObjectMeta("front", kNs, {{"component", "front"}});
  json spec =
      GenerateServiceSpec("front", json::array({{{"name", "http"}, {"containerPort", 8080}}}));
  auto created = client_->CreateService(meta, spec);
  ASSERT_TRUE(created) << created.error().What();
  EXPECT_EQ((*created)["spec"]["ports"][0]["targetPort"], 8080);
  EXPECT_EQ((*created)["spec"]["selector"]["component"], "front");

  json more =
      GenerateServiceSpec("front", json::array({{{"name", "http"}, {"containerPort", 8080}},
                                                {{"name", "dbg"}, {"containerPort", 5858}}}));
  // An update carries the address the cluster gave the service: it cannot change.
  auto moved = client_->UpdateService(meta, more);
  ASSERT_FALSE(moved);
  EXPECT_THAT(moved.error().What(), HasSubstr("spec.clusterIP"));
  more["clusterIP"] = (*created)["spec"]["clusterIP"];
  auto updated = client_->UpdateService(meta, more);
  ASSERT_TRUE(updated) << updated.error().What();
  EXPECT_EQ((*updated)["spec"]["ports"].size(), 2u);

  auto again = client_->CreateService(meta, spec);
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error().What(), HasSubstr("unable to create Service for front: "));
  auto missing = client_->UpdateService(CreateObjectMeta("nope", kNs, {}), spec);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().What(), HasSubstr("unable to update Service for nope: "));
}

TEST_F(KClientTest, ClaimsBySelector) {
  for (const char* name : {"data", "cache"}) {
    auto created = client_->CreatePVC(CreateObjectMeta(name, kNs, {{"component", "c"}}),
                                      GeneratePVCSpec("5Gi"));
    ASSERT_TRUE(created) << created.error().What();
  }
  ASSERT_TRUE(client_->CreatePVC(CreateObjectMeta("other", kNs, {{"component", "d"}}),
                                 GeneratePVCSpec("1Gi")));
  auto claims = client_->GetPVCsFromSelector("component=c");
  ASSERT_TRUE(claims) << claims.error().What();
  std::vector<std::string> names;
  for (const json& claim : *claims) names.push_back(claim["metadata"]["name"]);
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("cache", "data"));
  EXPECT_EQ((*claims)[0]["spec"]["resources"]["requests"]["storage"], "5Gi");

  auto again = client_->CreatePVC(CreateObjectMeta("data", kNs, {}), GeneratePVCSpec("5Gi"));
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error().What(), HasSubstr("unable to create PVC: "));
  auto bad = client_->GetPVCsFromSelector("component in (");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().What(), HasSubstr("unable to get PVCs for selector: component in (: "));
}

TEST_F(KClientTest, WaitAndGetPodOfARolledOutComponent) {
  ASSERT_TRUE(client_->CreateDeployment(ComponentSpec("web")));
  ::testing::internal::CaptureStdout();
  auto pod = client_->WaitAndGetPod(SelectLabels("component=web"), "Running",
                                    "Waiting for the pod of web", false);
  std::string shown = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(pod) << pod.error().What();
  EXPECT_THAT(shown, HasSubstr("\u2713  Waiting for the pod of web ["));
  EXPECT_EQ((*pod)["status"]["phase"], "Running");
  EXPECT_EQ((*pod)["metadata"]["labels"]["component"], "web");
}

TEST_F(KClientTest, WaitAndGetPodEndsOnFailedPhaseAndTimeOut) {
  cluster_->SetPodOutcome("component=broken", "Failed");
  ASSERT_TRUE(client_->CreateDeployment(ComponentSpec("broken")));
  auto failed =
      client_->WaitAndGetPod(SelectLabels("component=broken"), "Running", "Waiting", true);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().What(), ::testing::MatchesRegex("pod broken-.* status Failed"));

  client_->SetWaitTimeoutsForTesting(seconds(30), milliseconds(150));
  auto none = client_->WaitAndGetPod(SelectLabels("component=ghost"), "Running", "Waiting", true);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().What(),
            "waited 150ms but couldn't find running pod matching selector: 'component=ghost'");
}

TEST_F(KClientManualTest, WaitAndGetPodEndsWhenTheServerClosesTheWatch) {
  fc::Options options;
  options.watch_timeout = milliseconds(300);
  StartCluster(options);
  auto closed = client_->WaitAndGetPod(SelectLabels("component=ghost"), "Running", "Waiting", true);
  ASSERT_FALSE(closed);
  EXPECT_THAT(closed.error().What(), HasSubstr("watch channel was closed"));
}

TEST_F(KClientTest, ExecReportsOutputAndNonZeroExit) {
  PutPod("web-1");
  fc::ExecScript echo;
  echo.argv_prefix = {"echo"};
  echo.stdout_data = "hello\n";
  cluster_->AddExecScript(echo);
  fc::ExecScript fails;
  fails.argv_prefix = {"false"};
  fails.stderr_data = "it broke\n";
  fails.exit_code = 3;
  cluster_->AddExecScript(fails);

  stream::StringWriter out, err;
  ASSERT_TRUE(client_->ExecCMDInContainer({"web-1", "runtime"}, {"echo", "hello"}, &out, &err,
                                          nullptr, false));
  EXPECT_EQ(out.str(), "hello\n");

  stream::StringWriter out2, err2;
  auto failed =
      client_->ExecCMDInContainer({"web-1", "runtime"}, {"false"}, &out2, &err2, nullptr, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().What(),
            "error while streaming command: command terminated with exit code 3");
  EXPECT_EQ(err2.str(), "it broke\n");

  // An empty container name leaves the choice to the cluster.
  ASSERT_TRUE(client_->ExecCMDInContainer({"web-1", ""}, {"echo"}, &out, nullptr, nullptr, false));
  std::vector<ExecRequest> requests = ExecRequests(*cluster_);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_THAT(requests[0].command, ElementsAre("echo", "hello"));
  EXPECT_EQ(requests[0].container, std::optional<std::string>("runtime"));
  EXPECT_FALSE(requests[0].stdin_asked);
  EXPECT_THAT(requests[2].command, ElementsAre("echo"));
  EXPECT_EQ(requests[2].container, std::nullopt);
  EXPECT_FALSE(requests[2].stderr_asked);
}

// A tar archive of `files` (path -> content).
std::string Tar(const std::map<std::string, std::string>& files) {
  std::vector<scratch::ArchiveEntry> entries;
  for (const auto& [path, content] : files) entries.push_back({path, content});
  return scratch::WriteArchive(scratch::ArchiveFormat::kTar, entries);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(KClientTest, ExtractProjectIntoTheContainer) {
  PutPod("web-1");
  stream::StringReader tar(Tar({{"app/server.js", "console.log(1)\n"}, {"app/lib/a.txt", "a"}}));
  auto extracted = client_->ExtractProjectToComponent({"web-1", "runtime"}, "/projects", tar);
  ASSERT_TRUE(extracted) << extracted.error().What();

  EXPECT_EQ(ReadFile(cluster_->SandboxPath(kNs, "web-1", "runtime", "/projects/app/server.js")),
            "console.log(1)\n");
  EXPECT_EQ(ReadFile(cluster_->SandboxPath(kNs, "web-1", "runtime", "/projects/app/lib/a.txt")),
            "a");
  std::vector<ExecRequest> requests = ExecRequests(*cluster_);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(requests[0].command, ElementsAre("tar", "xf", "-", "-C", "/projects"));
  EXPECT_TRUE(requests[0].stdin_asked);
  EXPECT_FALSE(requests[0].tty);
}

TEST_F(KClientTest, CopyFileStreamsASourceDirectoryIntoTheContainer) {
  PutPod("web-1");
  std::filesystem::path dir = cluster_->WorkDir() / "source" / "app";
  std::filesystem::create_directories(dir / "src");
  std::ofstream(dir / "package.json") << "{}\n";
  std::ofstream(dir / "src" / "index.js") << "run()\n";
  auto copied = sync::CopyFile(*client_, dir.string(), {"web-1", "runtime"}, "/projects", {}, {});
  ASSERT_TRUE(copied) << copied.error().What();
  EXPECT_EQ(ReadFile(cluster_->SandboxPath(kNs, "web-1", "runtime", "/projects/package.json")),
            "{}\n");
  EXPECT_EQ(ReadFile(cluster_->SandboxPath(kNs, "web-1", "runtime", "/projects/src/index.js")),
            "run()\n");
}

TEST_F(KClientTest, ExtractIntoAMissingPathPrintsFourErrorLines) {
  PutPod("web-1");
  stream::StringReader tar(Tar({{"a.txt", "a"}}));
  ::testing::internal::CaptureStderr();
  auto extracted = client_->ExtractProjectToComponent({"web-1", "runtime"}, "/nowhere", tar);
  std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(extracted);
  EXPECT_THAT(extracted.error().What(), HasSubstr("error while streaming command: "));
  EXPECT_THAT(printed, HasSubstr("Command 'tar xf - -C /nowhere' in container failed.\n"));
  EXPECT_THAT(printed, HasSubstr("stdout: "));
  EXPECT_THAT(printed, HasSubstr("stderr: "));
  EXPECT_THAT(printed, HasSubstr("stderr: tar: /nowhere"));
  EXPECT_THAT(printed,
              HasSubstr("err: error while streaming command: command terminated with exit code"));
}

TEST_F(KClientTest, OneClientRunsItsCredentialPluginOnceForManyExecs) {
  PutPod("web-1");
  cluster_->AddToken("plugin-token", "plugin-user");
  const std::filesystem::path runs = cluster_->WorkDir() / "plugin-runs";
  const std::filesystem::path plugin = cluster_->WorkDir() / "counting-plugin";
  std::ofstream(plugin)
      << "#!/bin/sh\necho run >> '" << runs.string()
      << "'\necho '{\"apiVersion\":\"client.authentication.k8s.io/v1\","
         "\"kind\":\"ExecCredential\",\"status\":{\"token\":\"plugin-token\"}}'\n";
  std::filesystem::permissions(plugin, std::filesystem::perms::owner_all);

  kube::LoadingRules rules;
  rules.explicit_path = cluster_->KubeconfigPath().string();
  rules.in_cluster_fallback = false;
  auto config = kube::LoadRules(rules);
  ASSERT_TRUE(config) << config.error().What();
  for (auto& [name, user] : config->auth_infos) {
    user = kube::AuthInfo{};
    user.exec = kube::ExecConfig{.api_version = "client.authentication.k8s.io/v1",
                                 .command = plugin.string(),
                                 .interactive_mode = "Never"};
  }
  rules.explicit_path = (cluster_->WorkDir() / "plugin-kubeconfig").string();
  ASSERT_TRUE(kube::WriteFile(*config, rules.explicit_path, /*relativize=*/false));
  auto client = Client::NewForConfig(kube::ClientConfig(rules));
  ASSERT_TRUE(client) << client.error().What();

  for (int i = 0; i < 3; ++i) {
    stream::StringWriter out;
    auto ran =
        client->ExecCMDInContainer({"web-1", "runtime"}, {"true"}, &out, nullptr, nullptr, false);
    ASSERT_TRUE(ran) << ran.error().What();
  }
  ASSERT_TRUE(client->GetDeploymentByName("absent").error().IsNotFound());
  EXPECT_EQ(ReadFile(runs), "run\n") << "the plugin ran once for the client's lifetime";
  for (const auto& request : cluster_->Requests()) EXPECT_EQ(request.user, "plugin-user");
}

TEST_F(KClientManualTest, PushToAServerThatOnlySpeaksV4EndsAtTheEndOfTheArchive) {
  fc::Options options;
  options.exec_protocols = {"v4.channel.k8s.io"};
  StartCluster(options);
  PutPod("web-1");
  std::filesystem::path dir = cluster_->WorkDir() / "source" / "app";
  std::filesystem::create_directories(dir / "src");
  std::ofstream(dir / "src" / "index.js") << "run()\n";
  auto copied = sync::CopyFile(*client_, dir.string(), {"web-1", "runtime"}, "/projects", {}, {});
  ASSERT_TRUE(copied) << copied.error().What();
  EXPECT_EQ(ReadFile(cluster_->SandboxPath(kNs, "web-1", "runtime", "/projects/src/index.js")),
            "run()\n");
  ASSERT_EQ(cluster_->Execs().size(), 1u);
  EXPECT_EQ(cluster_->Execs()[0].subprotocol, "v4.channel.k8s.io");
}

TEST_F(KClientTest, IngressCreateListGetDelete) {
  json meta = CreateObjectMeta("front-8080", kNs, {{"component", "front"}});
  json spec = GenerateIngressSpec({"front", "front.apps.example.com", 8080, ""});

  auto nameless = client_->CreateIngress(CreateObjectMeta("", kNs, {}), spec);
  ASSERT_FALSE(nameless);
  EXPECT_EQ(nameless.error().What(), "ingress name is empty");
  EXPECT_TRUE(cluster_->Requests().empty() ||
              cluster_->Requests().back().path.find("ingresses") == std::string::npos);

  auto created = client_->CreateIngress(meta, spec);
  ASSERT_TRUE(created) << created.error().What();
  auto again = client_->CreateIngress(meta, spec);
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error().What(), HasSubstr("error creating ingress: "));

  auto listed = client_->ListIngresses("component=front");
  ASSERT_TRUE(listed) << listed.error().What();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["spec"]["rules"][0]["host"], "front.apps.example.com");
  auto none = client_->ListIngresses("component=back");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  auto got = client_->GetIngress("front-8080");
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["spec"]["rules"][0]["http"]["paths"][0]["backend"]["servicePort"], 8080);

  EXPECT_FALSE(client_->GetIngress(""));
  EXPECT_FALSE(client_->DeleteIngress(""));
  EXPECT_TRUE(client_->GetIngress("front-8080"));

  ASSERT_TRUE(client_->DeleteIngress("front-8080"));
  auto gone = client_->GetIngress("front-8080");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().IsNotFound());
  auto delete_again = client_->DeleteIngress("front-8080");
  ASSERT_FALSE(delete_again);
  EXPECT_THAT(delete_again.error().What(), HasSubstr("unable to delete ingress: "));
}

// Clusters from 1.22 on serve ingresses only through networking.k8s.io/v1,
// old ones only through extensions/v1beta1; callers see one shape either way.
TEST_F(KClientManualTest, IngressesUseTheApiVersionTheClusterOffers) {
  struct Case {
    bool networking_v1, extensions_v1beta1;
    const char* stored_in;
  } cases[] = {{true, false, "networking.k8s.io"},
               {true, true, "networking.k8s.io"},
               {false, true, "extensions"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored_in + std::string(c.extensions_v1beta1 ? " with v1beta1" : ""));
    fc::Options options;
    options.ingresses_networking_v1 = c.networking_v1;
    options.ingresses_extensions_v1beta1 = c.extensions_v1beta1;
    StartCluster(options);
    json meta = CreateObjectMeta("front-8080", kNs, {{"component", "front"}});
    auto created =
        client_->CreateIngress(meta, GenerateIngressSpec({"front", "front.example", 8080, ""}));
    ASSERT_TRUE(created) << created.error().What();

    auto stored = cluster_->Get(c.stored_in, "ingresses", kNs, "front-8080");
    ASSERT_TRUE(stored);
    const json& path = (*stored)["spec"]["rules"][0]["http"]["paths"][0];
    if (c.networking_v1) {
      EXPECT_EQ(path["pathType"], "ImplementationSpecific");
      EXPECT_EQ(path["backend"]["service"]["name"], "front");
      EXPECT_EQ(path["backend"]["service"]["port"]["number"], 8080);
    } else {
      EXPECT_EQ(path["backend"]["serviceName"], "front");
    }

    auto listed = client_->ListIngresses("component=front");
    ASSERT_TRUE(listed) << listed.error().What();
    ASSERT_EQ(listed->size(), 1u);
    auto got = client_->GetIngress("front-8080");
    ASSERT_TRUE(got) << got.error().What();
    for (const json& ingress : {(*listed)[0], *got, *created}) {
      const json& backend = ingress["spec"]["rules"][0]["http"]["paths"][0]["backend"];
      EXPECT_EQ(backend["serviceName"], "front");
      EXPECT_EQ(backend["servicePort"], 8080);
    }
    ASSERT_TRUE(client_->DeleteIngress("front-8080"));
    EXPECT_FALSE(cluster_->Get(c.stored_in, "ingresses", kNs, "front-8080"));
  }
}

TEST_F(KClientTest, TLSSecretHoldsTheSelfSignedPair) {
  auto pair = GenerateSelfSignedCertificate("apps.example.com");
  ASSERT_TRUE(pair);
  auto nameless =
      client_->CreateTLSSecret(pair->CertPem, pair->KeyPem, CreateObjectMeta("", kNs, {}));
  ASSERT_FALSE(nameless);
  EXPECT_EQ(nameless.error().What(), "tlsSecret name is empty");

  json meta = CreateObjectMeta("front-tlssecret", kNs, {{"component", "front"}});
  auto created = client_->CreateTLSSecret(pair->CertPem, pair->KeyPem, meta);
  ASSERT_TRUE(created) << created.error().What();
  auto stored = cluster_->Get("", "secrets", kNs, "front-tlssecret");
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["type"], "kubernetes.io/tls");
  EXPECT_EQ((*stored)["data"]["tls.crt"], Base64Encode(pair->CertPem));
  EXPECT_EQ((*stored)["data"]["tls.key"], Base64Encode(pair->KeyPem));

  auto again = client_->CreateTLSSecret(pair->CertPem, pair->KeyPem, meta);
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error().What(), HasSubstr("unable to create secret front-tlssecret: "));
}

TEST_F(KClientTest, ClusterServiceVersionsWithAndWithoutTheOperatorApi) {
  auto empty = client_->GetClusterServiceVersionList();
  ASSERT_TRUE(empty) << empty.error().What();
  EXPECT_TRUE(empty->empty());

  for (const char* name : {"etcdoperator.v0.9.4", "mongodb.v1.2"}) {
    ASSERT_TRUE(cluster_->Put({{"apiVersion", "operators.dunmere.com/v1alpha1"},
                               {"kind", "ClusterServiceVersion"},
                               {"metadata", {{"name", name}, {"namespace", kNs}}},
                               {"spec", {{"displayName", name}}}}));
  }
  auto list = client_->GetClusterServiceVersionList();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);
  auto found = client_->GetClusterServiceVersion("mongodb.v1.2");
  ASSERT_TRUE(found) << found.error().What();
  EXPECT_EQ((*found)["spec"]["displayName"], "mongodb.v1.2");
  auto missing = client_->GetClusterServiceVersion("redis");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::kNotFound));
  EXPECT_EQ(missing.error().What(), "Could not find specified operator");

  // A cluster without the operator lifecycle manager answers 404 for the group.
  fc::Fault no_operators;
  no_operators.path_contains = "clusterserviceversions";
  no_operators.code = 404;
  no_operators.message = "the server could not find the requested resource";
  no_operators.times = -1;
  cluster_->InjectFault(no_operators);
  auto without = client_->GetClusterServiceVersionList();
  ASSERT_FALSE(without);
  EXPECT_TRUE(without.error().IsNotFound());
  auto lookup = client_->GetClusterServiceVersion("mongodb.v1.2");
  ASSERT_FALSE(lookup);
  EXPECT_FALSE(lookup.error().Is(ErrorKind::kNotFound));
}

TEST_F(KClientTest, DynamicResourceIsSentUnchanged) {
  json object = {{"apiVersion", "operators.dunmere.com/v1alpha1"},
                 {"kind", "Subscription"},
                 {"metadata", {{"name", "sub-1"}}},
                 {"spec", {{"channel", "alpha"}, {"name", "etcd"}}}};
  ASSERT_TRUE(
      client_->CreateDynamicResource(object, "operators.dunmere.com", "v1alpha1", "subscriptions"));
  auto stored = cluster_->Get("operators.dunmere.com", "subscriptions", kNs, "sub-1");
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["spec"], object["spec"]);
  auto again =
      client_->CreateDynamicResource(object, "operators.dunmere.com", "v1alpha1", "subscriptions");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().IsAlreadyExists());
}

}  // namespace
}  // namespace zevo::kclient
