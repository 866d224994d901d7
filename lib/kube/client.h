// A client of one Kubernetes-style API server: typed resource paths, JSON
// objects, watches, log streams, exec and port forwarding.
//
//   auto client = kube::Client::New(rest_config).value();
//   auto pod = client.Get(kube::kPods.Named("ns", "web"));            // Result<json>
//   auto list = client.List(kube::kPods.In("ns"), {.label_selector = "app=web"});
//   pod->at("metadata")["labels"]["x"] = "y";
//   client.Update(kube::kPods.Named("ns", "web"), *pod);               // sends back what it read
//   client.Patch(path, kube::PatchType::kJson, R"([{"op":"add",...}])");
//   auto watch = client.Watch(kube::kPods.In("ns"), {.field_selector = "metadata.name=web"}, stop);
//   while (auto event = watch->Next()) { ... event->type, event->object ... }
//   // watch->Ended(): the server closed the watch (or it broke: watch->EndError()).
//
// Failures of the API carry the Status the server sent: Error::Status() is the
// HTTP code, Error::Reason() the reason ("NotFound", "Conflict", ...), the text
// its message. Objects stay JSON documents, so an update sends back every
// field that was read.
//
// A Client is cheap to copy (copies share the connection pool and the
// credential cache) and safe to use from several threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "lib/kube/rest_config.h"
#include "lib/stream/stream.h"

namespace zevo::kube {

using json = nlohmann::json;
using Query = std::vector<std::pair<std::string, std::string>>;

// Where a request goes: /api/v1/... for the core group (empty group),
// /apis/<group>/<version>/... otherwise.
struct ResourcePath {
  std::string group{};
  std::string version = "v1";
  std::string resource{};     // plural, lower case: "pods"
  std::string ns{};           // empty for cluster-scoped resources or all namespaces
  std::string name{};         // empty for the collection
  std::string subresource{};  // "exec", "log", "status", "portforward", ...

  // The URL path, each part escaped.
  std::string Path() const;
  ResourcePath WithName(std::string object_name) const;
  ResourcePath Sub(std::string sub) const;
};

// A resource kind of an API group.
struct Resource {
  std::string group{};
  std::string version{};
  std::string resource{};

  // The collection in a namespace (all namespaces / cluster scope when empty).
  ResourcePath In(std::string ns = "") const {
    return {group, version, resource, std::move(ns), "", ""};
  }
  // One object, optionally its subresource.
  ResourcePath Named(std::string ns, std::string name, std::string sub = "") const {
    return {group, version, resource, std::move(ns), std::move(name), std::move(sub)};
  }
  // A cluster-scoped object.
  ResourcePath Cluster(std::string name, std::string sub = "") const {
    return {group, version, resource, "", std::move(name), std::move(sub)};
  }
};

inline const Resource kPods{"", "v1", "pods"};
inline const Resource kServices{"", "v1", "services"};
inline const Resource kSecrets{"", "v1", "secrets"};
inline const Resource kConfigMaps{"", "v1", "configmaps"};
inline const Resource kPersistentVolumeClaims{"", "v1", "persistentvolumeclaims"};
inline const Resource kNamespaces{"", "v1", "namespaces"};
inline const Resource kEvents{"", "v1", "events"};
inline const Resource kServiceAccounts{"", "v1", "serviceaccounts"};
inline const Resource kDeployments{"apps", "v1", "deployments"};
inline const Resource kReplicaSets{"apps", "v1", "replicasets"};
inline const Resource kIngressesV1beta1{"extensions", "v1beta1", "ingresses"};
inline const Resource kIngresses{"networking.k8s.io", "v1", "ingresses"};

struct ListOptions {
  std::string label_selector{};
  std::string field_selector{};
  std::string resource_version{};
  std::optional<int64_t> timeout_seconds{};  // server-side bound of a list or watch
  std::optional<int64_t> limit{};
  std::string continue_token{};
  bool allow_watch_bookmarks = false;
};

// A field-selector value with "\\", "," and "=" escaped, so that a name cannot
// add terms to the selector.
std::string EscapeFieldSelectorValue(std::string_view value);
// List options selecting the object named `name` (field "metadata.name").
ListOptions SelectName(std::string_view name);
// List options selecting the objects that match a label selector.
ListOptions SelectLabels(std::string selector);

struct DeleteOptions {
  std::string propagation_policy{};  // "Foreground", "Background", "Orphan" or empty
  std::optional<int64_t> grace_period_seconds{};
  std::string precondition_uid{};
  std::string precondition_resource_version{};
  bool dry_run = false;
};

enum class PatchType { kJson, kMerge, kStrategicMerge, kApply };

// A raw request, for paths the typed calls do not cover ("/version").
struct Request {
  std::string method = "GET";
  std::string path{};  // absolute URL path below the host, already escaped
  Query query{};
  std::optional<std::string> body{};
  std::string content_type = "application/json";
  std::string accept = "application/json";
  // Overrides RestConfig::timeout when set; zero means no bound.
  std::optional<std::chrono::milliseconds> timeout{};
  // Overrides RestConfig::max_body when not zero.
  std::size_t max_body = 0;
};

// The cap of what GetRaw reads (version and discovery documents).
inline constexpr std::size_t kMaxDiscoveryBody = std::size_t{4} << 20;

struct Response {
  int status = 0;
  std::string body{};
  std::vector<std::pair<std::string, std::string>> headers{};
};

struct WatchEvent {
  std::string type{};  // "ADDED", "MODIFIED", "DELETED", "BOOKMARK", "ERROR"
  json object{};       // the object; a Status for "ERROR"
};

// The events of one watch, delivered in order. Reading happens in a
// background thread that ends when the server closes the stream, the stream
// breaks, Stop() is called, the stop token given to Client::Watch is
// triggered, or the Watcher is destroyed.
class Watcher {
 public:
  struct State;
  explicit Watcher(std::shared_ptr<State> state);
  Watcher(Watcher&&) noexcept;
  Watcher& operator=(Watcher&&) noexcept;
  ~Watcher();

