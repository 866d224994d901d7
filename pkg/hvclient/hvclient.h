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
#include <stop_token>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/kube/client.h"
#include "lib/kube/kubeconfig.h"
#include "lib/stream/stream.h"
#include "pkg/config/local_config.h"
#include "pkg/devfiletypes/push.h"
#include "pkg/hvclient/api.h"
#include "pkg/hvclient/builder_images.h"
#include "pkg/hvclient/catalog_objects.h"
#include "pkg/hvclient/component_objects.h"
#include "pkg/hvclient/images.h"
#include "pkg/hvclient/objects.h"
#include "pkg/hvclient/templates.h"
#include "pkg/log/log.h"
#include "pkg/sync/sync_client.h"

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

// ---- Classic component objects: bounds of their waits ----

// Silence (no event at all) after which the component deletion wait gives up.
inline constexpr std::chrono::seconds kComponentDeletionSilence{120};
// The project deletion wait.
inline constexpr std::chrono::seconds kProjectDeletionTimeout{300};

// The bounds of the classic objects' waits, in one record so that tests can
// shorten them all.
// The build wait (until the build runs, and again once its log has ended),
// the build log request, and the rollout wait of the update path.
inline constexpr std::chrono::seconds kBuildWaitTimeout{300};
inline constexpr std::chrono::seconds kBuildLogTimeout{300};
inline constexpr std::chrono::seconds kRolloutWaitTimeout{300};
// The wait for a service binding's secret.
inline constexpr std::chrono::seconds kSecretWaitTimeout{300};

struct ObjectWaits {
  std::chrono::milliseconds component_deletion{kComponentDeletionSilence};
  std::chrono::milliseconds project_deletion{kProjectDeletionTimeout};
  std::chrono::milliseconds build{kBuildWaitTimeout};
  std::chrono::milliseconds build_log{kBuildLogTimeout};
  std::chrono::milliseconds rollout{kRolloutWaitTimeout};
  std::chrono::milliseconds secret{kSecretWaitTimeout};
  // The pod wait; unset: the preference PushTimeout (240 s by default).
  std::optional<std::chrono::milliseconds> pod{};
};

// Whether the rollout of a deployment configuration to `desired_revision`
// is over; an error ends the wait with it.
using dcRollOutWait = std::function<Result<bool>(const DeploymentConfig&, int64_t)>;
// The rollout test: true once the "Progressing" condition says the new
// replication controller is available (and the revision and generation are
// current). A rollout whose condition says ProgressDeadlineExceeded,
// RolloutCancelled or DeploymentConfigPaused fails naming the reason. With
// latest version 0 and no triggers it prints the manual-update hint.
Result<bool> IsDCRolledOut(const DeploymentConfig& dc, int64_t desired_revision);
// A copy of the first status condition of that type.
std::optional<json> getDeploymentCondition(const DeploymentConfig& dc, std::string_view type);

// A wait ended through its stop token is of kind ErrorKind::kCancelled; one
// whose time ran out is of kind ErrorKind::kTimedOut.

using devfile::adapters::common::ComponentInfo;

// ---- Classic component objects: what creation and update are given ----

// The link secrets' annotation naming the port.
inline constexpr std::string_view ComponentPortAnnotation = "component-port";

// What the component domain passes to create a component's objects.
struct CreateArgs {
  std::string Name{};                  // the component name
  std::string SourcePath{};            // git repository, or the local directory or binary
  std::string SourceRef{};             // git reference; may be empty
  std::string SourceType{};            // "git", "local" or "binary"
  std::string ImageName{};             // the builder image reference
  std::vector<std::string> EnvVars{};  // "NAME=value"
  std::vector<std::string> Ports{};    // "8080", "53/udp"
  std::optional<ResourceRequirements> Resources{};
  std::string ApplicationName{};
  bool Wait = false;
  std::map<std::string, PersistentVolumeClaim> StorageToBeMounted{};  // mount path -> claim
  stream::Writer* StdOut = nullptr;
};

