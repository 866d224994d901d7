// A loopback fake cluster: a small but real Kubernetes and Halvoreen API server
// on 127.0.0.1, for tests that exercise the real client code.
//
// Usage in a GoogleTest fixture:
//
//   namespace fc = zevo::testingutil::fakecluster;
//   fc::FakeCluster cluster;                       // default Options: HTTPS, one token
//   ASSERT_TRUE(cluster.Start()) ;                 // binds 127.0.0.1, port 0
//   setenv("KUBECONFIG", cluster.KubeconfigPath().c_str(), 1);
//   cluster.Put(R"({"apiVersion":"v1","kind":"Pod",
//                   "metadata":{"name":"p","namespace":"default"}})"_json);
//   ... run the code under test ...
//   auto pod = cluster.Get("", "pods", "default", "p");   // std::optional<json>
//   auto execs = cluster.Execs();                          // every exec the fake served
//   cluster.Stop();                                        // also done by the destructor
//
// What it serves: discovery (/api, /apis, /apis/G, /apis/G/V), /version and
// /version/halvoreen, and for every registered resource get, list, watch,
// create, update, patch (JSON, merge, strategic merge), delete and
// deletecollection, with Status errors as the real server writes them.
// Watches stream JSON lines and end after Options::watch_timeout. Controllers
// (each switchable in Options::controllers) make Deployments and
// DeploymentConfigs run pods, builds complete, claims bind, project requests
// make projects, routes get hosts and owned objects go with their owners.
//
// Adding an endpoint: resources that are not plain stored objects (views of
// other objects, reviews, subresources with their own behaviour) are answered
// by rows of the handler table, Server::Handlers() in api.cpp; HandlerRow in
// server.h says how a row matches. To add one:
//   1. register the resource (and its subresources) in resources.cpp, so
//      discovery lists it and paths to it parse;
//   2. declare a handler in server.h, `Response Name(Request&, const ApiPath&)`
//      (or std::optional<Response> when it may pass the request on to the
//      store), and define it beside the others;
//   3. add rows, e.g.
//        {.group = "build.halvoreen.io", .resource = "buildconfigs",
//         .subresource = "instantiatebinary", .verb = "POST",
//         .handler = &Server::InstantiateBinary},
//        {.group = "build.halvoreen.io", .resource = "buildconfigs",
//         .subresource = "instantiatebinary", .handler = &Server::NotAllowed},
//      Rows are tried in order and the first that answers wins; a row with the
//      default verb "*" after a resource's rows answers the other methods.
//   Never add an if-chain to HandleResource: it keeps only the generic store.
//
// Port forwarding answers every port with an echo unless ForwardPodPort
// leads it to a real local TCP service.
// Exec never runs a real process: "tar xf - -C DIR", "rm -rf" and "mkdir -p"
// act inside a per-container sandbox directory; any other command gets the
// answer of the first matching ExecScript (default: success, no output).
// Each pod has its own sandboxes, which go with it: a deleted pod's controller
// replaces it with a pod that starts from the image's directories only.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"

