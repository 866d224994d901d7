/*
 * Manages the persistent volume claims behind a component's storage and works out what a push has
 * to change. A claim is tied to its storage, component and application through labels, while its
 * mount path comes from the deployment configuration, so listing joins the two. Push first builds
 * a PushPlan without changing the cluster, then deletes the claims no longer wanted, then creates
 * the new ones. It does not touch the deployment configuration itself: the returned PushResult
 * tells the caller which paths to mount and unmount. ListStorageWithState compares the local
 * configuration with the same listing and gives each storage its state.
 */
#include "pkg/storage/storage.h"

#include <set>

#include <fmt/format.h>

#include "lib/klog/klog.h"
#include "lib/quantity/quantity.h"
#include "pkg/labels/application.h"
#include "pkg/labels/component.h"
#include "pkg/labels/storage.h"
#include "pkg/log/log.h"
#include "pkg/util/util.h"

namespace zevo::storage {
namespace {

using application::labels::kApplicationLabel;
using component::labels::kComponentLabel;
using labels::kStorageLabel;

// The storage name of a claim: its storage label, empty without.
std::string getStorageFromPVC(const hvclient::PersistentVolumeClaim& pvc) {
  // The labels are held in a local so that find and end refer to one and the same map.
  auto pvc_labels = pvc.Labels();
  auto it = pvc_labels.find(std::string(kStorageLabel));
  return it == pvc_labels.end() ? "" : it->second;
}

// The claim's requested storage in the canonical quantity text; "0" when it
// requests none. A request that does not parse is shown as written.
std::string RequestedSize(const hvclient::PersistentVolumeClaim& pvc) {
  std::string text = pvc.StringAt({"spec", "resources", "requests", "storage"});
  // A claim without a request still gets a size, so an empty size in a listing marks only a claim
  // that is gone.
  if (text.empty()) return "0";
  auto parsed = quantity::Quantity::Parse(text);
  return parsed ? parsed->String() : text;
}

// The size as the cluster writes it back; the text itself when it does not parse.
std::string CanonicalSize(const std::string& size) {
  // Has to produce the same text as RequestedSize, because PlanPush compares the two as strings to
  // decide whether a leftover claim fits.
  auto parsed = quantity::Quantity::Parse(size);
  return parsed ? parsed->String() : size;
}

// Whether the claim is of the application and of the component (or of no
// component in particular).
bool BelongsTo(const hvclient::PersistentVolumeClaim& pvc, const std::string& component_name,
               const std::string& application_name) {
  // The application label is required and must match. The component label is checked only if
  // present, so a claim without one counts for every component of its application.
  auto pvc_labels = pvc.Labels();
  auto app = pvc_labels.find(std::string(kApplicationLabel));
  if (app == pvc_labels.end() || app->second != application_name) return false;
  auto instance = pvc_labels.find(std::string(kComponentLabel));
  return instance == pvc_labels.end() || instance->second == component_name;
}

// Items by name; for a name that occurs twice the later one wins.
std::map<std::string, const Storage*> ByName(const StorageList& list) {
  // The pointers refer into the list passed in, which must outlive the map and must not grow or
  // shrink meanwhile.
  std::map<std::string, const Storage*> out;
  for (const auto& item : list.Items) out[item.ObjectMeta.Name] = &item;
  return out;
}

}  // namespace

// ---- Records ----

Json Storage::ToJson() const {
  // An empty size or path is left out of the document instead of being written as an empty string,
  // and an empty status is handed on as null.
  Json spec = Json::object();
  if (!Spec.Size.empty()) spec["size"] = Spec.Size;
  if (!Spec.Path.empty()) spec["path"] = Spec.Path;
  return machineoutput::ObjectDocument(TypeMeta, ObjectMeta, std::move(spec),
                                       Status.empty() ? Json(nullptr) : Json(Status));
}

Storage StorageList::Get(std::string_view storage_name) const {
  return machineoutput::FindNamed(Items, storage_name);
}

Json StorageList::ToJson() const {
  return machineoutput::ListDocument(TypeMeta, Items, machineoutput::EmptyItems::kNull);
}

Storage GetMachineReadableFormat(const std::string& storage_name, const std::string& size,
                                 const std::string& path) {
  Storage storage;
  storage.TypeMeta = {std::string(kStorageKind), machineoutput::kAPIVersion};
  storage.ObjectMeta.Name = storage_name;
  // The fields are set by position, size before path. Status stays empty until a caller gives it
  // one.
  storage.Spec = {size, path};
  return storage;
}

StorageList GetMachineReadableFormatForList(std::vector<Storage> storage) {
  return machineoutput::NewList<StorageList>(std::move(storage));
}

StorageList ConvertListLocalToMachine(
    const std::vector<config::ComponentStorageSettings>& storage) {
  std::vector<Storage> items;
  items.reserve(storage.size());
  for (const auto& entry : storage) {
    // Sizes are taken over exactly as the configuration has them; nothing is parsed or validated
    // at this point.
    items.push_back(GetMachineReadableFormat(entry.Name, entry.Size, entry.Path));
  }
  return GetMachineReadableFormatForList(std::move(items));
}

// Compares names only, not sizes or paths. What a hit means depends on the list given:
// ListStorageWithState passes the mounted storage here.
bool isPushed(std::string_view storage_name, const StorageList& list) {
  for (const auto& item : list.Items) {
    if (item.ObjectMeta.Name == storage_name) return true;
  }
  return false;
}

// The same search turned round, so the list to pass here is the local configuration and not the
// cluster's.
bool isLocallyDeleted(std::string_view storage_name, const StorageList& list) {
  return !isPushed(storage_name, list);
}

// ---- Claims ----

Result<std::string> generatePVCNameFromStorageName(const std::string& storage_name,
                                                   const std::string& application_name) {
  // The claim name is built from the storage and the application, without the component. Two
  // components of one application that use the same storage name therefore arrive at the same
  // claim name, a clash that PlanPush checks for.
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
  // These labels are the only way back from the claim to its storage: listing and deleting go by
  // them and not by the claim's name.
  auto pvc_labels = labels::GetLabels(storage_name, component_name, application_name, true);
  klog::Infof(4, "Got labels for PVC: {}", gofmt::Map(pvc_labels));
  auto pvc = client.CreatePVC(*pvc_name, size, pvc_labels, {});
  if (!pvc) return WrapFail(pvc.error(), "unable to create PVC");
  return std::move(*pvc);
}

Result<std::string> getPVCNameFromStorageName(const hvclient::Client& client,
                                              const std::string& storage_name,
                                              const std::string& component_name,
                                              const std::string& application_name) {
  // The component is left out of the selector and checked afterwards with BelongsTo. A selector
  // demanding the component label would miss claims that carry none.
  std::string selector =
      util::ConvertLabelsToSelector({{std::string(kStorageLabel), storage_name},
                                     {std::string(kApplicationLabel), application_name}});
  auto pvcs = client.GetPVCsFromSelector(selector);
  if (!pvcs) {
    return WrapFail(pvcs.error(), fmt::format("unable to get PVC names for selector {}", selector));
  }
  std::vector<std::string> names;
  for (const auto& pvc : *pvcs) {
    if (BelongsTo(pvc, component_name, application_name)) names.push_back(pvc.Name());
  }
  // Neither none nor several will do, since Delete removes whatever claim this returns. With two
  // matches the error gives the count 2 and both names, and nothing is deleted.
  if (names.size() != 1) {
    return Failf("expected exactly one PVC attached to storage {}, but got {}, {}", storage_name,
                 names.size(), gofmt::List(names));
  }
  return names.front();
}

Status Delete(const hvclient::Client& client, const std::string& storage_name,
              const std::string& component_name, const std::string& application_name) {
  // The claim is found by its labels and its name is not generated anew, so a claim named by some
  // other scheme is deleted as well.
  auto pvc_name = getPVCNameFromStorageName(client, storage_name, component_name, application_name);
  if (!pvc_name) {
    return WrapFail(pvc_name.error(),
                    fmt::format("unable to get PVC for storage {}", storage_name));
  }
  if (auto deleted = client.DeletePVC(*pvc_name); !deleted) {
    return WrapFail(deleted.error(), fmt::format("unable to delete PVC {}", *pvc_name));
  }
  return {};
}

// Checks name, size and path in that order and reports the first problem. The path is required
// because an empty one is how this code recognises storage that is not mounted.
Status ValidateEntry(const std::string& storage_name, const std::string& size,
                     const std::string& path) {
  if (storage_name.empty()) return Fail("storage name must not be empty");
  auto quantity = quantity::Quantity::Parse(size);
  if (!quantity) {
    return Failf("invalid size {} of storage {}: {}", size, storage_name, quantity.error().What());
  }
  // Parsing alone is not enough: "0" is a well-formed quantity with sign 0 and a negative amount
  // has sign -1, and both are refused here.
  if (quantity->Sign() <= 0) {
    return Failf("invalid size {} of storage {}: the size must be greater than zero", size,
                 storage_name);
  }
  if (path.empty()) return Failf("storage {} has no mount path", storage_name);
  return {};
}

namespace {

// List; with `absent_is_empty`, a component without a deployment
// configuration has no storage instead of failing.
Result<StorageList> ListOf(const hvclient::Client& client, const std::string& component_name,
                           const std::string& application_name, bool absent_is_empty) {
  // Joins three sources: the component's deployment configuration for the mounts, the labelled
  // claims for names and sizes, and a single look-up for a mounted claim that is not among them.
  std::string dc_selector =
      util::ConvertLabelsToSelector({{std::string(kApplicationLabel), application_name},
                                     {std::string(kComponentLabel), component_name}});
  const std::string dc_failure =
      fmt::format("unable to get Deployment Config associated with component {}", component_name);
  // The look-up of exactly one configuration further down fails when there is none. The plain
  // listing comes first to tell "not there yet" from a real failure.
  if (absent_is_empty) {
    auto dcs = client.GetDeploymentConfigsFromSelector(dc_selector);
    if (!dcs) return WrapFail(dcs.error(), dc_failure);
    if (dcs->empty()) return GetMachineReadableFormatForList({});
  }
  auto dc = client.GetOneDeploymentConfigFromSelector(dc_selector);
  if (!dc) return WrapFail(dc.error(), dc_failure);

  // Selects on the presence of the storage label alone, so claims of other components and
  // applications come back too. The mounts are resolved by claim name against this full set;
  // narrowing to the component happens when the items are built.
  auto pvcs = client.GetPVCsFromSelector(std::string(kStorageLabel));
  if (!pvcs) {
    return WrapFail(pvcs.error(),
                    fmt::format("unable to get PVC using selector {}", kStorageLabel));
  }
  // Points into the claims fetched above, which stay unchanged until the function returns.
  std::map<std::string, const hvclient::PersistentVolumeClaim*> by_name;
  for (const auto& pvc : *pvcs) by_name[pvc.Name()] = &pvc;

  // Storage name -> mount path.
  std::map<std::string, std::string> paths;
  // Mounted claims that are gone, in mount order: claim name -> mount path.
  std::vector<std::pair<std::string, std::string>> missing;
  for (const auto& mount : hvclient::GetVolumeMountsFromDC(*dc)) {
    std::string volume = mount.value("name", "");
    // An emptyDir volume has no claim behind it and is not storage in this sense.
    if (hvclient::IsVolumeAnEmptyDir(volume, *dc)) continue;
    std::string pvc_name = hvclient::GetPVCNameFromVolumeMountName(volume, *dc);
    if (pvc_name.empty()) return Failf("no PVC associated with Volume Mount {}", volume);
    auto found = by_name.find(pvc_name);
    if (found == by_name.end()) {
      // This volume's claim does not carry the storage label, so its absence from the map is
      // expected and it is left out of the listing.
      if (hvclient::IsAppSupervisorDVolume(volume, dc->Name())) continue;
      // A claim deleted by an update that failed before unmounting it: the
      // rest of the storage still reads, and the next push unmounts it.
      auto claim = client.GetPVCFromName(pvc_name);
      // The claim exists but was not among the labelled ones, so it is mounted without being known
      // as storage. That is an error; only a definite "not found" counts as missing, and any other
      // failure is passed on.
      if (claim) return Failf("unable to get PVC {}", pvc_name);
      if (!claim.error().IsNotFound()) {
        return WrapFail(claim.error(), fmt::format("unable to get PVC {}", pvc_name));
      }
      missing.emplace_back(pvc_name, mount.value("mountPath", ""));
      continue;
    }
    // Keyed by storage name, so that a claim mounted at two paths keeps the later one.
    paths[getStorageFromPVC(*found->second)] = mount.value("mountPath", "");
  }

  std::vector<Storage> items;
  // Unmounted claims are included with an empty path. ListMounted and ListStorageWithState rely on
  // that to tell them from mounted ones.
  for (const auto& pvc : *pvcs) {
    if (!BelongsTo(pvc, component_name, application_name)) continue;
    if (pvc.Name().empty()) return Fail("no PVC associated");
    std::string storage_name = getStorageFromPVC(pvc);
    auto path = paths.find(storage_name);
    items.push_back(GetMachineReadableFormat(storage_name, RequestedSize(pvc),
                                             path == paths.end() ? "" : path->second));
  }
  // The storage label went with the claim, so the claim's own name takes the place of the storage
  // name. The size is unknown and stays empty.
  for (const auto& [claim, path] : missing) {
    Storage gone = GetMachineReadableFormat(claim, "", path);
    gone.Status = StateTypeMissing;
    items.push_back(std::move(gone));
  }
  return GetMachineReadableFormatForList(std::move(items));
}

}  // namespace

Result<StorageList> List(const hvclient::Client& client, const std::string& component_name,
                         const std::string& application_name) {
  // A component without a deployment configuration is an error here, which is why PlanPush does
  // not ask for one that does not exist yet.
  return ListOf(client, component_name, application_name, false);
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
    // Missing claims have a path and so pass this filter, which PlanPush needs in order to plan
    // their unmounting.
    if (!item.Spec.Path.empty()) mounted.push_back(std::move(item));
  }
  return GetMachineReadableFormatForList(std::move(mounted));
}

