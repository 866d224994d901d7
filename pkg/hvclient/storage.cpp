// Storage of classic components (claims and their volumes and mounts in a
// deployment configuration), commands in a component's pod, source unpacked
// into it and files deleted from it, and the port-forward request.
#include <algorithm>

#include <fmt/format.h>

#include "lib/klog/klog.h"
#include "lib/kube/retry.h"
#include "pkg/hvclient/component_internal.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/hvclient/internal.h"
#include "pkg/util/filepath.h"
#include "pkg/util/util.h"

namespace zevo::hvclient {

using internal::StringMember;

namespace {

// The claim a pod volume is backed by; empty when it is backed by something else.
std::string ClaimOf(const json& volume) {
  if (!volume.is_object()) return "";
  auto source = volume.find("persistentVolumeClaim");
  if (source == volume.end() || !source->is_object()) return "";
  return StringMember(*source, "claimName");
}

const json* FindVolume(const DeploymentConfig& dc, std::string_view name) {
  const json* spec = dc.PodSpec();
  if (spec == nullptr || !spec->is_object()) return nullptr;
  auto volumes = spec->find("volumes");
  if (volumes == spec->end() || !volumes->is_array()) return nullptr;
  for (const auto& volume : *volumes) {
    if (StringMember(volume, "name") == name) return &volume;
  }
  return nullptr;
}

}  // namespace

// ---- Claims ----

Result<PersistentVolumeClaim> Client::CreatePVC(
    const std::string& name, const std::string& size,
    const std::map<std::string, std::string>& labels,
    const std::vector<OwnerReference>& owner_references) const {
  auto quantity = quantity::Quantity::Parse(size);
  if (!quantity) return WrapFail(quantity.error(), fmt::format("unable to parse size: {}", size));
  ObjectMeta meta{.Name = name, .Labels = labels, .OwnerReferences = owner_references};
  json claim = {{"apiVersion", "v1"},
                {"kind", "PersistentVolumeClaim"},
                {"metadata", meta.ToJson()},
                {"spec",
                 {{"accessModes", {"ReadWriteOnce"}},
                  {"resources", {{"requests", {{"storage", quantity->String()}}}}}}}};
  auto created = KubeClient.Create(kube::kPersistentVolumeClaims.In(Namespace), claim);
  if (!created) return WrapFail(created.error(), "unable to create PVC");
  return PersistentVolumeClaim(std::move(*created));
}

Status Client::DeletePVC(const std::string& name) const {
  if (auto named = internal::RequireName(name); !named) return named;
  auto deleted = KubeClient.Delete(kube::kPersistentVolumeClaims.Named(Namespace, name));
  if (!deleted) return std::unexpected(deleted.error());
  return {};
}

Status Client::UpdatePVCLabels(const PersistentVolumeClaim& pvc,
                               const std::map<std::string, std::string>& labels) const {
  PersistentVolumeClaim changed = pvc;
  changed.SetLabels(labels);
  auto updated =
      KubeClient.Update(kube::kPersistentVolumeClaims.Named(Namespace, pvc.Name()), changed.Json());
  if (!updated) return WrapFail(updated.error(), "unable to remove storage label from PVC");
  return {};
}

Result<PersistentVolumeClaim> Client::GetPVCFromName(const std::string& name) const {
  if (auto named = internal::RequireName(name); !named) return std::unexpected(named.error());
  auto pvc = KubeClient.Get(kube::kPersistentVolumeClaims.Named(Namespace, name));
  if (!pvc) return std::unexpected(pvc.error());
  return PersistentVolumeClaim(std::move(*pvc));
}

Result<std::vector<PersistentVolumeClaim>> Client::GetPVCsFromSelector(
    const std::string& selector) const {
  auto list = KubeClient.List(kube::kPersistentVolumeClaims.In(Namespace),
                              internal::SelectLabels(selector));
  if (!list) {
    return WrapFail(list.error(), fmt::format("unable to get PVCs for selector: {}", selector));
  }
  return ItemsOf<PersistentVolumeClaim>(*list);
}

Result<std::vector<std::string>> Client::GetPVCNamesFromSelector(
    const std::string& selector) const {
  auto pvcs = GetPVCsFromSelector(selector);
  if (!pvcs) return WrapFail(pvcs.error(), "unable to get PVCs from selector");
  std::vector<std::string> names;
  for (const auto& pvc : *pvcs) names.push_back(pvc.Name());
  return names;
}

// ---- Volumes of a deployment configuration ----

Status AddPVCToDeploymentConfig(DeploymentConfig& dc, const std::string& pvc,
                                const std::string& path) {
  // A volume name is a DNS label (at most 63 characters): the claim name is
  // cut to leave room for the random part and the suffix.
  constexpr std::size_t kMaxVolumeNameLength = 63;
  constexpr std::string_view kVolumeSuffix = "-volume";
  constexpr std::size_t kRandomLength = 5;
  const std::size_t room = kMaxVolumeNameLength - kVolumeSuffix.size() - kRandomLength - 1;
  std::string stem = pvc.substr(0, room);
  while (!stem.empty() && stem.back() == '-') stem.pop_back();
  const std::string volume_name = fmt::format(
      "{}-{}{}", stem, util::GenerateRandomString(static_cast<int>(kRandomLength)), kVolumeSuffix);
  if (!dc.HasTemplate()) {
    return Failf("TemplatePodSpec in {} DeploymentConfig is empty", dc.Name());
  }
  if (dc.ContainerCount() == 0) {
    return Failf("DeploymentConfig {} doesn't have any Containers defined", dc.Name());
  }
  dc.MutableVolumes().push_back(
      {{"name", volume_name}, {"persistentVolumeClaim", {{"claimName", pvc}}}});
  json& first = dc.MutableContainers()[0];
  if (!first["volumeMounts"].is_array()) first["volumeMounts"] = json::array();
  first["volumeMounts"].push_back({{"name", volume_name}, {"mountPath", path}});
  return {};
}

Status addOrRemoveVolumeAndVolumeMount(
    DeploymentConfig& dc, const std::map<std::string, PersistentVolumeClaim>& storage_to_mount,
    const std::map<std::string, std::string>& storage_to_unmount) {
  const std::size_t count = dc.ContainerCount();
  if (count > 1) return Fail("more than one container found in dc");
  if (count == 0) {
    return Failf("DeploymentConfig {} doesn't have any Containers defined", dc.Name());
  }
  json& container = dc.MutableContainers()[0];
  if (container.contains("volumeMounts") && container["volumeMounts"].is_array()) {
    json kept = json::array();
    std::vector<std::string> removed_volumes;
    for (const auto& mount : container["volumeMounts"]) {
      if (storage_to_unmount.contains(StringMember(mount, "mountPath"))) {
        removed_volumes.push_back(StringMember(mount, "name"));
      } else {
        kept.push_back(mount);
      }
    }
    container["volumeMounts"] = std::move(kept);
    if (!removed_volumes.empty()) {
      json& volumes = dc.MutableVolumes();
      json remaining = json::array();
      for (const auto& volume : volumes) {
        if (std::find(removed_volumes.begin(), removed_volumes.end(),
                      StringMember(volume, "name")) == removed_volumes.end()) {
          remaining.push_back(volume);
        }
      }
      volumes = std::move(remaining);
    }
  }
  for (const auto& [path, pvc] : storage_to_mount) {
    if (auto added = AddPVCToDeploymentConfig(dc, pvc.Name(), path); !added) {
      return WrapFail(added.error(), "unable to add pvc to deployment config");
    }
  }
  return {};
}

Status updateStorageOwnerReference(const Client& client, const PersistentVolumeClaim& pvc,
                                   const std::vector<OwnerReference>& owner_references) {
  if (owner_references.empty()) return Fail("owner references are empty");
  // The cluster may change a new claim between the read and the write (it
  // binds it): a conflict reads it again, a few times.
  for (int attempt = 1;; ++attempt) {
    auto fresh = client.GetPVCFromName(pvc.Name());
    if (!fresh) return std::unexpected(fresh.error());
    for (const auto& ref : owner_references) fresh->AddOwnerReference(ref);
    auto updated = client.KubeClient.Update(
        kube::kPersistentVolumeClaims.Named(client.Namespace, fresh->Name()), fresh->Json());
    if (updated) return {};
    if (!updated.error().IsConflict() || attempt == 5) return std::unexpected(updated.error());
  }
}

std::vector<std::string> getVolumeNamesFromPVC(const std::string& pvc, const DeploymentConfig& dc) {
  std::vector<std::string> names;
  const json* spec = dc.PodSpec();
  if (spec == nullptr || !spec->is_object() || !spec->contains("volumes")) return names;
  const json& volumes = (*spec)["volumes"];
  if (!volumes.is_array()) return names;
  for (const auto& volume : volumes) {
    const std::string name = StringMember(volume, "name");
    if (!volume.is_object() || !volume.contains("persistentVolumeClaim")) {
      klog::Infof(4, "Volume has no PVC, skipping {}", name);
      continue;
    }
    if (ClaimOf(volume) == pvc) names.push_back(name);
  }
  return names;
}

bool removeVolumeFromDC(const std::string& volume_name, DeploymentConfig& dc) {
  if (!dc.HasTemplate()) return false;
  json& volumes = dc.MutableVolumes();
  for (auto it = volumes.begin(); it != volumes.end(); ++it) {
    if (StringMember(*it, "name") == volume_name) {
      volumes.erase(it);
      return true;
    }
  }
  return false;
}

bool removeVolumeMountsFromDC(const std::string& volume_name, DeploymentConfig& dc) {
  if (dc.ContainerCount() == 0) return false;
  bool found = false;
  for (auto& container : dc.MutableContainers()) {
    if (!container.is_object() || !container.contains("volumeMounts") ||
        !container["volumeMounts"].is_array()) {
      continue;
    }
    json kept = json::array();
    for (const auto& mount : container["volumeMounts"]) {
      if (StringMember(mount, "name") == volume_name) {
        found = true;
      } else {
        kept.push_back(mount);
      }
    }
    container["volumeMounts"] = std::move(kept);
  }
  return found;
}

std::vector<json> GetVolumeMountsFromDC(const DeploymentConfig& dc) {
  std::vector<json> mounts;
  const json* spec = dc.PodSpec();
  if (spec == nullptr || !spec->is_object() || !spec->contains("containers")) return mounts;
  for (const auto& container : (*spec)["containers"]) {
    if (!container.is_object() || !container.contains("volumeMounts")) continue;
    const json& list = container["volumeMounts"];
    if (!list.is_array()) continue;
    for (const auto& mount : list) mounts.push_back(mount);
  }
  return mounts;
}

bool IsVolumeAnEmptyDir(const std::string& volume_name, const DeploymentConfig& dc) {
  const json* volume = FindVolume(dc, volume_name);
  return volume != nullptr && volume->contains("emptyDir") && !(*volume)["emptyDir"].is_null();
}

std::string GetPVCNameFromVolumeMountName(const std::string& volume_name,
                                          const DeploymentConfig& dc) {
  const json* volume = FindVolume(dc, volume_name);
  return volume == nullptr ? "" : ClaimOf(*volume);
}

bool IsAppSupervisorDVolume(const std::string& volume_name, const std::string& dc_name) {
  return volume_name == AppRootVolumeName(dc_name);
}

Status Client::RemoveVolumeFromDeploymentConfig(const std::string& pvc,
                                                const std::string& dc_name) const {
  auto attempt = [&]() -> Status {
    auto dc = GetDeploymentConfigFromName(dc_name);
    if (!dc) {
      return WrapFail(dc.error(), fmt::format("unable to get Deployment Config: {}", dc_name));
    }
    auto volumes = getVolumeNamesFromPVC(pvc, *dc);
    if (volumes.empty()) {
      return Failf("no volume found for PVC {} in DC {}, expected one", pvc, dc_name);
    }
    if (volumes.size() > 1) {
      return Failf("found more than one volume for PVC {} in DC {}, expected one", pvc, dc_name);
    }
    const std::string& volume = volumes.front();
    if (!removeVolumeFromDC(volume, *dc)) {
      return Failf("could not find volume '{}' in Deployment Config '{}'", volume, dc_name);
    }
    klog::Infof(4, "Found volume: {} in Deployment Config: {}", volume, dc_name);
    if (!removeVolumeMountsFromDC(volume, *dc)) {
      return Failf("could not find volumeMount: {} in Deployment Config: {}", volume, dc_name);
    }
    auto updated = KubeClient.Update(kDeploymentConfigs.Named(Namespace, dc_name), dc->Json());
    if (!updated) return std::unexpected(updated.error());
    return {};
  };
  auto done = kube::RetryOnConflict(kube::kDefaultBackoff, attempt);
  if (!done) {
    return WrapFail(done.error(), fmt::format("updating Deployment Config {} failed", dc_name));
  }
  return {};
}

// ---- Commands in a component's pod ----

Status Client::ExecCMDInContainer(const ComponentInfo& info,
                                  const std::vector<std::string>& command, stream::Writer* out,
                                  stream::Writer* err, stream::Reader* in, bool tty) {
  kube::ExecOptions options;
  options.command = command;
  options.tty = tty;  // no container named: classic components have one
  kube::ExecStreams streams;
  streams.in = in;
  streams.out = out;
  streams.err = err;
  // The client's own connection: its credentials (an exec plugin's token)
  // are fetched once for the client's lifetime, not once per command.
  auto streamed = KubeClient.Exec(kube::kPods.Named(Namespace, info.PodName), options, streams);
  if (!streamed) return WrapFail(streamed.error(), "error while streaming command");
  return {};
}

Status Client::ExtractProjectToComponent(const ComponentInfo& info, const std::string& target_path,
                                         stream::Reader& tar) {
  return sync::ExtractWithTarCommand(*this, info, target_path, tar);
}

namespace {

// A deleted file's path relative to a component directory: not empty, not
// ".", not absolute and without ".." elements, so that "rm -rf" below a
// base path stays below it.
Status CheckRelativeDeletePath(const std::string& path) {
  bool climbs = false;
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (path.compare(at, end - at, "..") == 0) climbs = true;
    at = end + 1;
  }
  if (path.empty() || util::filepath::Clean(path) == "." || util::filepath::IsAbs(path) || climbs) {
    return Failf(
        "refusing to delete {}: a deleted file must be a path below the component's "
        "directory",
        gofmt::Quote(path));
  }
  return {};
}

}  // namespace