// What the component domain passes to regenerate a deployment configuration.
struct UpdateComponentParams {
  ObjectMeta CommonObjectMeta{};
  ResourceRequirements ResourceLimits{};
  std::vector<EnvVar> EnvVars{};
  DeploymentConfig ExistingDC{};      // as it stands on the cluster; never changed
  dcRollOutWait DcRollOutWaitCond{};  // empty: IsDCRolledOut
  CommonImageMeta ImageMeta{};
  std::map<std::string, PersistentVolumeClaim> StorageToBeMounted{};  // mount path -> claim
  std::map<std::string, std::string> StorageToBeUnMounted{};          // mount path -> storage
};

class Client : public sync::SyncClient {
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
  // are diagnostics (a failed revocation also a warning); a kubeconfig that
  // cannot be read or written back fails the call with an error that says
  // whether the token was revoked and that it was not removed locally, and so
  // does a failed final write. The token never appears in any message.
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

  // ==== Builder images and image streams (builder_images.cpp) ====

  // The image streams of `ns`; "unable to list imagestreams".
  Result<std::vector<ImageStream>> GetImageStreams(const std::string& ns) const;
  // Their names, in list order; "unable to get image streams".
  Result<std::vector<std::string>> GetImageStreamsNames(const std::string& ns) const;
  // The image stream tags of `ns`; "unable to list imagestreamtags".
  Result<std::vector<ImageStreamTag>> GetImageStreamTags(const std::string& ns) const;
  // The stream `name` holding `tag`: in `ns` when given; else in Namespace,
  // then in SharedImageNamespace. A missing stream or tag is an error.
  Result<ImageStream> GetImageStream(const std::string& ns, const std::string& name,
                                     const std::string& tag) const;
  // The image the tag points at now; "unable to find tag %s for image %s"
  // when the stream has no such tag or it points at nothing.
  Result<ImageStreamImage> GetImageStreamImage(const ImageStream& stream,
                                               const std::string& tag) const;
  // The ports the image exposes ("8080/tcp" gives 8080-tcp, TCP), in no
  // fixed order; a key that is no port fails the call ("unable to get
  // exported ports from image %+v").
  Result<std::vector<ContainerPort>> GetExposedPorts(const ImageStreamImage& image) const;
  // The exposed ports of a component type as "8080/TCP"; none at all is an
  // error asking for --port.
  Result<std::vector<std::string>> GetPortsFromBuilderImage(
      const std::string& component_type) const;

  // ==== Builds, rollouts, waits, events, logs (builds.cpp) ====

  // Starts a build of the build configuration; the new build's name.
  // "unable to instantiate BuildConfig for %s".
  Result<std::string> StartBuild(const std::string& name) const;
  // Waits for the build to end, copying its log to `out` as it comes once it
  // runs. Fails with "build %s status %s" for a failed, cancelled or broken
  // build, and after ObjectWaits::build with "timeout waiting for build %s
  // to start" (or "to finish", once its log has ended).
  Status WaitForBuildToFinish(const std::string& build_name, stream::Writer& out,
                              std::stop_token stop = {}) const;
  // Streams the build's log to `out` until it ends; "unable get build log
  // %s", "error streaming logs for %s" when `out` fails.
  Status FollowBuildLog(const std::string& build_name, stream::Writer& out,
                        std::stop_token stop = {}) const;
  // "<name>-<last version>" of the build configuration.
  Result<std::string> GetLatestBuildName(const std::string& build_config) const;
  // Starts a new rollout (latest, forced); the configuration's name.
  // "deployment name is empty" before any request.
  Result<std::string> StartDeployment(const std::string& name) const;
  // Waits until `wait_cond` holds for the deployment configuration (its
  // error ends the wait); "Timed out waiting for annotation to update" after
  // `timeout`. A watch the server ends is opened again.
  Result<DeploymentConfig> WaitAndGetDC(const std::string& name, int64_t desired_revision,
                                        std::chrono::milliseconds timeout,
                                        const dcRollOutWait& wait_cond,
                                        std::stop_token stop = {}) const;
  // Waits, behind a spinner showing `wait_message`, for a pod matching the
  // selector to reach `desired_phase`; a pod in "Failed" or "Unknown" fails
  // the wait. Meanwhile warning events repeated 5 times or more are shown
  // beside the spinner and listed in the time-out's error.
  Result<Pod> WaitAndGetPod(const std::string& selector, const std::string& desired_phase,
                            const std::string& wait_message, std::stop_token stop = {}) const;
  // Waits for the secret in `ns` to exist; fails after ObjectWaits::secret
  // naming the secret.
  Result<Secret> WaitAndGetSecret(const std::string& name, const std::string& ns,
                                  std::stop_token stop = {}) const;

