// The fake API server's inner parts, shared by its source files. Tests and
// other packages use fake_cluster.h only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/testingutil/fakecluster/certs.h"
#include "pkg/testingutil/fakecluster/fake_cluster.h"
#include "pkg/testingutil/fakecluster/resources.h"
#include "pkg/testingutil/fakecluster/selectors.h"
#include "pkg/testingutil/fakecluster/store.h"

namespace zevo::testingutil::fakecluster {

// A parsed request, whatever the transport.
struct Request {
  std::string method;
  std::string path;   // decoded path without the query
  std::string query;  // raw query string
  std::multimap<std::string, std::string> params;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string user;
  bool tls = true;  // arrived on the TLS port; false: the plain-HTTP port

  std::string Param(const std::string& key, const std::string& fallback = "") const;
  bool Flag(const std::string& key) const;  // "true" or "1"
  std::vector<std::string> Params(const std::string& key) const;
  std::string Header(const std::string& name) const;
};

// Writes a streamed body; false once the client is gone.
class ChunkSink {
 public:
  virtual ~ChunkSink() = default;
  virtual bool Write(std::string_view data) = 0;
  // Whether the peer has closed its side (checked without blocking).
  virtual bool PeerClosed() = 0;
};

struct Response {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  // Further header fields (Location, WWW-Authenticate, ...).
  std::vector<std::pair<std::string, std::string>> headers;
  // When set, the body is streamed (chunked) by this function instead.
  std::function<void(ChunkSink&)> stream;
};

// A WebSocket connection for exec and port forwarding.
class WsConn {
 public:
  virtual ~WsConn() = default;
  // Reads one message; false when the connection closed or failed.
  virtual bool Read(std::string& message) = 0;
  virtual bool Write(std::string_view message) = 0;
  virtual void Close() = 0;
  // Full duplex, until the peer closes, a socket ends or the server stops:
  // a message whose first byte is the channel of one of `sockets` has the
  // rest written to that socket; bytes read from a socket go out as one
  // message behind its channel byte; any other message is handed to `other`,
  // whose answer, when not empty, is sent back. Takes the descriptors over.
  virtual void Splice(const std::vector<std::pair<unsigned char, int>>& sockets,
                      const std::function<std::string(std::string_view)>& other) = 0;
};

// A parsed resource path: /api/v1/namespaces/NS/pods/NAME/exec.
struct ApiPath {
  std::string group;
  std::string version;
  std::string ns;
  std::string resource;
  std::string name;
  std::string subresource;
  bool watch_prefix = false;
  std::optional<ResourceInfo> info;
};

struct LogEntry {
  std::string text;
  bool finished = false;
};

class Server;

// One row of the handler table (Server::Handlers). A request for a registered
// resource is offered to the rows in table order; the first row that matches
// it and whose handler answers wins. When no row answers, the generic object
// store serves the request (get, list, watch, create, update, patch, delete on
// the object or its status).
//
// A row matches when every field does:
//   group        the API group ("" is the core group); "*" any group
//   resource     the resource name; "*" any resource
//   subresource  "" the object itself; "*" any subresource
//   verb         the HTTP method ("GET", "POST", ...); "*" any method
//   target       kCollection: no object name; kObject: a name; kAny: either
//   name         when not empty, only this object name
//
// The handler is a Server member taking (Request&, const ApiPath&) and
// returning Response, or std::optional<Response> when it may decline (an empty
// optional passes the request on to the next rows and then the store). A row
// with verb "*" after the rows of one resource answers the methods they leave
// out (MethodNotAllowed).
struct HandlerRow {
  enum class Target { kAny, kCollection, kObject };
  using Handler = std::function<std::optional<Response>(Server&, Request&, const ApiPath&)>;

  std::string_view group = "*";
  std::string_view resource = "*";
  std::string_view subresource = "";
  std::string_view verb = "*";
  Target target = Target::kAny;
  std::string_view name = "";
  Handler handler = nullptr;

  bool Matches(const ApiPath& path, const std::string& method) const;
};

// One row of the OAuth server's table (Server::OAuthHandlers, oauth.cpp):
// requests for `path` with `verb` ("*" any) go to `handler`. These paths are
// served without API authentication.
struct OAuthRow {
  std::string_view path;
  std::string_view verb = "*";
  Response (Server::*handler)(Request&) = nullptr;
};

class Server {
 public:
  explicit Server(Options options);
  ~Server();

  Status Start();
  void Stop();
  std::string BaseUrl() const;
  std::string PlainUrl() const;

  // ---- HTTP entry points (server.cpp) ----
  Response Handle(Request& request);
  // An upgrade to WebSocket: checks the request and, when it is acceptable,
  // returns the subprotocol to answer with and fills `run` with the handler
  // that serves the connection; else the error response to send.
  std::variant<Response, std::pair<std::string, std::function<void(WsConn&)>>> HandleUpgrade(
      Request& request);