Status Client::PropagateDeletes(const std::string& pod_name,
                                const std::vector<std::string>& del_src_rel_paths,
                                const std::vector<std::string>& q7b_paths) {
  if (q7b_paths.empty() || del_src_rel_paths.empty()) {
    return Failf("Failed to propagate deletions: q7bPaths: {} and delSrcRelPaths: {}",
                 gofmt::List(q7b_paths), gofmt::List(del_src_rel_paths));
  }
  for (const auto& path : del_src_rel_paths) {
    if (auto checked = CheckRelativeDeletePath(path); !checked) return checked;
  }
  std::vector<std::string> targets;
  for (const auto& base : q7b_paths) {
    if (base.empty())
      continue;  // names no directory: the paths would be taken from the working one
    for (const auto& rel : del_src_rel_paths) targets.push_back(util::filepath::Join({base, rel}));
  }
  klog::Infof(4, "q7bpaths marked for deletion are {}", gofmt::List(targets));
  if (targets.empty()) return {};
  std::vector<std::string> command = {"rm", "-rf"};
  command.insert(command.end(), targets.begin(), targets.end());
  stream::StringWriter out;
  stream::StringWriter err;
  return ExecCMDInContainer(ComponentInfo{.PodName = pod_name, .ContainerName = ""}, command, &out,
                            &err, nullptr, false);
}

kube::ResourcePath Client::BuildPortForwardReq(const std::string& pod_name) const {
  return kube::kPods.Named(Namespace, pod_name, "portforward");
}

}  // namespace zevo::hvclient