  // ==== Classic component objects: creation (creation.cpp) ====
  //
  // Nothing is rolled back: when a step fails, the error names the objects
  // already made ("created ImageStream x, BuildConfig x (left in the
  // project), then failed: ...").

  // A git component: image stream, build configuration, deployment
  // configuration in git form (the builder image's ports unless Ports are
  // given), owner references on the claims it mounts, service and link
  // secrets.
  Status NewAppQ7B(const CreateArgs& args, const ObjectMeta& meta) const;
  // A local or binary component: image stream, deployment configuration in
  // supervisor form with the builder paths in its environment, claims'
  // owners, service, link secrets and the data claim "<name>-q7bdata".
  Status BootstrapSupervisoredQ7B(const CreateArgs& args, const ObjectMeta& meta) const;
  // A build configuration from the git repository with the builder image
  // (found as GetImageStream finds it) as source strategy; the object as
  // sent. "unable to create BuildConfig for %s".
  Result<BuildConfig> CreateBuildConfig(const ObjectMeta& meta, const std::string& image_name,
                                        const std::string& git_url, const std::string& git_ref,
                                        const std::vector<EnvVar>& env) const;
  // A service with one port per container port, selecting the pods of the
  // deployment configuration named like it, owned by `owner`.
  Result<Service> CreateService(const ObjectMeta& meta, const std::vector<ContainerPort>& ports,
                                const OwnerReference& owner) const;
  // An Opaque secret of string data owned by `owner`.
  Status CreateSecret(const ObjectMeta& meta, const std::map<std::string, std::string>& data,
                      const OwnerReference& owner) const;
  // One link secret "<name>-<port>" per service port, annotated with the port
  // and holding COMPONENT_<NAME>_HOST and COMPONENT_<NAME>_PORT.
  Status createSecrets(const std::string& component_name, const ObjectMeta& meta,
                       const Service& service, const OwnerReference& owner) const;

  // ==== Classic component objects: the update path (update.cpp) ====

  // Points the build configuration at another repository (and at `git_ref`
  // when it is not empty), keeping every other source field, and replaces
  // its annotations.
  Status UpdateBuildConfig(const std::string& build_config_name, const std::string& git_url,
                           const std::map<std::string, std::string>& annotations,
                           const std::string& git_ref = "") const;
  // Writes `dc` over the live deployment configuration (volumes carried over,
  // `pre_patch` applied, storage mounted and unmounted), then, for the git
  // form, starts a rollout; waits for it unless nothing in the pod template
  // changed (supervisor form), and gives the mounted claims an owner
  // reference to the configuration.
  Status PatchCurrentDC(const DeploymentConfig& dc, const dcStructUpdater& pre_patch,
                        const json& existing_container, const UpdateComponentParams& params,
                        bool is_git) const;
  // Regenerates the configuration in git form; with `delete_supervisor_data`
  // its data volume goes, and its data claim once the rollout is done.
  Status UpdateDCToGit(const UpdateComponentParams& params, bool delete_supervisor_data) const;
  // Regenerates (coming from git: with a new data claim) or updates the
  // configuration in supervisor form; ZEVO_SRC_BACKUP_DIR only for local.
  Status UpdateDCToSupervisor(const UpdateComponentParams& params, bool to_local,
                              bool create_data_claim) const;
  // Replaces the configuration's annotations.
  Status UpdateDCAnnotations(const std::string& name,
                             const std::map<std::string, std::string>& annotations) const;
  // Appends the variables to the only container and writes `dc`.
  Status AddEnvironmentVariablesToDeploymentConfig(const std::vector<EnvVar>& env,
                                                   DeploymentConfig& dc) const;

  // ==== Classic component objects: deletion and lookups (deletion.cpp) ====