Result<PushPlan> PlanPush(const hvclient::Client& client, const StorageList& wanted,
                          const std::string& component_name, const std::string& application_name,
                          bool is_component_exists) {
  // Entries are validated before the first request to the cluster, so a bad one is refused
  // whatever state the component is in.
  for (const auto& item : wanted.Items) {
    if (Status valid = ValidateEntry(item.ObjectMeta.Name, item.Spec.Size, item.Spec.Path);
        !valid) {
      return Fail(valid.error());
    }
  }
  StorageList on_cluster;
  // For a new component the list stays empty, so nothing is compared or deleted and every wanted
  // storage goes through the check for leftover claims.
  if (is_component_exists) {
    auto mounted = ListMounted(client, component_name, application_name);
    if (!mounted) return Fail(mounted.error());
    on_cluster = std::move(*mounted);
  }
  PushPlan plan;
  plan.ComponentName = component_name;
  plan.ApplicationName = application_name;
  // Holds pointers into on_cluster.Items, which must not be altered from here on.
  std::map<std::string, const Storage*> present;  // storage name -> mounted item
  for (const auto& have : on_cluster.Items) {
    if (have.Status == StateTypeMissing) {
      // Only the mount is left of such a storage, so it is unmounted but not put into ToDelete,
      // where Delete would find no claim and fail. The value is the claim's name here, while for
      // deleted storage it is the storage name.
      plan.ToUnmount[have.Spec.Path] = have.ObjectMeta.Name;
    } else {
      present[have.ObjectMeta.Name] = &have;
    }
  }
  const auto wanted_by_name = ByName(wanted);

  // Claims hold the user's data: every mismatch is found before anything is
  // deleted, so a refused push leaves the cluster as it was.
  for (const auto& [name, have] : present) {
    // A mounted storage that is no longer wanted is no mismatch; the next loop plans its removal.
    auto want = wanted_by_name.find(name);
    if (want == wanted_by_name.end()) continue;
    if (want->second->Spec.Size != have->Spec.Size || want->second->Spec.Path != have->Spec.Path) {
      return Failf("config mismatch for storage with the same name {}", name);
    }
  }
  std::set<std::string> deleted_names;
  for (const auto& have : on_cluster.Items) {
    const std::string& name = have.ObjectMeta.Name;
    if (have.Status == StateTypeMissing || wanted_by_name.contains(name)) continue;
    // A name is planned for deletion once. Storage "data" at /data that is not wanted gives one
    // ToDelete entry and ToUnmount["/data"] = "data".
    if (!deleted_names.insert(name).second) continue;
    plan.ToDelete.push_back(have);
    plan.ToUnmount[have.Spec.Path] = name;
  }
  std::set<std::string> planned;
  for (const auto& item : wanted.Items) {
    const std::string& name = item.ObjectMeta.Name;
    // Whatever is still present has passed the comparison above and needs no work. A name repeated
    // among the wanted entries is planned once, as a second creation would clash with the first.
    if (present.contains(name) || !planned.insert(name).second) continue;
    auto pvc_name = generatePVCNameFromStorageName(name, application_name);
    if (!pvc_name) return WrapFail(pvc_name.error(), "unable to create namespaced name");
    // A claim of this name may be left from a push that failed before
    // mounting it: this component's is mounted, anything else is refused
    // now rather than half-way.
    auto existing = client.GetPVCFromName(*pvc_name);
    if (!existing) {
      // Only "not found" clears the way for creating the claim. Any other failure leaves open
      // whether the name is taken, so the plan is given up.
      if (!existing.error().IsNotFound()) {
        return WrapFail(existing.error(), fmt::format("unable to get PVC {}", *pvc_name));
      }
      plan.ToCreate.push_back(item);
      continue;
    }
    // Both the storage label and the owner have to fit. If component a of an application already
    // holds storage "data", component b asking for "data" meets the same claim name and is
    // refused.
    if (getStorageFromPVC(*existing) != name ||
        !BelongsTo(*existing, component_name, application_name)) {
      return Failf(
          "unable to create PVC {} for storage {}: a claim of that name already exists "
          "and belongs to another storage or component",
          *pvc_name, name);
    }
    // Both sides are brought to canonical text first, so two spellings of the same amount do not
    // count as a mismatch.
    if (RequestedSize(*existing) != CanonicalSize(item.Spec.Size)) {
      return Failf("config mismatch for storage with the same name {}", name);
    }
    plan.ToMount[item.Spec.Path] = std::move(*existing);
  }
  return plan;
}