  // The next event, waiting no longer than `deadline`. std::nullopt when the
  // watch has ended (Ended() is then true) or the deadline passed (Ended()
  // false).
  std::optional<WatchEvent> Next(std::chrono::steady_clock::time_point deadline =
                                     std::chrono::steady_clock::time_point::max());
  // True once every event has been taken and the stream is over.
  bool Ended() const;
  // Why the stream ended when it did not end cleanly (broken connection,
  // undecodable event); std::nullopt for a clean end or a stop.
  std::optional<Error> EndError() const;
  // Ends the watch; Next() returns the events already read, then nullopt.
  void Stop();

 private:
  std::shared_ptr<State> state_;
};

// A request that failed below HTTP is of kind ErrorKind::kTransport and, where
// known, also kUntrustedCertificate, kTls, kConnect or kTimedOut; a stopped
// one is kCancelled. A command that Exec reported as terminated with an exit
// code is kExitCode, the code in NumberDetail(kExitCodeDetail).

// The Status error an "ERROR" watch event or a failed response body carries.
Error StatusError(const json& status, int http_status = 0);

struct LogOptions {
  std::string container{};
  bool follow = false;
  bool previous = false;
  bool timestamps = false;
  std::optional<int64_t> tail_lines{};
  std::optional<int64_t> since_seconds{};
  std::optional<int64_t> limit_bytes{};
  Query ToQuery() const;
};

struct TerminalSize {
  uint16_t width = 0;
  uint16_t height = 0;
};

// Terminal sizes a caller pushes while an exec runs (window changes).
class TerminalSizeQueue {
 public:
  void Push(TerminalSize size);
  void Close();
  // The next size, or std::nullopt once closed or stopped.
  std::optional<TerminalSize> Next(std::stop_token stop);

 private:
  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::vector<TerminalSize> sizes_{};
  bool closed_ = false;
};

struct ExecOptions {
  std::vector<std::string> command{};
  std::string container{};  // empty: the server chooses
  bool tty = false;
};

// The default bound on an exec's command once its input is done.
inline constexpr std::chrono::milliseconds kExecFinishAfterInput = std::chrono::minutes(5);

// The streams of an exec or attach. Each output is requested exactly when its
// writer is given; `in` is read to its end and then closed on the remote side.
struct ExecStreams {
  stream::Reader* in = nullptr;
  stream::Writer* out = nullptr;
  stream::Writer* err = nullptr;
  TerminalSizeQueue* resize = nullptr;
  std::optional<TerminalSize> initial_size{};
  // How long the remote command may still run once `in` has reached its end;
  // then the exec fails as timed out. Zero: no bound.
  std::chrono::milliseconds finish_after_input = kExecFinishAfterInput;
};

// A port pair: local port (0 picks a free one) to the pod's port.
struct PortPair {
  uint16_t local = 0;
  uint16_t remote = 0;
  bool operator==(const PortPair&) const = default;
};
// Parses "8080:80", "8080" (same port both sides) and ":80" (free local port).
Result<PortPair> ParsePortPair(std::string_view text);

struct PortForwardOptions {
  std::string address = "localhost";  // local listen address; loopback only by default
  std::vector<PortPair> ports{};
  // Called once every listener is up, with the ports actually bound.
  std::function<void(const std::vector<PortPair>&)> on_ready{};
  // Receives the forwarder's own messages ("Forwarding from ..."); may be null.
  stream::Writer* out = nullptr;
  stream::Writer* err = nullptr;
};

class Client {
 public:
  // Checks the settings (address, TLS files and data readable) and builds the
  // client; nothing is sent yet.
  static Result<Client> New(RestConfig config);