  // Deletes, each as one collection, the deployment configurations, build
  // configurations and image streams matching `labels`; every step runs even
  // when one before failed. With `wait` the deployment configurations go in
  // the foreground and the call returns once one of them is reported
  // deleted. Failures: one error whose text joins "unable to delete
  // deploymentconfig", "unable to delete buildconfig", "unable to delete
  // imagestream" and the wait's text with ","; empty labels are refused
  // ("labels for deletion are empty") before anything is deleted.
  Status Delete(const std::map<std::string, std::string>& labels, bool wait,
                std::stop_token stop = {}) const;
  // Waits until a deployment configuration matching the label selector is
  // reported deleted; fails with "Time out waiting for component to get
  // deleted" after kComponentDeletionSilence without any event, "Unable to
  // watch deployment config" when the watch ends or brings anything else.
  // A watch that cannot be opened: the API's error.
  Status WaitForComponentDeletion(const std::string& selector, std::stop_token stop = {}) const;
  // Deletes the build configurations matching the metadata's labels (empty
  // labels refused); the API's error unchanged.
  Status DeleteBuildConfig(const ObjectMeta& meta) const;
  // Deletes the project and waits for the deletion event of the project
  // without phase; "unable to delete project", "unable to watch project",
  // "failed watching the deletion of project %s" on an ERROR event, and a
  // time-out after kProjectDeletionTimeout.
  Status DeleteProject(const std::string& name, std::stop_token stop = {}) const;

  // The deployment configuration; the API's error unchanged (NotFound).
  Result<DeploymentConfig> GetDeploymentConfigFromName(const std::string& name) const;
  // "unable to get BuildConfig %s" wrapping the API's error.
  Result<BuildConfig> GetBuildConfigFromName(const std::string& name) const;
  // By label selector; an empty one lists every deployment configuration of
  // the namespace. "unable to list DeploymentConfigs".
  Result<std::vector<DeploymentConfig>> GetDeploymentConfigsFromSelector(
      const std::string& selector) const;
  // "unable to list Services".
  Result<std::vector<Service>> GetServicesFromSelector(const std::string& selector) const;
  // Exactly one object matching the selector: "no ... was found for the
  // selector: %v" when none, "multiple ... exist for the selector: %v. Only
  // one must be present" when several.
  Result<DeploymentConfig> GetOneDeploymentConfigFromSelector(const std::string& selector) const;
  Result<Service> GetOneServiceFromSelector(const std::string& selector) const;
  Result<Pod> GetOnePodFromSelector(const std::string& selector) const;
  // The values of `label` on the deployment configurations matching the
  // selector, one per configuration that has it, sorted (duplicates kept).
  Result<std::vector<std::string>> GetDeploymentConfigLabelValues(
      const std::string& label, const std::string& selector) const;

  // ==== Classic component objects: storage, exec, file transfer (storage.cpp) ====

  // A ReadWriteOnce claim of `size` (a resource quantity, checked before
  // anything is sent: "unable to parse size: %v") with these labels and
  // owners; "unable to create PVC".
  Result<PersistentVolumeClaim> CreatePVC(
      const std::string& name, const std::string& size,
      const std::map<std::string, std::string>& labels,
      const std::vector<OwnerReference>& owner_references) const;
  // The API's error unchanged.
  Status DeletePVC(const std::string& name) const;
  // Replaces the claim's labels; "unable to remove storage label from PVC".
  Status UpdatePVCLabels(const PersistentVolumeClaim& pvc,
                         const std::map<std::string, std::string>& labels) const;
  // The API's error unchanged.
  Result<PersistentVolumeClaim> GetPVCFromName(const std::string& name) const;
  // "unable to get PVCs for selector: %v".
  Result<std::vector<PersistentVolumeClaim>> GetPVCsFromSelector(const std::string& selector) const;
  // "unable to get PVCs from selector".
  Result<std::vector<std::string>> GetPVCNamesFromSelector(const std::string& selector) const;
  // Removes the one volume backed by the claim, and its mounts, from the
  // deployment configuration and updates it, retrying conflicts; fails when
  // the claim backs no volume or several. "updating Deployment Config %v
  // failed" wraps the final error.
  Status RemoveVolumeFromDeploymentConfig(const std::string& pvc, const std::string& dc_name) const;