  // ---- object helpers shared by the API, controllers and fixtures ----
  // Resolves apiVersion/kind to a resource; nothing when unknown.
  std::optional<ResourceInfo> InfoOf(const json& object) const;
  static std::string GrOf(const ResourceInfo& info) {
    return GroupResource(info.group, info.resource);
  }
  bool NamespaceExists(const std::string& ns) const;
  void EnsureNamespace(const std::string& ns);
  // Admission and defaulting applied to a new object before it is stored.
  void Default(const ResourceInfo& info, json& object);
  // Serves the resources a CustomResourceDefinition defines and marks it
  // established.
  void RegisterCrd(const json& crd);
  // Deletes an object with a propagation policy (Orphan, Background,
  // Foreground). Returns the deleted (or, for namespaces, terminating) object.
  std::expected<json, StoreError> DeleteObject(const ResourceInfo& info, const std::string& ns,
                                               const std::string& name,
                                               const std::string& propagation);
  void DeleteDependents(const std::string& owner_uid, bool foreground);
  std::vector<std::pair<ResourceInfo, json>> AllObjects() const;

  // ---- logs ----
  static std::string LogKey(const std::string& resource, const std::string& ns,
                            const std::string& name, const std::string& container);
  void SetLog(const std::string& key, const std::string& text, bool finished);
  void AppendLog(const std::string& key, const std::string& text);
  void FinishLog(const std::string& key);
  std::optional<LogEntry> GetLog(const std::string& key) const;

  // ---- controllers (controllers.cpp) ----
  void StartControllers();
  void StopControllers();
  void EnqueueEvent(const Event& event);
  bool WaitForControllers(std::chrono::milliseconds limit);
  Result<json> InstantiateBuildConfig(const std::string& ns, const std::string& name,
                                      const json& request);
  Result<json> InstantiateDeploymentConfig(const std::string& ns, const std::string& name,
                                           const json& request);

  // ---- exec and port forwarding (exec.cpp) ----
  void ServeExec(WsConn& conn, const std::string& protocol, const std::string& ns,
                 const std::string& pod, const std::string& container,
                 const std::vector<std::string>& argv, bool want_stdin, bool want_stdout,
                 bool want_stderr, bool tty);
  void ServePortForward(WsConn& conn, const std::string& ns, const std::string& pod,
                        const std::vector<int>& ports);
  static std::string PortTargetKey(const std::string& ns, const std::string& pod, int port) {
    return ns + "/" + pod + ":" + std::to_string(port);
  }
  std::filesystem::path SandboxRoot(const std::string& ns, const std::string& pod,
                                    const std::string& container) const;
  std::filesystem::path SandboxPath(const std::string& ns, const std::string& pod,
                                    const std::string& container,
                                    const std::string& container_path) const;
  void PrepareSandbox(const std::string& ns, const std::string& pod, const std::string& container);
  // Removes the file systems of a deleted pod's containers.
  void RemoveSandboxes(const std::string& ns, const std::string& pod, const std::string& uid);

  // ---- fixtures (fixtures.cpp) ----
  Status Seed(const std::string& text);
  Status AddBuilderImage(const std::string& ns, const std::string& name,
                         const std::vector<std::string>& tags,
                         const std::map<std::string, std::string>& labels,
                         const std::vector<std::string>& exposed_ports,
                         const std::string& working_dir);
  Result<json> PutObject(json object);

  // ---- state, read by the facade ----
  Options options_;
  Registry registry_;
  Store store_;
  std::filesystem::path work_dir_;
  bool owns_work_dir_ = false;
  std::filesystem::path kubeconfig_path_;
  std::filesystem::path ca_path_;
  int port_ = 0;
  std::string first_token_;

  mutable std::mutex mu_;  // guards everything below
  std::map<std::string, std::string> tokens_;
  std::vector<ExecScript> exec_scripts_;
  std::vector<ExecRecord> execs_;
  std::vector<Fault> faults_;
  std::vector<RequestRecord> requests_;
  std::map<std::string, LogEntry> logs_;
  std::map<std::string, std::pair<std::string, std::string>> build_outcomes_;  // bc -> phase, log
  std::vector<std::pair<std::string, std::string>> pod_outcomes_;              // selector, phase
  std::map<std::string, int> port_targets_;  // PortTargetKey -> local TCP port
  std::condition_variable logs_cv_;

  // OAuth server state (oauth.cpp): user passwords from fixtures, codes
  // issued and not yet exchanged, and per-user project visibility.
  struct AuthorizationCode {
    std::string user;
    std::string redirect_uri;
    std::string challenge;  // S256 challenge; empty without PKCE
  };
  std::map<std::string, std::string> passwords_;
  std::map<std::string, AuthorizationCode> codes_;
  std::map<std::string, std::set<std::string>> user_projects_;

