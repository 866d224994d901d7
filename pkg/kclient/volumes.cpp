#include "pkg/kclient/volumes.h"

namespace zevo::kclient {

using nlohmann::json;

namespace {

json& Spec(json& pod_template) {
  json& spec = pod_template["spec"];
  if (!spec.is_object()) spec = json::object();
  return spec;
}

json& ListField(json& object, const char* field) {
  json& list = object[field];
  if (!list.is_array()) list = json::array();
  return list;
}

std::string TemplateName(const json& pod_template) {
  if (auto meta = pod_template.find("metadata"); meta != pod_template.end() && meta->is_object()) {
    return meta->value("name", "");
  }
  return "";
}

}  // namespace

Status AddVolumeMountToPodTemplateSpec(json& pod_template, std::string_view volume_name,
                                       const ContainerMountPaths& mounts) {
  json& spec = Spec(pod_template);
  auto containers = spec.find("containers");
  if (containers == spec.end() || !containers->is_array() || containers->empty()) {
    return Failf("podTemplateSpec {} doesn't have any Containers defined",
                 TemplateName(pod_template));
  }
  for (const auto& [container_name, paths] : mounts) {
    for (json& container : *containers) {
      if (container.value("name", "") != container_name) continue;
      json& volume_mounts = ListField(container, "volumeMounts");
      for (const std::string& path : paths) {
        volume_mounts.push_back({{"name", volume_name}, {"mountPath", path}});
      }
    }
  }
  return {};
}

void AddPVCToPodTemplateSpec(json& pod_template, std::string_view volume_name,
                             std::string_view claim_name) {
  ListField(Spec(pod_template), "volumes")
      .push_back({{"name", volume_name}, {"persistentVolumeClaim", {{"claimName", claim_name}}}});
}

}  // namespace zevo::kclient
