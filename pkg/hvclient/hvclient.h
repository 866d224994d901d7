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
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/kube/client.h"
#include "lib/kube/kubeconfig.h"
#include "lib/stream/stream.h"
#include "pkg/hvclient/api.h"
#include "pkg/hvclient/catalog_objects.h"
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

  // ---- Secrets, the service catalog and links ----

  // The secret in namespace `ns`.
  Result<Secret> GetSecret(const std::string& name, const std::string& ns) const;
  // The secrets of Namespace matching the label selector (all for "").
  Result<std::vector<Secret>> ListSecrets(const std::string& label_selector) const;
  // The service instances of Namespace matching the label selector.
  Result<std::vector<ServiceInstance>> GetServiceInstanceList(
      const std::string& label_selector) const;
  // The values of label `key` over the matching instances that carry it, in
  // ascending byte order, repeats kept.
  Result<std::vector<std::string>> GetServiceInstanceLabelValues(
      const std::string& key, const std::string& label_selector) const;
  // Deletes every instance matching `labels`, each after its binding of the
  // same name, in list order; stops at the first failure. Refuses an empty
  // label set, which would select every instance.
  Status DeleteServiceInstance(const std::map<std::string, std::string>& labels) const;

  Result<std::vector<ClusterServiceClass>> GetClusterServiceClasses() const;
  // The one class whose external name is `name`; fails when none or several match.
  Result<ClusterServiceClass> GetClusterServiceClass(const std::string& name) const;
  // The classes by category: the first tag, "other" without one or when it is
  // empty; each category's classes in listing order.
  Result<std::map<std::string, std::vector<ClusterServiceClass>>> GetServiceClassesByCategory()
      const;
  // The plans of the class whose object name (not external name) is `class_name`.
  Result<std::vector<ClusterServicePlan>> GetClusterPlansFromServiceName(
      const std::string& class_name) const;
  // The plans whose class reference equals the class's external ID, by
  // external name (a later plan of a name replaces an earlier one). A failed
  // listing is the API's error unchanged.
  Result<std::map<std::string, ClusterServicePlan>> GetMatchingPlans(
      const ClusterServiceClass& service_class) const;
  Result<std::vector<ClusterServicePlan>> GetAllClusterServicePlans() const;

  // Provisions the instance `service_name` of the class and plan (by external
  // names) with `parameters` (std::nullopt is sent as null) and `labels`, then
  // binds it with CreateServiceBinding: the catalog writes the secret
  // `service_name`. An instance whose binding fails stays.
  Status CreateServiceInstance(const std::string& service_name, const std::string& class_name,
                               const std::string& plan_name,
                               const std::optional<std::map<std::string, std::string>>& parameters,
                               const std::map<std::string, std::string>& labels) const;
  // A binding `name` of the instance `name` in `ns`, whose secret is `name`.
  Status CreateServiceBinding(const std::string& name, const std::string& ns,
                              const std::map<std::string, std::string>& labels) const;
  // The binding; the API's error unchanged (NotFound when absent).
  Result<ServiceBinding> GetServiceBinding(const std::string& name, const std::string& ns) const;

  // Puts the secret first among the environment sources (envFrom) of the
  // first container of the component's deployment configuration. Linking
  // twice adds a second entry.
  Status LinkSecret(const std::string& secret_name, const std::string& component_name,
                    const std::string& application_name) const;
  // Removes the first environment source naming the secret; fails, sending
  // nothing, when there is none.
  Status UnlinkSecret(const std::string& secret_name, const std::string& component_name,
                      const std::string& application_name) const;

  // Only tests shorten the waits' bounds.
  void SetWaitTimeoutsForTesting(std::chrono::milliseconds project,
                                 std::chrono::milliseconds service_account);

 private:
  // Gives the JSON Patch document for a deployment configuration as read.
  using dcPatchProvider = std::function<Result<std::string>(const Object& dc)>;
  // Reads the component's deployment configuration, asks `provider` for a
  // JSON Patch and sends it.
  Status patchDCOfComponent(const std::string& component_name, const std::string& application_name,
                            const dcPatchProvider& provider) const;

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