  struct WatchHandle {
    std::string path;
    std::atomic<bool> closed{false};
    json error_event;  // set (under mu_) before `closed`: sent as the last event
  };
  std::vector<std::shared_ptr<WatchHandle>> watches_;
  std::condition_variable watches_cv_;  // notified when watches open or close
  void CloseWatches(const std::string& path_contains);
  void FailWatches(const std::string& path_contains, int code, const std::string& message);
  int OpenWatches() const;

  std::atomic<bool> stopping_{false};

 private:
  Response Route(Request& request);
  Response RouteUnchecked(Request& request);
  Response HandleResource(Request& request, ApiPath& path);
  Response List(Request& request, const ApiPath& path);
  Response Watch(Request& request, const ApiPath& path);
  Response WatchWith(Request& request, const std::string& gr, const std::string& ns,
                     std::function<json(const json&)> transform);
  Response Create(Request& request, const ApiPath& path);
  Response Update(Request& request, const ApiPath& path, bool status_only);
  Response Patch(Request& request, const ApiPath& path, bool status_only);
  Response Remove(Request& request, const ApiPath& path);
  Response RemoveCollection(Request& request, const ApiPath& path);
  Response Logs(Request& request, const ApiPath& path);

  // ---- the OAuth server (oauth.cpp) ----
  static const std::vector<OAuthRow>& OAuthHandlers();
  std::optional<Response> HandleOAuth(Request& request);
  std::string OriginOf(const Request& request) const;
  Response OAuthMetadata(Request& request);
  Response Authorize(Request& request);
  Response Bounce(Request& request);
  Response Token(Request& request);
  Response OAuthNotAllowed(Request& request);

  // ---- the handler table and its handlers (api.cpp) ----
  static const std::vector<HandlerRow>& Handlers();
  Response NotAllowed(Request& request, const ApiPath& path);
  Response UpgradeRequired(Request& request, const ApiPath& path);
  Response Instantiate(Request& request, const ApiPath& path);
  Response ListProjects(Request& request, const ApiPath& path);
  Response GetProject(Request& request, const ApiPath& path);
  Response DeleteProject(Request& request, const ApiPath& path);
  Response UpdateProject(Request& request, const ApiPath& path);
  Response CreateProjectRequest(Request& request, const ApiPath& path);
  Response ProjectRequestsProbe(Request& request, const ApiPath& path);
  Response CurrentUser(Request& request, const ApiPath& path);
  std::optional<Response> RevokeToken(Request& request, const ApiPath& path);
  Response AccessReview(Request& request, const ApiPath& path);
  Response ImageView(Request& request, const ApiPath& path);
  std::optional<ApiPath> ParsePath(const std::string& path) const;
  std::optional<Response> CheckFaults(const Request& request);
  std::optional<std::string> Authenticate(const Request& request) const;

  void AcceptLoop(int listen_fd, bool tls);
  void ServeSocket(int fd, bool tls);
  template <class Stream>
  void Session(Stream& stream, int fd, bool tls);

  CertBundle certs_;
  int listen_fd_ = -1;
  std::thread accept_thread_;
  int plain_listen_fd_ = -1;
  int plain_port_ = 0;
  std::thread plain_accept_thread_;
  std::mutex conn_mu_;
  struct ConnThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
    int fd;
  };
  std::vector<ConnThread> conns_;
  void* ssl_ctx_ = nullptr;  // boost::asio::ssl::context*, owned

  // controllers
  std::thread controller_thread_;
  std::mutex queue_mu_;
  std::condition_variable queue_cv_;
  std::deque<Event> queue_;
  bool controller_busy_ = false;
  bool controllers_stop_ = false;
  void ControllerLoop();
  void HandleEvent(const Event& event);
};

// A member of an object, or `fallback` when the object is no object, the
// member is missing or null, or it has another type. Stored objects are
// client input, so nothing may assume their shape.
template <class T>
T Val(const json& object, const char* key, T fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  try {
    return it->get<T>();
  } catch (const std::exception&) {
    return fallback;
  }
}
inline std::string Val(const json& object, const char* key, const char* fallback) {
  return Val<std::string>(object, key, std::string(fallback));
}

// Status documents as the API server writes them.
json StatusDoc(int code, const std::string& reason, const std::string& message,
               json details = nullptr);
Response StatusResponse(int code, const std::string& reason, const std::string& message,
                        json details = nullptr);
Response JsonResponse(int code, const json& body);
Response NotFound(const ResourceInfo& info, const std::string& name);
Response AlreadyExists(const ResourceInfo& info, const std::string& name);
Response Conflict(const ResourceInfo& info, const std::string& name);
Response Invalid(const ResourceInfo& info, const std::string& name, const std::string& field,
                 const std::string& cause_reason, const std::string& detail);
Response BadRequest(const std::string& message);
Response Forbidden(const ResourceInfo& info, const std::string& name, const std::string& user,
                   const std::string& verb, const std::string& ns);
std::string RandomSuffix(std::size_t length);
std::string ShortHash(const std::string& text);
json OwnerRef(const json& owner, bool controller);

}  // namespace zevo::testingutil::fakecluster