namespace zevo::testingutil::fakecluster {

using json = nlohmann::json;

// Which simulated controllers run. Each is small and independent.
struct Controllers {
  bool kubelet = true;             // pods without a phase become Pending, then Running
  bool deployments = true;         // apps/v1 Deployment -> ReplicaSet -> pods, status
  bool deployment_configs = true;  // DeploymentConfig rollouts -> ReplicationController -> pods
  bool builds = true;              // Build runs New -> Pending -> Running -> Complete/Failed
  bool claims = true;              // PersistentVolumeClaim becomes Bound
  bool namespaces = true;          // "default" service account; deletion removes contents
  bool garbage_collector = true;   // owner-reference clean-up (Background propagation)
  bool service_catalog = true;     // instances become Ready, bindings make secrets
};

// The server certificate of a TLS cluster: signed by the cluster's own CA
// for 127.0.0.1 (the kubeconfig trusts that CA); signed by it for another
// host name only; or self-signed, so that no authority vouches for it.
enum class Certificate { kClusterCa, kWrongHost, kSelfSigned };

// Where the OAuth server's authorize endpoint sends a user whose Basic
// credentials it accepted: to the redirect URI with ?code=; with ?error=;
// round a loop of its own redirects; or to the same endpoint on the
// plain-HTTP port (another origin, which challenges again). kToPlainHttp:
// every authorize request on the TLS port, before any challenge, is sent to
// the same endpoint on the plain-HTTP port, which challenges there.
// kEndlessRedirects: to a new address of its own each time, without end.
enum class AuthorizeOutcome { kCode, kError, kLoop, kOtherOrigin, kToPlainHttp, kEndlessRedirects };

struct Options {
  bool tls = true;
  int port = 0;  // 0: any free port (always on 127.0.0.1)
  Certificate certificate = Certificate::kClusterCa;
  // Also serve everything over plain HTTP on a second port (PlainUrl()).
  bool plain_http_port = false;
  // The OAuth server (/.well-known/oauth-authorization-server, /oauth/...):
  // whether discovery offers the S256 code challenge, and the authorize
  // outcome. Users log in with the passwords of the "users" fixture.
  bool oauth_pkce = true;
  AuthorizeOutcome authorize_outcome = AuthorizeOutcome::kCode;
  // Bearer tokens the server accepts, token -> user name. The kubeconfig is
  // written with the first one (in map order) unless kubeconfig_token is set.
  std::map<std::string, std::string> tokens = {{"fake-token-developer", "developer"}};
  std::string kubeconfig_token;
  // Accept requests without (or with any) credentials, as `anonymous_user`.
  bool unauthenticated = false;
  std::string anonymous_user = "system:anonymous";
  std::string kubernetes_version = "v1.18.3";
  // Empty: GET /version/halvoreen answers 404, as on a plain Kubernetes cluster.
  std::string halvoreen_version = "v4.5.0";
  // The kubeconfig's current namespace (and a namespace created at start).
  std::string namespace_name = "myproject";
  // Namespaces (projects) present at start; "default" and namespace_name always are.
  std::vector<std::string> namespaces = {"halvoreen"};
  // Create namespaces on the fly when an object names a missing one (a real
  // server refuses with NotFound; off by default).
  bool auto_create_namespaces = false;
  // The server ends each watch after this time (or the client's timeoutSeconds).
  std::chrono::milliseconds watch_timeout = std::chrono::minutes(5);
  // Watch events kept for resumption; older resourceVersions get 410 Gone.
  std::size_t event_history = 10000;
  // Host suffix given to routes without a host: NAME-NAMESPACE.SUFFIX.
  std::string route_domain = "apps.halvoreen.test";
  // Whether the requesting user may create project requests.
  bool allow_project_requests = true;
  Controllers controllers;
  // The exec subprotocols the server speaks, in its order of preference. Only
  // {"v4.channel.k8s.io"}: a server older than the v5 protocol, which cannot
  // close a command's stdin ("tar xf -" then ends at its end-of-archive record).
  std::vector<std::string> exec_protocols = {"v5.channel.k8s.io", "v4.channel.k8s.io"};
  // Which API versions of ingresses are served (clusters before 1.19 lack
  // networking.k8s.io/v1; from 1.22 on extensions/v1beta1 is gone).
  bool ingresses_networking_v1 = true;
  bool ingresses_extensions_v1beta1 = true;
  // Directory for the kubeconfig, certificates and sandboxes; empty: a fresh
  // temporary directory removed by Stop().
  std::filesystem::path work_dir;
  // The image's directories: made in every container's sandbox when its pod
  // is first used, besides its volume mounts and working directory. A
  // container that runs a builder image's setup step (a classic component's)
  // also gets what that step makes: "/opt/app-root/src" and "src" below
  // ZEVO_Q7B_SRC_BIN_PATH ("/tmp/src" when that is unset or empty).
  std::vector<std::string> container_dirs = {"/tmp"};
};

// One exec the server served.
struct ExecRecord {
  std::string ns;
  std::string pod;
  std::string container;
  std::vector<std::string> argv;
  std::string stdin_data;  // every byte the client sent on stdin
  bool tty = false;
  int exit_code = 0;
  std::string subprotocol;
};

// The scripted answer to an exec that is not handled by the sandbox. The
// first script (in the order added) that matches answers; a command that no
// script matches succeeds without output.
struct ExecScript {
  std::vector<std::string> argv_prefix{};  // matches when argv starts with these words
  std::string pod{};                       // empty: any pod
  std::string container{};                 // empty: any container
  std::string stdout_data{};
  std::string stderr_data{};
  int exit_code = 0;
  int times = -1;  // how many execs it answers; -1: without end
  // Matches when the command line (argv joined by single spaces) contains
  // this text, so that a devfile's build and run commands, both
  // "/bin/sh -c LINE", can be told apart; empty: any.
  std::string command_contains{};
};

// A request to fail or slow down. Matches on method (empty: any), on the path
// (a substring of the URL path, empty: any) and, when set, a substring of the
// query string.
struct Fault {
  std::string method = {};
  std::string path_contains;
  std::string query_contains = {};
  int code = 500;       // 0: do not fail, only delay
  std::string message;  // default: a message fitting the code
  std::chrono::milliseconds delay{0};
  int times = 1;  // -1: every matching request
};

// How the server misbehaves, as a stalled, broken or hostile server does, for
// tests of the clients' bounds. Each goes on until the client goes away or
// the server stops.
enum class Misbehaviour {
  kNeverAnswer,        // accepts the request and never answers
  kStallAfterHeaders,  // sends a 200's headers, then nothing
  kTrickle,            // sends a 200 and its body one byte at a time, without end
  kEndlessBody,        // sends a 200 and a body without end, as fast as it is read
};
// Requests that misbehave: matched on method (empty: any) and on the path (a
// substring of the URL path; empty: every path, also WebSocket upgrades and
// the OAuth server). The first matching rule wins; every request it matches
// misbehaves.
struct MisbehaviourRule {
  std::string path_contains{};
  std::string method{};
  Misbehaviour how = Misbehaviour::kNeverAnswer;
  std::chrono::milliseconds trickle_every = std::chrono::seconds(1);
};
// "never-answer", "stall-after-headers", "trickle", "endless-body".
std::optional<Misbehaviour> ParseMisbehaviour(std::string_view name);

// One request the server received (bodies are not kept).
struct RequestRecord {
  std::string method;
  std::string path;
  std::string query;
  std::string user;
  std::string content_type;
  int status = 0;
  std::string auth_scheme;  // "Basic", "Bearer" or "" (no Authorization header)
  bool tls = true;          // received on the TLS port (false: the plain-HTTP port)
};

// How a resource is served.
struct ResourceInfo {
  std::string group;  // "" for core
  std::string version;
  std::string resource;  // plural, lower case
  std::string kind;
  bool namespaced = true;
  std::string singular;
  std::vector<std::string> short_names;
  std::vector<std::string> subresources;  // "status", "log", "exec", ...
  std::vector<std::string> verbs = {"create", "delete", "deletecollection", "get",
                                    "list",   "patch",  "update",           "watch"};

