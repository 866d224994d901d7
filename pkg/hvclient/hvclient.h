// The connection to a Halvoreen cluster: the platform's API groups and the
// cluster's Kubernetes core, reached through one client built from the user's
// kubeconfig. Every namespaced operation acts in `Namespace` unless it is
// given a namespace. Objects are JSON documents (objects.h); the groups and
// resources are in api.h.
//
//   auto client = hvclient::Client::New();           // sends nothing yet
//   auto info = client->GetServerVersion();          // reachability, login, versions
//   client->CreateNewProject("web", /*wait=*/true);
//   client->SetCurrentProject("web");                // edits the kubeconfig
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/kube/client.h"
#include "lib/kube/kubeconfig.h"
#include "lib/stream/stream.h"
#include "pkg/hvclient/api.h"
#include "pkg/hvclient/images.h"
#include "pkg/hvclient/objects.h"

namespace zevo::hvclient {

// What GetServerVersion found.
struct ServerInfo {
  std::string Address;           // the API server's address
  std::string HalvoreenVersion;  // empty when the server does not publish it
  std::string KubernetesVersion;
};

// The login hint appended to a kubeconfig that gives no connection.
inline constexpr std::string_view kLoginHintExampleServer =
    "https://api.halvoreen.example.com:6443";

// Bounds of the waits.
inline constexpr std::chrono::seconds kServiceAccountWaitTimeout{60};
inline constexpr std::chrono::seconds kProjectWaitTimeout{60};

class Client {
 public:
  // From the standard kubeconfig loading rules ($KUBECONFIG, merged; else
  // ~/.kube/config; else the in-cluster configuration). Sends nothing. When
  // the kubeconfig gives no connection, the error carries the login hint.
  static Result<Client> New();
  // The same from a given client configuration.
  static Result<Client> NewForConfig(kube::ClientConfig config);

  // The connection for every group: core and the platform's, all built from
  // the same connection settings.
  kube::Client KubeClient;
  // The loaded kubeconfig, read again on each use; yields the connection
  // settings, the raw document and the current namespace.
  kube::ClientConfig KubeConfig;
  // The current project; changed only by SetCurrentProject.
  std::string Namespace;

  // ---- Connection ----

  // Checks that the server answers (a TCP connection within the preference
  // Timeout), that the login works, and reads the versions. A server without
  // the platform's version path gives an empty HalvoreenVersion.
  Result<ServerInfo> GetServerVersion() const;

  // ---- Projects ----

  std::string GetCurrentProjectName() const { return Namespace; }
  // The names of the projects the user may see, in the server's order.
  Result<std::vector<std::string>> GetProjectNames() const;
  // The project; std::nullopt (no error) when it is missing or not visible.
  Result<std::optional<Project>> GetProject(const std::string& name) const;
  // Requests the project. With `wait`, returns once the project is seen
  // Active, and fails when it is not within kProjectWaitTimeout.
  Status CreateNewProject(const std::string& name, bool wait) const;
  // Waits until the service account exists in the namespace; fails after
  // kServiceAccountWaitTimeout.
  Status WaitForServiceAccountInNamespace(const std::string& ns,
                                          const std::string& service_account_name) const;
  // Sets the namespace of the kubeconfig's current context (the project need
  // not exist) and writes the kubeconfig back; Namespace changes only after a
  // successful write.
  Status SetCurrentProject(const std::string& name);

  // ---- Logout ----

  // Revokes the login's token on the cluster, clears it from the kubeconfig
  // and writes "Logged "user" out on "server"" to `out`. Failures on the way
  // are diagnostics (a failed revocation also a warning); only the final
  // write can fail the call. The token never appears in any message.
  Status RunLogout(stream::Writer& out) const;

  // ---- Routes ----

  // Creates a route for the service, owned by the deployment configuration
  // named like the service (so it goes when the component goes); secure: edge
  // TLS with a redirect. Fails before creating anything when there is no such
  // deployment configuration. The result carries the host the cluster gave.
  Result<Route> CreateRoute(const std::string& name, const std::string& service_name,
                            const IntOrString& port_number,
                            const std::map<std::string, std::string>& labels, bool secure) const;
  Status DeleteRoute(const std::string& name) const;
  Result<std::vector<Route>> ListRoutes(const std::string& label_selector) const;
  // The route; the API's error unchanged (NotFound when absent).
  Result<Route> GetRoute(const std::string& name) const;
  Result<std::vector<std::string>> ListRouteNames(const std::string& label_selector) const;

  // Only tests shorten the waits' bounds.
  void SetWaitTimeoutsForTesting(std::chrono::milliseconds project,
                                 std::chrono::milliseconds service_account);

 private:
  Client(kube::Client client, kube::ClientConfig config, std::string ns)
      : KubeClient(std::move(client)), KubeConfig(std::move(config)), Namespace(std::move(ns)) {}

  std::chrono::milliseconds project_wait_timeout_{kProjectWaitTimeout};
  std::chrono::milliseconds service_account_wait_timeout_{kServiceAccountWaitTimeout};
};

// Whether a TCP connection to the server of `server_url` (its port, else the
// scheme's) opens within the preference Timeout, in seconds (1 when unset or
// when the preferences cannot be read). The connection is closed at once.
bool isServerUp(const std::string& server_url);

}  // namespace zevo::hvclient