// Carries out the creating half of a plan. The result starts from the plan's own mounts and
// unmounts and gains each new claim under its path.
Result<PushResult> CreatePlanned(const hvclient::Client& client, const PushPlan& plan) {
  PushResult result;
  result.StorageToBeUnMounted = plan.ToUnmount;
  result.StorageToBeMounted = plan.ToMount;
  for (const auto& item : plan.ToCreate) {
    const std::string& name = item.ObjectMeta.Name;
    auto pvc = Create(client, name, item.Spec.Size, plan.ComponentName, plan.ApplicationName);
    // Claims created before the failure stay on the cluster. The next PlanPush finds them by name
    // and puts them into ToMount instead of creating them again.
    if (!pvc) return Fail(pvc.error());
    log::Successf("Added storage {} to {}", name, plan.ComponentName);
    result.StorageToBeMounted[item.Spec.Path] = std::move(*pvc);
  }
  // These claims existed already, so nothing is done to them here. The plan stores them by path,
  // and the storage name for the message is read back from the label.
  for (const auto& [path, pvc] : plan.ToMount) {
    log::Successf("Added storage {} to {}", getStorageFromPVC(pvc), plan.ComponentName);
  }
  return result;
}

// Stops at the first failure. Claims deleted by then are gone while their mounts remain, the state
// that ListOf reports as missing.
Status DeletePlanned(const hvclient::Client& client, const PushPlan& plan) {
  for (const auto& item : plan.ToDelete) {
    const std::string& name = item.ObjectMeta.Name;
    if (auto deleted = Delete(client, name, plan.ComponentName, plan.ApplicationName); !deleted) {
      return Fail(deleted.error());
    }
    log::Successf("Deleted storage {} from {}", name, plan.ComponentName);
  }
  return {};
}