  std::string ApiVersion() const { return group.empty() ? version : group + "/" + version; }
  // "pods" or "deploymentconfigs.apps.halvoreen.io", as error messages name it.
  std::string QualifiedName() const { return group.empty() ? resource : resource + "." + group; }
};

class Server;

class FakeCluster {
 public:
  explicit FakeCluster(Options options = {});
  ~FakeCluster();
  FakeCluster(const FakeCluster&) = delete;
  FakeCluster& operator=(const FakeCluster&) = delete;

  // Generates the certificates, writes the kubeconfig and starts serving.
  Status Start();
  // Ends every connection and watch and joins every thread. Idempotent.
  void Stop();

  // "https://127.0.0.1:PORT" (or http).
  std::string BaseUrl() const;
  // "http://127.0.0.1:PORT2" with Options::plain_http_port; "" otherwise.
  std::string PlainUrl() const;
  int Port() const;
  std::filesystem::path KubeconfigPath() const;
  std::filesystem::path CaPath() const;  // empty without TLS
  std::filesystem::path WorkDir() const;
  // The first accepted token ("" when unauthenticated with no tokens).
  std::string Token() const;
  const Options& options() const;

  // Tokens can be added and revoked while serving.
  void AddToken(const std::string& token, const std::string& user);
  void RevokeToken(const std::string& token);

  // ---- direct store access (no authentication, no admission, but events fire
  // and controllers react) ----

