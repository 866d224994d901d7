// Deployment configurations of classic components built and edited in
// memory: nothing here talks to the cluster; the caller sends the result.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "pkg/hvclient/builder_images.h"
#include "pkg/hvclient/component_objects.h"

namespace zevo::hvclient {

// The selector label of a classic component's pod template and service.
inline constexpr std::string_view DeploymentConfigLabel = "deploymentconfig";

// ---- Templates ----

// A classic component's builder image: the image stream's name and tag, the
// namespace it was found in (empty: SharedImageNamespace) and its ports.
struct CommonImageMeta {
  std::string Name{};
  std::string Tag{};
  std::string Namespace{};
  std::vector<ContainerPort> Ports{};
};

// The git form: one container named like the configuration, no image of its
// own (the ImageChange trigger on `image_stream_tag`, not automatic, sets
// it), Recreate strategy, one replica, selected by "deploymentconfig".
DeploymentConfig generateGitDeploymentConfig(const ObjectMeta& meta,
                                             const std::string& image_stream_tag,
                                             const std::vector<ContainerPort>& ports,
                                             const std::vector<EnvVar>& env,
                                             const std::optional<ResourceRequirements>& resources);

// The supervisor form of a local or binary component: the container starts
// the supervisor from the shared volume, redeploys on configuration changes
// and takes the builder image through an automatic ImageChange trigger. The
// init containers and the data volume are added by addInitVolumesToDC.
DeploymentConfig generateSupervisordDeploymentConfig(
    const ObjectMeta& meta, const CommonImageMeta& image, const std::vector<EnvVar>& env,
    const json& env_from, const std::optional<ResourceRequirements>& resources);

// What updateSupervisorDeploymentConfig changes on an existing configuration.
struct SupervisorDUpdateParams {
  DeploymentConfig existingDc{};
  ObjectMeta commonObjectMeta{};
  CommonImageMeta commonImageMeta{};
  std::vector<EnvVar> envVar{};
  json envFrom = json::array();
  std::optional<ResourceRequirements> resourceRequirements{};
};

// `existingDc` with the new metadata and, on its first container, the name,
// ports, environment, environment sources and (when given) resources;
// everything else stays.
DeploymentConfig updateSupervisorDeploymentConfig(const SupervisorDUpdateParams& params);

// `env` with the ZEVO_Q7B_ variables of the paths merged in.
std::vector<EnvVar> injectQ7BPaths(const std::vector<EnvVar>& env, const Q7BPaths& paths);
// `existing` merged with `added`: a name stands once, at its first place, with
// the value of its last occurrence in both lists; new names follow in order.
std::vector<EnvVar> uniqueAppendOrOverwriteEnvVars(const std::vector<EnvVar>& existing,
                                                   const std::vector<EnvVar>& added);
// A copy without the first variable named `name`.
std::vector<EnvVar> deleteEnvVars(const std::vector<EnvVar>& env, std::string_view name);

// The shell script of the "copy-files-to-volume" init container: seeds the
// data volume's "app-root" from the image's /opt/app-root once.
std::string_view CopyFilesToVolumeScript();

// Adds, in order, the init container that seeds the data volume
// "<name>-q7bdata", the one that copies the bootstrap tree, the data volume,
// its mount at /opt/app-root in every container and, for a deployment
// directory outside /opt/app-root, its mount there too. Fails, changing
// nothing, for a configuration without containers.
Status addInitVolumesToDC(DeploymentConfig& dc, const std::string& dc_name,
                          const std::string& deployment_dir);

// Whether `other` is `base` itself or a direct child of it, both cleaned.
bool isSubDir(std::string_view base, std::string_view other);

// ---- Environment and containers ----

// "NAME=value" entries as variables (the value may hold "="); an entry
// without "=" or a name given twice is an error.
Result<std::vector<EnvVar>> GetInputEnvVarsFromStrings(const std::vector<std::string>& env_vars);
// The first container named `name` in a containers array; an empty name or
// none found is an error.
Result<json> FindContainer(const json& containers, const std::string& name);
// Sets the environment of the configuration's only container; fails, changing
// nothing, unless it has exactly one.
Status updateEnvVar(DeploymentConfig& dc, const std::vector<EnvVar>& env);

// ---- The update path ----

// Changes a deployment configuration in place before it is written.
using dcStructUpdater = std::function<Status(DeploymentConfig&)>;

// Carries the existing container's mounts and the existing template's volumes
// into `dc` (the first container named like `existing_container`), except the
// supervisor's shared volume and names `dc` already has.
void copyVolumesAndVolumeMounts(DeploymentConfig& dc, const DeploymentConfig& existing_dc,
                                const json& existing_container);
// Removes the data volume, its mounts and the volume-seeding init container
// of the configuration's own name; fails when there is no such volume or mount.
Status removeTracesOfSupervisordFromDC(DeploymentConfig& dc);

// ---- Storage volumes and mounts ----

// Mounts the claim `pvc` at `path` in the first container through a new
// volume "<pvc>-<5 random letters>-volume" (a fresh name on every call).
// Fails, changing nothing, when the configuration has no pod template ("
// TemplatePodSpec in %s DeploymentConfig is empty") or no container.
Status AddPVCToDeploymentConfig(DeploymentConfig& dc, const std::string& pvc,
                                const std::string& path);

// In the single container: removes every mount whose path is a key of
// `storage_to_unmount` with the volumes of those mounts, then mounts each
// claim of `storage_to_mount` at its path. Fails, changing nothing, with
// "more than one container found in dc" or when there is no container.
Status addOrRemoveVolumeAndVolumeMount(
    DeploymentConfig& dc, const std::map<std::string, PersistentVolumeClaim>& storage_to_mount,
    const std::map<std::string, std::string>& storage_to_unmount);

// The template's volumes backed by the claim `pvc`, in template order.
std::vector<std::string> getVolumeNamesFromPVC(const std::string& pvc, const DeploymentConfig& dc);
// Removes the template's volume of that name; whether there was one.
bool removeVolumeFromDC(const std::string& volume_name, DeploymentConfig& dc);
// Removes the mounts of that volume from every container; whether there was one.
bool removeVolumeMountsFromDC(const std::string& volume_name, DeploymentConfig& dc);

// The volume mounts of every container (not the init containers), in order.
std::vector<json> GetVolumeMountsFromDC(const DeploymentConfig& dc);
// Whether the template has a volume of that name backed by an emptyDir.
bool IsVolumeAnEmptyDir(const std::string& volume_name, const DeploymentConfig& dc);
// The claim behind the template's volume of that name; empty when the
// volume is missing or backed by something else.
std::string GetPVCNameFromVolumeMountName(const std::string& volume_name,
                                          const DeploymentConfig& dc);
// Whether the volume is the component's data volume "<dc>-q7bdata".
bool IsAppSupervisorDVolume(const std::string& volume_name, const std::string& dc_name);

}  // namespace zevo::hvclient