Result<PushResult> Push(const hvclient::Client& client, const StorageList& wanted,
                        const std::string& component_name, const std::string& application_name,
                        bool is_component_exists) {
  auto plan = PlanPush(client, wanted, component_name, application_name, is_component_exists);
  if (!plan) return Fail(plan.error());
  // Deletion begins only once the complete plan stands, and creation only once every deletion has
  // succeeded.
  if (Status deleted = DeletePlanned(client, *plan); !deleted) return Fail(deleted.error());
  return CreatePlanned(client, *plan);
}

Result<StorageList> ListStorageWithState(const hvclient::Client& client,
                                         const config::LocalConfigInfo& local_config,
                                         const std::string& component_name,
                                         const std::string& application_name) {
  auto configured = local_config.StorageList();
  if (!configured) return Fail(configured.error());
  StorageList local = ConvertListLocalToMachine(*configured);

  // A component that is configured but was never pushed has no deployment configuration. With true
  // that gives an empty list, and every local entry comes out as not pushed.
  auto on_cluster = ListOf(client, component_name, application_name, true);
  if (!on_cluster) return Fail(on_cluster.error());
  // A claim the component does not mount (one a failed push left) is not
  // pushed yet: the next push mounts it.
  StorageList mounted;
  for (const auto& item : on_cluster->Items) {
    if (item.Status != StateTypeMissing && !item.Spec.Path.empty()) mounted.Items.push_back(item);
  }

  std::vector<Storage> items;
  // With a and b configured and b and c mounted, a is not pushed, b is pushed and c is locally
  // deleted. Local entries come first and keep the order of the configuration.
  for (auto item : local.Items) {
    item.Status = isPushed(item.ObjectMeta.Name, mounted) ? StateTypePushed : StateTypeNotPushed;
    items.push_back(std::move(item));
  }
  for (auto item : on_cluster->Items) {
    // Has to come before the name check: a missing item bears its claim's name, which would
    // normally match no local entry, and its state would be overwritten with locally deleted.
    if (item.Status == StateTypeMissing) {
      items.push_back(std::move(item));
      continue;
    }
    // Names in the local configuration were handled by the loop above. An unmounted claim that is
    // not configured passes this check as well and is listed as locally deleted.
    if (!isLocallyDeleted(item.ObjectMeta.Name, local)) continue;
    item.Status = StateTypeLocallyDeleted;
    items.push_back(std::move(item));
  }
  return GetMachineReadableFormatForList(std::move(items));
}

}  // namespace zevo::storage
