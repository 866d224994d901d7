// Changes to a pod template that mount claims and the supervisor into a
// devfile component's containers. They change the template in place and call
// nothing on the cluster.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "pkg/devfiletypes/push.h"

namespace zevo::kclient {

inline constexpr std::string_view SupervisordVolumeName = "zevo-supervisord-shared-data";
inline constexpr std::string_view SupervisordMountPath = "/opt/zevo/";

// Container name -> mount paths of one volume in that container.
using ContainerMountPaths = std::map<std::string, std::vector<std::string>>;

// Appends to each container of the template named in `mounts` one volume
// mount per path, in order (name = volume_name, mountPath = path). Fails with
// "podTemplateSpec %s doesn't have any Containers defined" when the template
// has no containers.
Status AddVolumeMountToPodTemplateSpec(nlohmann::json& pod_template, std::string_view volume_name,
                                       const ContainerMountPaths& mounts);

// Appends a pod volume named `volume_name` backed by the claim `claim_name`.
void AddPVCToPodTemplateSpec(nlohmann::json& pod_template, std::string_view volume_name,
                             std::string_view claim_name);

// Adds a pod volume for each claim of `claims` (volume name -> claim name),
// named after the claim with "-vol" (cut to 54 bytes), and mounts it into
// every container whose alias lists a devfile volume of that name.
Status AddPVCAndVolumeMount(
    nlohmann::json& pod_template, const std::map<std::string, std::string>& claims,
    const std::map<std::string, std::vector<devfile::adapters::common::DevfileVolume>>& volumes);

// Appends the "copy-supervisord" init container that copies the supervisor
// from the bootstrap image into the shared volume.
void AddBootstrapSupervisordInitContainer(nlohmann::json& pod_template);

}  // namespace zevo::kclient
