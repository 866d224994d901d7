// Deployment configurations of classic components built and edited in
// memory: nothing here talks to the cluster; the caller sends the result.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "pkg/hvclient/component_objects.h"

namespace zevo::hvclient {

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
