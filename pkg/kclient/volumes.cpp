#include "pkg/kclient/volumes.h"

#include "pkg/hvclient/images.h"
#include "pkg/util/util.h"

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

Status AddPVCAndVolumeMount(
    json& pod_template, const std::map<std::string, std::string>& claims,
    const std::map<std::string, std::vector<devfile::adapters::common::DevfileVolume>>& volumes) {
  for (const auto& [volume_name, claim_name] : claims) {
    Result<std::string> pod_volume = util::NamespaceHalvoreenObject(claim_name, "vol");
    if (!pod_volume) {
      return WrapFail(pod_volume.error(), "Unable to generate volume name from pvc name");
    }
    AddPVCToPodTemplateSpec(pod_template, *pod_volume, claim_name);

    ContainerMountPaths mounts;
    for (const auto& [alias, devfile_volumes] : volumes) {
      for (const auto& volume : devfile_volumes) {
        if (volume.Name && *volume.Name == volume_name) {
          mounts[alias].push_back(volume.ContainerPath.value_or(""));
        }
      }
    }
    if (Status added = AddVolumeMountToPodTemplateSpec(pod_template, *pod_volume, mounts); !added) {
      return WrapFail(added.error(), "Unable to add volumes mounts to the pod");
    }
  }
  return {};
}

void AddBootstrapSupervisordInitContainer(json& pod_template) {
  json& spec = pod_template["spec"];
  if (!spec.is_object()) spec = json::object();
  json& init_containers = spec["initContainers"];
  if (!init_containers.is_array()) init_containers = json::array();
  init_containers.push_back({
      {"name", "copy-supervisord"},
      {"image", hvclient::GetBootstrapperImage()},
      {"command", {"/usr/bin/cp"}},
      {"args", {"-r", "/opt/zevo-init/.", "/opt/zevo/"}},
      {"volumeMounts",
       json::array({{{"name", SupervisordVolumeName}, {"mountPath", SupervisordMountPath}}})},
  });
}

}  // namespace zevo::kclient
