// Changing a classic component's objects in place: the build
// configuration's repository, the deployment configuration regenerated in
// git or supervisor form and written over the live object, annotations and
// environment.
#include <fmt/format.h>

#include "lib/klog/klog.h"
#include "lib/kube/redact.h"
#include "pkg/hvclient/component_internal.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/hvclient/internal.h"

namespace zevo::hvclient {

namespace {

std::vector<std::string> NamesOf(const json* list) {
  std::vector<std::string> names;
  if (list == nullptr || !list->is_array()) return names;
  for (const auto& item : *list) {
    if (item.is_object()) names.push_back(item.value("name", ""));
  }
  return names;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

const json& ContainersOf(const DeploymentConfig& dc) {
  static const json kNone = json::array();
  const json* containers = dc.At({"spec", "template", "spec", "containers"});
  return containers != nullptr && containers->is_array() ? *containers : kNone;
}

}  // namespace

Status Client::UpdateBuildConfig(const std::string& build_config_name, const std::string& git_url,
                                 const std::map<std::string, std::string>& annotations,
                                 const std::string& git_ref) const {
  if (git_url.empty()) return Fail("gitURL for UpdateBuildConfig must not be blank");
  auto bc = GetBuildConfigFromName(build_config_name);
  if (!bc) return WrapFail(bc.error(), "unable to get the BuildConfig file");
  // Only the repository (and a ref asked for) changes: the context
  // directory, source secret and every other source field the user set stay
  // as they are.
  json& doc = bc->Json();
  json& source = doc["spec"]["source"];
  if (!source.is_object()) source = json::object();
  source["type"] = "Git";
  if (!source["git"].is_object()) source["git"] = json::object();
  source["git"]["uri"] = git_url;
  if (!git_ref.empty()) source["git"]["ref"] = git_ref;
  if (annotations.empty()) {
    doc["metadata"].erase("annotations");
  } else {
    doc["metadata"]["annotations"] = annotations;
  }
  auto updated = KubeClient.Update(kBuildConfigs.Named(Namespace, build_config_name), doc);
  if (!updated) return WrapFail(updated.error(), "unable to update the component");
  return {};
}

void copyVolumesAndVolumeMounts(DeploymentConfig& dc, const DeploymentConfig& existing_dc,
                                const json& existing_container) {
  const std::string container_name = existing_container.value("name", "");
  const std::string shared(SupervisordVolumeName);
  if (dc.ContainerCount() > 0) {
    for (auto& container : dc.MutableContainers()) {
      if (!container.is_object() || container.value("name", "") != container_name) continue;
      const std::vector<std::string> had =
          NamesOf(container.contains("volumeMounts") ? &container["volumeMounts"] : nullptr);
      json& mounts = container["volumeMounts"];
      if (!mounts.is_array()) mounts = json::array();
      if (existing_container.contains("volumeMounts") &&
          existing_container["volumeMounts"].is_array()) {
        for (const auto& mount : existing_container["volumeMounts"]) {
          const std::string name = mount.is_object() ? mount.value("name", "") : "";
          if (name != shared && !Contains(had, name)) mounts.push_back(mount);
        }
      }
      if (mounts.empty()) container.erase("volumeMounts");
      break;
    }
  }
  const json* old_volumes = existing_dc.At({"spec", "template", "spec", "volumes"});
  if (old_volumes == nullptr || !old_volumes->is_array() || old_volumes->empty()) return;
  const std::vector<std::string> had = NamesOf(dc.At({"spec", "template", "spec", "volumes"}));
  json& volumes = dc.MutableVolumes();
  for (const auto& volume : *old_volumes) {
    const std::string name = volume.is_object() ? volume.value("name", "") : "";
    if (name != shared && !Contains(had, name)) volumes.push_back(volume);
  }
}

Status removeTracesOfSupervisordFromDC(DeploymentConfig& dc) {
  const std::string name = dc.Name();
  const std::string volume = AppRootVolumeName(name);
  if (!removeVolumeFromDC(volume, dc)) {
    return Fail("unable to find volume in dc with name: " + name);
  }
  if (!removeVolumeMountsFromDC(volume, dc)) {
    return Fail("unable to find volume mount in dc with name: " + name);
  }
  json& spec = dc.MutablePodSpec();
  if (spec.contains("initContainers") && spec["initContainers"].is_array()) {
    json& init = spec["initContainers"];
    for (auto it = init.begin(); it != init.end(); ++it) {
      if (it->is_object() && it->value("name", "") == CopyFilesToVolumeInitContainerName) {
        init.erase(it);
        break;
      }
    }
  }
  return {};
}

Status Client::PatchCurrentDC(const DeploymentConfig& dc, const dcStructUpdater& pre_patch,
                              const json& existing_container, const UpdateComponentParams& params,
                              bool is_git) const {
  const std::string& name = params.CommonObjectMeta.Name;
  DeploymentConfig wanted = dc;
  DeploymentConfig current = params.ExistingDC;
  copyVolumesAndVolumeMounts(wanted, params.ExistingDC, existing_container);
  if (pre_patch) {
    if (auto patched = pre_patch(wanted); !patched) {
      return WrapFail(patched.error(),
                      fmt::format("Unable to correctly update dc {} using the specified prePatch "
                                  "handler",
                                  name));
    }
  }
  if (auto changed = addOrRemoveVolumeAndVolumeMount(wanted, params.StorageToBeMounted,
                                                     params.StorageToBeUnMounted);
      !changed) {
    return changed;
  }

  // Spec, annotations and labels of the new form on the live object, whose
  // identity, version, owners and status stay, so that the write is taken as
  // a change of that object.
  json& live = current.Json();
  live["spec"] = wanted.Json().value("spec", json::object());
  for (const char* key : {"annotations", "labels"}) {
    const json* value = wanted.At({"metadata", key});
    if (value != nullptr && value->is_object() && !value->empty()) {
      live["metadata"][key] = *value;
    } else if (live.contains("metadata") && live["metadata"].is_object()) {
      live["metadata"].erase(key);
    }
  }
  auto written = KubeClient.Update(kDeploymentConfigs.Named(Namespace, name), live);
  if (!written)
    return WrapFail(written.error(), fmt::format("unable to update DeploymentConfig {}", name));
  DeploymentConfig updated(std::move(*written));

  if (is_git) {
    // The git form's image trigger does not deploy by itself.
    if (auto started = StartDeployment(name); !started) {
      return WrapFail(started.error(), "unable to start deployment");
    }
  } else {
    const json* before = params.ExistingDC.At({"spec", "template"});
    const json* after = updated.At({"spec", "template"});
    if ((before == nullptr && after == nullptr) ||
        (before != nullptr && after != nullptr && *before == *after)) {
      return {};  // nothing will roll out
    }
    if (klog::V(4)) {
      // The templates carry the environment: its values stay out of the trace.
      auto shown = [](const json* tmpl) {
        if (tmpl == nullptr) return std::string("null");
        json copy = *tmpl;
        kube::RedactSecretValues(copy);
        return copy.dump();
      };
      klog::Infof(4,
                  "going to wait for new deployment roll out because updatedDc Spec.Template: {} "
                  "doesn't match currentDc Spec.Template: {}",
                  shown(after), shown(before));
    }
  }
  const dcRollOutWait& wait_cond =
      params.DcRollOutWaitCond ? params.DcRollOutWaitCond : IsDCRolledOut;
  auto rolled =
      WaitAndGetDC(name, params.ExistingDC.LatestVersion() + 1, waits_.rollout, wait_cond);
  if (!rolled) {
    return WrapFail(rolled.error(),
                    fmt::format("unable to wait for DeploymentConfig {} to update", name));
  }
  const OwnerReference owner = DeploymentConfigOwnerReference(updated);
  for (const auto& [path, pvc] : params.StorageToBeMounted) {
    if (auto owned = updateStorageOwnerReference(*this, pvc, {owner}); !owned) {
      return WrapFail(owned.error(), "unable to update owner reference of storage");
    }
  }
  return {};
}

Status Client::UpdateDCToGit(const UpdateComponentParams& params,
                             bool delete_supervisor_data) const {
  const std::string& name = params.CommonObjectMeta.Name;
  auto container = FindContainer(ContainersOf(params.ExistingDC), name);
  if (!container)
    return WrapFail(container.error(), fmt::format("Unable to find container {}", name));
  if (params.ImageMeta.Name.empty()) return Fail("UpdateDCToGit imageName cannot be blank");
  DeploymentConfig dc =
      generateGitDeploymentConfig(params.CommonObjectMeta, params.ImageMeta.Name,
                                  params.ImageMeta.Ports, params.EnvVars, params.ResourceLimits);
  const std::string failure = fmt::format("unable to update the current DeploymentConfig {}", name);
  const dcStructUpdater pre_patch =
      delete_supervisor_data ? dcStructUpdater(removeTracesOfSupervisordFromDC) : nullptr;
  if (auto patched = PatchCurrentDC(dc, pre_patch, *container, params, true); !patched) {
    return WrapFail(patched.error(), failure);
  }
  if (!delete_supervisor_data) return {};
  if (auto deleted = DeletePVC(AppRootVolumeName(name)); !deleted) {
    return WrapFail(deleted.error(), fmt::format("unable to delete Q7B data PVC from {}", name));
  }
  return {};
}

Status Client::UpdateDCToSupervisor(const UpdateComponentParams& params, bool to_local,
                                    bool create_data_claim) const {
  const std::string& name = params.CommonObjectMeta.Name;
  auto container = FindContainer(ContainersOf(params.ExistingDC), name);
  if (!container)
    return WrapFail(container.error(), fmt::format("Unable to find container {}", name));
  auto stream =
      GetImageStream(params.ImageMeta.Namespace, params.ImageMeta.Name, params.ImageMeta.Tag);
  if (!stream) return WrapFail(stream.error(), "unable to get image stream for CreateBuildConfig");
  UpdateComponentParams found = params;
  found.ImageMeta.Namespace = stream->Namespace();

  auto image = GetImageStreamImage(*stream, params.ImageMeta.Tag);
  if (!image) return WrapFail(image.error(), "unable to bootstrap supervisord");
  auto paths = GetQ7BMetaInfoFromBuilderImg(*image);
  if (!paths) return WrapFail(paths.error(), "unable to bootstrap supervisord");

  std::vector<EnvVar> env = injectQ7BPaths(params.EnvVars, *paths);
  if (to_local) {
    env = uniqueAppendOrOverwriteEnvVars(
        env, {{.Name = std::string(EnvSrcBackupDir), .Value = paths->SrcBackupPath}});
  } else {
    env = deleteEnvVars(env, EnvSrcBackupDir);
  }
  const json& containers = ContainersOf(params.ExistingDC);
  json env_from =
      !containers.empty() && containers[0].is_object() && containers[0].contains("envFrom")
          ? containers[0]["envFrom"]
          : json::array();

  DeploymentConfig dc;
  if (create_data_claim) {
    dc = generateSupervisordDeploymentConfig(found.CommonObjectMeta, found.ImageMeta, env, env_from,
                                             params.ResourceLimits);
    if (auto added = addInitVolumesToDC(dc, name, paths->DeploymentDir); !added) return added;
    auto claim = CreatePVC(AppRootVolumeName(name), "1Gi", params.CommonObjectMeta.Labels,
                           {DeploymentConfigOwnerReference(params.ExistingDC)});
    if (!claim) return WrapFail(claim.error(), fmt::format("unable to create PVC for {}", name));
  } else {
    dc = updateSupervisorDeploymentConfig({.existingDc = params.ExistingDC,
                                           .commonObjectMeta = found.CommonObjectMeta,
                                           .commonImageMeta = found.ImageMeta,
                                           .envVar = env,
                                           .envFrom = env_from,
                                           .resourceRequirements = params.ResourceLimits});
  }
  if (auto patched = PatchCurrentDC(dc, nullptr, *container, found, false); !patched) {
    return WrapFail(patched.error(),
                    fmt::format("unable to update the current DeploymentConfig {}", name));
  }
  return {};
}

Status Client::UpdateDCAnnotations(const std::string& name,
                                   const std::map<std::string, std::string>& annotations) const {
  auto dc = GetDeploymentConfigFromName(name);
  if (!dc) return WrapFail(dc.error(), fmt::format("unable to get DeploymentConfig {}", name));
  json& metadata = dc->Json()["metadata"];
  if (annotations.empty()) {
    metadata.erase("annotations");
  } else {
    metadata["annotations"] = annotations;
  }
  auto updated = KubeClient.Update(kDeploymentConfigs.Named(Namespace, name), dc->Json());
  if (!updated)
    return WrapFail(updated.error(), fmt::format("unable to uDeploymentConfig config {}", name));
  return {};
}

Status Client::AddEnvironmentVariablesToDeploymentConfig(const std::vector<EnvVar>& env,
                                                         DeploymentConfig& dc) const {
  if (auto one = RequireOneContainer(dc, dc.Name()); !one) return one;
  json& container = dc.MutableContainers()[0];
  json& vars = container["env"];
  if (!vars.is_array()) vars = json::array();
  for (const auto& var : env) vars.push_back(var.ToJson());
  auto updated = KubeClient.Update(kDeploymentConfigs.Named(Namespace, dc.Name()), dc.Json());
  if (!updated)
    return WrapFail(updated.error(),
                    fmt::format("unable to update Deployment Config {}", dc.Name()));
  return {};
}

}  // namespace zevo::hvclient