  const RestConfig& Config() const;
  // The namespace-less base address ("https://host:port").
  const std::string& Host() const;

  Result<json> Get(const ResourcePath& path, const Query& query = {}) const;
  Result<json> List(const ResourcePath& path, const ListOptions& options = {}) const;
  // POSTs `object` to the collection of `path` (its name is ignored).
  Result<json> Create(const ResourcePath& path, const json& object) const;
  // PUTs `object` to `path` (the name defaults to the object's own name).
  Result<json> Update(const ResourcePath& path, const json& object) const;
  Result<json> Patch(const ResourcePath& path, PatchType type, std::string_view patch) const;
  // DELETE; the server's answer (the object or a Status).
  Result<json> Delete(const ResourcePath& path, const DeleteOptions& options = {}) const;
  Status DeleteCollection(const ResourcePath& path, const ListOptions& list,
                          const DeleteOptions& options = {}) const;

  // Opens a watch; fails when the server refuses it. `stop` ends it.
  Result<Watcher> Watch(const ResourcePath& path, const ListOptions& options = {},
                        std::stop_token stop = {}) const;

  // Any request; a non-2xx answer becomes the API error.
  Result<Response> Do(const Request& request, std::stop_token stop = {}) const;
  // GET of a raw path ("/version", discovery); the body, at most
  // kMaxDiscoveryBody.
  Result<std::string> GetRaw(std::string_view path, std::stop_token stop = {}) const;

  // Streams a GET's body to `sink` as it arrives, until the server ends it,
  // `sink` fails or `stop` is triggered (a stop ends it without error).
  Status Stream(const Request& request, stream::Writer& sink, std::stop_token stop = {}) const;
  // Streams the log of `path` (a pod, or any object with a "log"
  // subresource; the subresource is added when missing).
  Status StreamLogs(const ResourcePath& path, const Query& query, stream::Writer& sink,
                    std::stop_token stop = {}) const;

  // Runs a command in a pod's container over a WebSocket (v5.channel.k8s.io,
  // else v4.channel.k8s.io) and returns when it has ended. A non-zero exit is
  // the error "command terminated with exit code %d" (kind kExitCode, the
  // code in NumberDetail(kExitCodeDetail)). Once `in` reaches its end the remote stdin is closed,
  // so that "tar xf -" ends; a server that only speaks v4 cannot be told, and such a command then
  // waits for its own end, at most `streams.finish_after_input`. `in` is read on a helper thread
  // that is joined before returning: it must reach its end or fail. `stop` cuts the connection.
  Status Exec(const ResourcePath& pod, const ExecOptions& options, const ExecStreams& streams,
              std::stop_token stop = {}) const;
  // Attaches to a running container.
  Status Attach(const ResourcePath& pod, const std::string& container, bool tty,
                const ExecStreams& streams, std::stop_token stop = {}) const;
  // Forwards local ports to a pod until `stop` is triggered or a connection
  // to the pod cannot be made ("lost connection to pod: ..."). Each local
  // connection gets its own WebSocket (portforward.k8s.io, else
  // v4.channel.k8s.io) to the pod's port.
  Status PortForward(const ResourcePath& pod, const PortForwardOptions& options,
                     std::stop_token stop) const;

  // The full URL of a path and query (for messages; no credentials in it).
  std::string URL(std::string_view path, const Query& query = {}) const;

  struct Impl;

 private:
  explicit Client(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// Query parameters of list options (also used by watches and collection deletes).
Query ListQuery(const ListOptions& options);

}  // namespace zevo::kube
