// Builders of the Kubernetes objects a devfile component is made of. They
// assemble JSON documents with the API's field names and call nothing; every
// field they do not name stays unset.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/quantity/quantity.h"

namespace zevo::kclient {

using Labels = std::map<std::string, std::string>;

// Label keys and values as the API defines them: a value is empty (when
// `allow_empty`) or up to 63 alphanumerics, '-', '_' and '.', beginning and
// ending alphanumeric; a key is such a name, optionally after a DNS prefix and
// "/". A selector built from anything else could select other objects.
bool IsLabelName(std::string_view text, bool allow_empty);
bool IsLabelKey(std::string_view key);

// Object metadata holding exactly name, namespace and labels.
nlohmann::json CreateObjectMeta(std::string_view name, std::string_view ns, const Labels& labels);

// A container with image pull policy "Always" and a security context whose
// `privileged` is true only when `privileged` is set. `env` is a list of
// EnvVar objects, `resources` a ResourceRequirements object (null for none),
// `ports` a list of ContainerPort objects; empty lists are left out.
nlohmann::json GenerateContainer(std::string_view name, std::string_view image, bool privileged,
                                 const std::vector<std::string>& command,
                                 const std::vector<std::string>& args, const nlohmann::json& env,
                                 const nlohmann::json& resources, const nlohmann::json& ports);

// A pod template with the given metadata and containers and nothing else.
nlohmann::json GeneratePodTemplateSpec(const nlohmann::json& object_meta,
                                       const nlohmann::json& containers);

// A Deployment spec: "Recreate" strategy, a selector matching the template's
// labels, the template; the replica count is left unset.
nlohmann::json GenerateDeploymentSpec(const nlohmann::json& pod_template);

// A Service spec with one port per container port, in order (name, port and
// an integer targetPort equal to the container port, no protocol), selecting
// {"component": component_name}.
nlohmann::json GenerateServiceSpec(std::string_view component_name,
                                   const nlohmann::json& container_ports);

// A claim spec: access mode "ReadWriteOnce", a storage request of `quantity`
// (its canonical text, such as "5Gi").
nlohmann::json GeneratePVCSpec(std::string_view quantity);
nlohmann::json GeneratePVCSpec(const quantity::Quantity& quantity);

// An owner reference to the Deployment (apiVersion "apps/v1", kind
// "Deployment", its name and uid); `controller` and `blockOwnerDeletion` unset.
nlohmann::json GenerateOwnerReference(const nlohmann::json& deployment);

// The Deployment that CreateDeployment and UpdateDeployment send: apiVersion
// "apps/v1", kind "Deployment", the metadata of the spec's pod template and
// the spec itself.
nlohmann::json DeploymentFromSpec(const nlohmann::json& deployment_spec);

}  // namespace zevo::kclient
