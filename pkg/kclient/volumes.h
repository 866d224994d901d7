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

namespace zevo::kclient {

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

}  // namespace zevo::kclient
