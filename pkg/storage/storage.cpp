#include "pkg/storage/storage.h"

#include <set>

#include <fmt/format.h>

#include "lib/klog/klog.h"
#include "lib/quantity/quantity.h"
#include "pkg/application/labels/labels.h"
#include "pkg/component/labels/labels.h"
#include "pkg/log/log.h"
#include "pkg/storage/labels/labels.h"
#include "pkg/util/util.h"

namespace zevo::storage {
namespace {

using application::labels::kApplicationLabel;
using component::labels::kComponentLabel;
using labels::kStorageLabel;

// The storage name of a claim: its storage label, empty without.
std::string getStorageFromPVC(const hvclient::PersistentVolumeClaim& pvc) {
  auto pvc_labels = pvc.Labels();
  auto it = pvc_labels.find(std::string(kStorageLabel));
  return it == pvc_labels.end() ? "" : it->second;
}

// The claim's requested storage in the canonical quantity text; "0" when it
// requests none. A request that does not parse is shown as written.
std::string RequestedSize(const hvclient::PersistentVolumeClaim& pvc) {
  std::string text = pvc.StringAt({"spec", "resources", "requests", "storage"});
  if (text.empty()) return "0";
  auto parsed = quantity::Quantity::Parse(text);
  return parsed ? parsed->String() : text;
}

// Items by name; for a name that occurs twice the later one wins.
std::map<std::string, const Storage*> ByName(const StorageList& list) {
  std::map<std::string, const Storage*> out;
  for (const auto& item : list.Items) out[item.ObjectMeta.Name] = &item;
  return out;
}

}  // namespace

// ---- Records ----

Json Storage::ToJson() const {
  Json doc = Json::object();
  machineoutput::PutTypeMeta(doc, TypeMeta);
  doc["metadata"] = machineoutput::ObjectMetaJson(ObjectMeta);
  Json spec = Json::object();
  if (!Spec.Size.empty()) spec["size"] = Spec.Size;
  if (!Spec.Path.empty()) spec["path"] = Spec.Path;
  doc["spec"] = std::move(spec);
  if (!Status.empty()) doc["status"] = Status;
  return doc;
}

Storage StorageList::Get(std::string_view storage_name) const {
  for (const auto& item : Items) {
    if (item.ObjectMeta.Name == storage_name) return item;
  }
  return Storage{};
}

Json StorageList::ToJson() const {
  return machineoutput::ListDocument(TypeMeta, Items, machineoutput::EmptyItems::kNull);
}

Storage GetMachineReadableFormat(const std::string& storage_name, const std::string& size,
                                 const std::string& path) {
  Storage storage;
  storage.TypeMeta = {std::string(kStorageKind), machineoutput::kAPIVersion};
  storage.ObjectMeta.Name = storage_name;
  storage.Spec = {size, path};
  return storage;
}

StorageList GetMachineReadableFormatForList(std::vector<Storage> storage) {
  StorageList list;
  list.TypeMeta = {std::string(kListKind), machineoutput::kAPIVersion};
  list.Items = std::move(storage);
  return list;
}

StorageList ConvertListLocalToMachine(
    const std::vector<config::ComponentStorageSettings>& storage) {
  std::vector<Storage> items;
  items.reserve(storage.size());
  for (const auto& entry : storage) {
    items.push_back(GetMachineReadableFormat(entry.Name, entry.Size, entry.Path));
  }
  return GetMachineReadableFormatForList(std::move(items));
}

bool isPushed(std::string_view storage_name, const StorageList& list) {
  for (const auto& item : list.Items) {
    if (item.ObjectMeta.Name == storage_name) return true;
  }
  return false;
}

bool isLocallyDeleted(std::string_view storage_name, const StorageList& list) {
  return !isPushed(storage_name, list);
}

// ---- Claims ----

Result<std::string> generatePVCNameFromStorageName(const std::string& storage_name,
                                                   const std::string& application_name) {
  auto name = util::NamespaceHalvoreenObject(storage_name, application_name);
  if (!name) return Fail(name.error());
  return *name + std::string(kPVCNameSuffix);
}

Result<hvclient::PersistentVolumeClaim> Create(const hvclient::Client& client,
                                               const std::string& storage_name,
                                               const std::string& size,
                                               const std::string& component_name,
                                               const std::string& application_name) {
  auto pvc_name = generatePVCNameFromStorageName(storage_name, application_name);
  if (!pvc_name) return WrapFail(pvc_name.error(), "unable to create namespaced name");
  auto pvc_labels = labels::GetLabels(storage_name, component_name, application_name, true);
  klog::Infof(4, "Got labels for PVC: {}", gofmt::Map(pvc_labels));
  auto pvc = client.CreatePVC(*pvc_name, size, pvc_labels, {});
  if (!pvc) return WrapFail(pvc.error(), "unable to create PVC");
  return std::move(*pvc);
}

Result<std::string> getPVCNameFromStorageName(const hvclient::Client& client,
                                              const std::string& storage_name) {
  std::string selector =
      util::ConvertLabelsToSelector({{std::string(kStorageLabel), storage_name}});
  auto names = client.GetPVCNamesFromSelector(selector);
  if (!names) {
    return WrapFail(names.error(),
                    fmt::format("unable to get PVC names for selector {}", selector));
  }
  if (names->size() != 1) {
    return Failf("expected exactly one PVC attached to storage {}, but got {}, {}", storage_name,
                 names->size(), gofmt::List(*names));
  }
  return names->front();
}

Status Delete(const hvclient::Client& client, const std::string& storage_name) {
  auto pvc_name = getPVCNameFromStorageName(client, storage_name);
  if (!pvc_name) {
    return WrapFail(pvc_name.error(),
                    fmt::format("unable to get PVC for storage {}", storage_name));
  }
  if (auto deleted = client.DeletePVC(*pvc_name); !deleted) {
    return WrapFail(deleted.error(), fmt::format("unable to delete PVC {}", *pvc_name));
  }
  return {};
}

Result<StorageList> List(const hvclient::Client& client, const std::string& component_name,
                         const std::string& application_name) {
  std::string dc_selector =
      util::ConvertLabelsToSelector({{std::string(kApplicationLabel), application_name},
                                     {std::string(kComponentLabel), component_name}});
  auto dc = client.GetOneDeploymentConfigFromSelector(dc_selector);
  if (!dc) {
    return WrapFail(dc.error(), fmt::format("unable to get Deployment Config associated with "
                                            "component {}",
                                            component_name));
  }

  auto pvcs = client.GetPVCsFromSelector(std::string(kStorageLabel));
  if (!pvcs) {
    return WrapFail(pvcs.error(),
                    fmt::format("unable to get PVC using selector {}", kStorageLabel));
  }
  std::map<std::string, const hvclient::PersistentVolumeClaim*> by_name;
  for (const auto& pvc : *pvcs) by_name[pvc.Name()] = &pvc;

  // Storage name -> mount path.
  std::map<std::string, std::string> paths;
  for (const auto& mount : hvclient::GetVolumeMountsFromDC(*dc)) {
    std::string volume = mount.value("name", "");
    if (hvclient::IsVolumeAnEmptyDir(volume, *dc)) continue;
    std::string pvc_name = hvclient::GetPVCNameFromVolumeMountName(volume, *dc);
    if (pvc_name.empty()) return Failf("no PVC associated with Volume Mount {}", volume);
    auto found = by_name.find(pvc_name);
    if (found == by_name.end()) {
      if (hvclient::IsAppSupervisorDVolume(volume, dc->Name())) continue;
      return Failf("unable to get PVC {}", pvc_name);
    }
    paths[getStorageFromPVC(*found->second)] = mount.value("mountPath", "");
  }

  std::vector<Storage> items;
  for (const auto& pvc : *pvcs) {
    auto pvc_labels = pvc.Labels();
    auto app = pvc_labels.find(std::string(kApplicationLabel));
    if (app == pvc_labels.end() || app->second != application_name) continue;
    auto instance = pvc_labels.find(std::string(kComponentLabel));
    if (instance != pvc_labels.end() && instance->second != component_name) continue;
    if (pvc.Name().empty()) return Fail("no PVC associated");
    std::string storage_name = getStorageFromPVC(pvc);
    auto path = paths.find(storage_name);
    items.push_back(GetMachineReadableFormat(storage_name, RequestedSize(pvc),
                                             path == paths.end() ? "" : path->second));
  }
  return GetMachineReadableFormatForList(std::move(items));
}

Result<StorageList> ListMounted(const hvclient::Client& client, const std::string& component_name,
                                const std::string& application_name) {
  auto all = List(client, component_name, application_name);
  if (!all) {
    return WrapFail(all.error(),
                    fmt::format("unable to get storage of component {}", component_name));
  }
  std::vector<Storage> mounted;
  for (auto& item : all->Items) {
    if (!item.Spec.Path.empty()) mounted.push_back(std::move(item));
  }
  return GetMachineReadableFormatForList(std::move(mounted));
}

Result<PushResult> Push(const hvclient::Client& client, const StorageList& wanted,
                        const std::string& component_name, const std::string& application_name,
                        bool is_component_exists) {
  StorageList on_cluster;
  if (is_component_exists) {
    auto mounted = ListMounted(client, component_name, application_name);
    if (!mounted) return Fail(mounted.error());
    on_cluster = std::move(*mounted);
  }
  const auto cluster_by_name = ByName(on_cluster);
  const auto wanted_by_name = ByName(wanted);

  // Claims hold the user's data: every mismatch is found before anything is
  // deleted, so a refused push leaves the cluster as it was.
  for (const auto& have : on_cluster.Items) {
    const std::string& name = have.ObjectMeta.Name;
    auto want = wanted_by_name.find(name);
    if (want == wanted_by_name.end()) continue;
    if (want->second->Spec.Size != have.Spec.Size || want->second->Spec.Path != have.Spec.Path) {
      return Failf("config mismatch for storage with the same name {}", name);
    }
  }

  PushResult result;
  std::set<std::string> deleted_names;
  for (const auto& have : on_cluster.Items) {
    const std::string& name = have.ObjectMeta.Name;
    if (wanted_by_name.contains(name) || !deleted_names.insert(name).second) continue;
    if (auto deleted = Delete(client, name); !deleted) return Fail(deleted.error());
    log::Successf("Deleted storage {} from {}", name, component_name);
    result.StorageToBeUnMounted[have.Spec.Path] = name;
  }
  for (const auto& item : wanted.Items) {
    const std::string& name = item.ObjectMeta.Name;
    if (cluster_by_name.contains(name)) continue;
    auto pvc = Create(client, name, item.Spec.Size, component_name, application_name);
    if (!pvc) return Fail(pvc.error());
    log::Successf("Added storage {} to {}", name, component_name);
    result.StorageToBeMounted[item.Spec.Path] = std::move(*pvc);
  }
  return result;
}

Result<StorageList> ListStorageWithState(const hvclient::Client& client,
                                         const config::LocalConfigInfo& local_config,
                                         const std::string& component_name,
                                         const std::string& application_name) {
  auto configured = local_config.StorageList();
  if (!configured) return Fail(configured.error());
  StorageList local = ConvertListLocalToMachine(*configured);

  StorageList on_cluster;
  if (auto listed = List(client, component_name, application_name); listed) {
    on_cluster = std::move(*listed);
  } else {
    klog::Infof(4, "Storage list from cluster error: {}", listed.error().What());
  }

  std::vector<Storage> items;
  for (auto item : local.Items) {
    item.Status = isPushed(item.ObjectMeta.Name, on_cluster) ? StateTypePushed : StateTypeNotPushed;
    items.push_back(std::move(item));
  }
  for (auto item : on_cluster.Items) {
    if (!isLocallyDeleted(item.ObjectMeta.Name, local)) continue;
    item.Status = StateTypeLocallyDeleted;
    items.push_back(std::move(item));
  }
  return GetMachineReadableFormatForList(std::move(items));
}

}  // namespace zevo::storage