  // Runs the command in the pod's only application container; returns once
  // it has ended. Any failure, a non-zero exit included, is wrapped as
  // "error while streaming command".
  Status ExecCMDInContainer(const ComponentInfo& info, const std::vector<std::string>& command,
                            stream::Writer* out, stream::Writer* err, stream::Reader* in,
                            bool tty) override;
  // Unpacks the tar stream below `target_path` ("tar xf - -C <path>"); on
  // failure prints the command, its output and the error, and returns the
  // exec's error.
  Status ExtractProjectToComponent(const ComponentInfo& info, const std::string& target_path,
                                   stream::Reader& tar) override;
  // Runs "rm -rf" in the pod on every base path joined with every deleted
  // file's relative path. Either list empty: "Failed to propagate deletions:
  // ..."; a relative path that is empty, ".", absolute or climbs with ".." is
  // refused before anything runs; empty base paths are skipped.
  Status PropagateDeletes(const std::string& pod_name,
                          const std::vector<std::string>& del_src_rel_paths,
                          const std::vector<std::string>& q7b_paths);
  // The pod's "portforward" subresource, for KubeClient.PortForward.
  kube::ResourcePath BuildPortForwardReq(const std::string& pod_name) const;

  // ==== Classic component objects: log and environment (logs.cpp) ====

  // Writes the log of the deployment configuration to `out` in yellow (when
  // colours are on) as it arrives: with `follow` from its last line on until
  // the server ends it, else what is there. "unable get deploymentconfigs log
  // %s" when it cannot be read; "error followLoging logs for %s" (following)
  // or "error copying logs to stdout" when `out` fails. `stop` ends the
  // stream early (an error of kind kCancelled).
  Status DisplayDeploymentConfigLog(const std::string& name, bool follow, stream::Writer& out,
                                    std::stop_token stop = {}) const;
  // The environment (EnvVar objects) of the configuration's only container:
  // "error occurred while retrieving the dc" when it cannot be read, "expected
  // exactly one container in Deployment Config %v, got %v" otherwise.
  Result<std::vector<json>> GetEnvVarsFromDC(const std::string& dc_name) const;

  // Only tests shorten the bounds of the classic objects' waits.
  void SetObjectWaitsForTesting(const ObjectWaits& waits) { waits_ = waits; }

  // Only tests shorten the waits' bounds.
  void SetWaitTimeoutsForTesting(std::chrono::milliseconds project,
                                 std::chrono::milliseconds service_account);

 private:
  // Collects the namespace's warning events repeated at least 5 times into
  // `failed_events` and shows the latest beside the spinner, until `quit`.
  void CollectEvents(std::map<std::string, Event>& failed_events, log::Status& spinner,
                     std::stop_token quit) const;

  // Gives the JSON Patch document for a deployment configuration as read.
  using dcPatchProvider = std::function<Result<std::string>(const DeploymentConfig& dc)>;
  // Reads the component's deployment configuration, asks `provider` for a
  // JSON Patch and sends it.
  Status patchDCOfComponent(const std::string& component_name, const std::string& application_name,
                            const dcPatchProvider& provider) const;

  Client(kube::Client client, kube::ClientConfig config, std::string ns)
      : KubeClient(std::move(client)), KubeConfig(std::move(config)), Namespace(std::move(ns)) {}

  std::chrono::milliseconds project_wait_timeout_{kProjectWaitTimeout};
  std::chrono::milliseconds service_account_wait_timeout_{kServiceAccountWaitTimeout};
  ObjectWaits waits_{};
};

// One entry per environment source (envFrom) of the first container of the
// deployment configuration's pod template, in order: the secret it refers to,
// empty for a source that is not a secret reference. None without a container.
std::vector<std::string> EnvFromSecretNames(const DeploymentConfig& dc);

// Resource requirements from the local configuration's minimum and maximum
// CPU and memory; empty maps when nothing is set.
Result<ResourceRequirements> GetResourceRequirementsFromCmpSettings(
    const config::LocalConfig& settings);

// Whether a TCP connection to the server of `server_url` (its port, else the
// scheme's) opens within the preference Timeout, in seconds (1 when unset or
// when the preferences cannot be read). The connection is closed at once.
bool isServerUp(const std::string& server_url);

}  // namespace zevo::hvclient
