// The connection to a plain Kubernetes cluster for devfile components:
// Deployments, Services, claims, pods, exec into containers, ingresses, TLS
// secrets and operator-backed services. Every operation acts in the client's
// Namespace. Objects are JSON documents with the API's field names.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "lib/kube/client.h"
#include "lib/kube/kubeconfig.h"
#include "lib/kube/rest_config.h"
#include "lib/stream/stream.h"
#include "pkg/devfiletypes/push.h"
#include "pkg/kclient/builders.h"
#include "pkg/kclient/certificate.h"
#include "pkg/kclient/ingress.h"
#include "pkg/kclient/volumes.h"
#include "pkg/sync/sync_client.h"

namespace zevo::kclient {

using devfile::adapters::common::ComponentInfo;

using kube::SelectLabels;
using kube::SelectName;

// The group and version of the operator lifecycle manager's resources.
inline constexpr std::string_view kOperatorGroup = "operators.dunmere.com";
inline constexpr std::string_view kOperatorVersion = "v1alpha1";

// "Could not find specified operator": GetClusterServiceVersion found no
// operator of that name in a list that succeeded. Of kind ErrorKind::kNotFound,
// which a cluster's own 404 is not (that is Error::IsNotFound()).
const Error& ErrNoSuchOperator();

class Client : public sync::SyncClient {
 public:
  // From the standard kubeconfig loading rules (KUBECONFIG, else
  // ~/.kube/config, else the in-cluster configuration). Sends nothing.
  static Result<Client> New();
  // The same from a given client configuration.
  static Result<Client> NewForConfig(kube::ClientConfig config);

  kube::Client KubeClient;            // core/v1, apps/v1, networking.k8s.io/v1, ...
  kube::ClientConfig KubeConfig;      // the configuration the client was made from
  kube::RestConfig KubeClientConfig;  // the settings the client was made with
  std::string Namespace;              // where every operation acts
  kube::Client OperatorClient;        // operators.dunmere.com/v1alpha1
  kube::Client DynamicClient;         // any custom resource

  // Deployments.
  // The Deployment; the API's error unchanged (not found when absent).
  Result<nlohmann::json> GetDeploymentByName(const std::string& name) const;
  // Waits until the Deployment has rolled out; fails on its progress deadline,
  // when the watch ends, or after 300 seconds.
  Result<nlohmann::json> WaitForDeploymentRollout(const std::string& name) const;
  Result<nlohmann::json> CreateDeployment(const nlohmann::json& deployment_spec) const;
  Result<nlohmann::json> UpdateDeployment(const nlohmann::json& deployment_spec) const;
  // Deletes the Deployments the labels select; refuses an empty selection.
  Status DeleteDeployment(const Labels& labels) const;

  // Services.
  Result<nlohmann::json> CreateService(const nlohmann::json& object_meta,
                                       const nlohmann::json& service_spec) const;
  Result<nlohmann::json> UpdateService(const nlohmann::json& object_meta,
                                       const nlohmann::json& service_spec) const;

  // Pods.
  // Waits for a pod the options select to reach `desired_phase`; fails when
  // one turns "Failed" or "Unknown", when the watch ends, or after 240 seconds.
  Result<nlohmann::json> WaitAndGetPod(const kube::ListOptions& options,
                                       std::string_view desired_phase,
                                       std::string_view wait_message, bool hide_spinner) const;

  // Runs `command` in the container; a non-zero exit is an error.
  Status ExecCMDInContainer(const ComponentInfo& info, const std::vector<std::string>& command,
                            stream::Writer* out, stream::Writer* err, stream::Reader* in,
                            bool tty) override;
  // Unpacks the tar stream below `target_path` with "tar xf - -C target_path";
  // on failure prints the command and its output as error lines.
  Status ExtractProjectToComponent(const ComponentInfo& info, const std::string& target_path,
                                   stream::Reader& tar) override;

  // Persistent volume claims.
  Result<nlohmann::json> CreatePVC(const nlohmann::json& object_meta,
                                   const nlohmann::json& claim_spec) const;
  Result<std::vector<nlohmann::json>> GetPVCsFromSelector(const std::string& selector) const;

  // Ingresses and TLS secrets. Ingresses are given and returned in the
  // extensions/v1beta1 shape (GenerateIngressSpec); they are served through
  // networking.k8s.io/v1 when the cluster offers it.
  Result<nlohmann::json> CreateIngress(const nlohmann::json& object_meta,
                                       const nlohmann::json& ingress_spec) const;
  Status DeleteIngress(const std::string& name) const;
  Result<std::vector<nlohmann::json>> ListIngresses(const std::string& label_selector) const;
  Result<nlohmann::json> GetIngress(const std::string& name) const;
  Result<nlohmann::json> CreateTLSSecret(std::string_view cert_pem, std::string_view key_pem,
                                         const nlohmann::json& object_meta) const;

  // Operator-backed services.
  // The cluster service versions of the namespace; the API's error when the
  // list fails (for instance without the operator lifecycle manager).
  Result<std::vector<nlohmann::json>> GetClusterServiceVersionList() const;
  // The one named `name`; ErrNoSuchOperator() when the list has none.
  Result<nlohmann::json> GetClusterServiceVersion(const std::string& name) const;
  // Creates `object` as it is for group/version/resource in the namespace.
  Status CreateDynamicResource(const nlohmann::json& object, const std::string& group,
                               const std::string& version, const std::string& resource) const;

  // The bounds of the two waits (300 and 240 seconds). Only tests shorten them.
  void SetWaitTimeoutsForTesting(std::chrono::milliseconds rollout, std::chrono::milliseconds pod);

 private:
  Client(kube::Client kube_client, kube::ClientConfig config, kube::RestConfig rest,
         std::string ns);

  // Whether networking.k8s.io/v1 serves ingresses (else extensions/v1beta1,
  // which clusters stopped serving in 1.22): asked of discovery once, shared
  // by the copies of a client.
  struct IngressApi {
    std::mutex mutex;
    std::optional<bool> networking_v1;
  };
  Result<bool> IngressesOnNetworkingV1() const;
  // The path of the ingresses (`name` empty: the collection) and whether the
  // objects there have the networking.k8s.io/v1 shape.
  Result<std::pair<kube::ResourcePath, bool>> IngressPath(const std::string& name) const;

  std::shared_ptr<IngressApi> ingress_api_ = std::make_shared<IngressApi>();
  std::chrono::milliseconds rollout_timeout_{std::chrono::seconds(300)};
  std::chrono::milliseconds pod_timeout_{std::chrono::seconds(240)};
};

}  // namespace zevo::kclient