  // Creates or replaces the object, resolving its resource from apiVersion and
  // kind. Fills uid, creationTimestamp, resourceVersion, generation, namespace
  // ("default" for namespaced objects without one). Returns the stored object.
  Result<json> Put(json object);
  std::optional<json> Get(const std::string& group, const std::string& resource,
                          const std::string& ns, const std::string& name) const;
  // Objects of a resource, in one namespace ("" for all or cluster-scoped),
  // optionally filtered by a label selector; ordered by namespace and name.
  std::vector<json> List(const std::string& group, const std::string& resource,
                         const std::string& ns = "", const std::string& label_selector = "") const;
  bool Delete(const std::string& group, const std::string& resource, const std::string& ns,
              const std::string& name);
  // Seeds from a YAML or JSON document: a single object, a List, a YAML
  // stream of objects, or a mapping with any of the keys "objects",
  // "builderImages", "serviceClasses", "users", "projects", "execScripts"
  // (see fixtures.cpp).
  // A user with a "password" can log in through the OAuth server; one with
  // "projects" sees only those projects in the project list.
  Status Seed(const std::string& yaml_or_json);
  Status SeedFile(const std::filesystem::path& path);
  // Convenience for builder images: an image stream NAME in NAMESPACE with the
  // given tags, each pointing at one image carrying these labels and ports
  // (such as "8080/tcp") in its metadata.
  Status AddBuilderImage(const std::string& ns, const std::string& name,
                         const std::vector<std::string>& tags,
                         const std::map<std::string, std::string>& labels,
                         const std::vector<std::string>& exposed_ports,
                         const std::string& working_dir = "");
  // Registers another resource (a custom resource, say) for serving.
  void RegisterResource(ResourceInfo info);

  // ---- exec, logs, port forwarding ----
  void AddExecScript(ExecScript script);
  // Port forwarding to `port` of the pod reaches the TCP service listening on
  // 127.0.0.1:`local_port` (in place of the echo every other port gets):
  // bytes go both ways, and either side's end ends that connection. A service
  // that refuses the connection is reported on the port's error channel.
  void ForwardPodPort(const std::string& ns, const std::string& pod, int port, int local_port);
  std::vector<ExecRecord> Execs() const;
  void ClearExecs();
  // The host directory that stands for a container's root file system.
  std::filesystem::path SandboxRoot(const std::string& ns, const std::string& pod,
                                    const std::string& container) const;
  // The host path of an absolute path inside a container.
  std::filesystem::path SandboxPath(const std::string& ns, const std::string& pod,
                                    const std::string& container,
                                    const std::string& container_path) const;
  // Log text of a pod container ("" container: any), a build or a
  // deployment configuration. `finished` ends following readers.
  void SetLog(const std::string& resource, const std::string& ns, const std::string& name,
              const std::string& container, const std::string& text, bool finished = true);
  void AppendLog(const std::string& resource, const std::string& ns, const std::string& name,
                 const std::string& container, const std::string& text);
  void FinishLog(const std::string& resource, const std::string& ns, const std::string& name,
                 const std::string& container);

  // ---- controllers' scripting ----
  // The next builds of this build configuration ("" for any) end in `phase`
  // ("Complete", "Failed", ...) with this log text.
  void SetBuildOutcome(const std::string& build_config, const std::string& phase,
                       const std::string& log = "");
  // Pods matching the label selector go to this phase instead of Running.
  void SetPodOutcome(const std::string& label_selector, const std::string& phase);

  // ---- faults and observation ----
  // Makes matching requests misbehave (misbehaviour.cpp), from now on.
  void Misbehave(MisbehaviourRule rule);
  void ClearMisbehaviour();
  void InjectFault(Fault fault);
  void ClearFaults();
  // Ends every open watch now (a watch that matches path_contains, when given).
  void CloseWatches(const std::string& path_contains = "");
  // Ends every open watch (matching path_contains, when given) with an
  // "ERROR" event carrying a Status of `code` and `message`, as a server does
  // when a watch breaks.
  void FailWatches(const std::string& path_contains, int code = 500,
                   const std::string& message = "the watch broke");
  // Forgets the watch history so that any older resourceVersion gets 410 Gone.
  void CompactHistory();
  std::vector<RequestRecord> Requests() const;
  void ClearRequests();
  int OpenWatches() const;
  // Blocks until at least `count` watches are open, at most `limit`.
  bool WaitForWatches(int count, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The store's current resourceVersion.
  std::int64_t ResourceVersion() const;
  // Blocks until the controllers have handled every change so far, at most
  // `limit`. False on time-out.
  bool WaitForControllers(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Blocks until `predicate` holds for the store object (or its absence), at
  // most `limit`; re-checked on every change.
  bool WaitFor(const std::string& group, const std::string& resource, const std::string& ns,
               const std::string& name,
               const std::function<bool(const std::optional<json>&)>& predicate,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  std::unique_ptr<Server> server_;
};

}  // namespace zevo::testingutil::fakecluster
