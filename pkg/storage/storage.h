// Storage of classic components: named persistent volumes of a size, each
// mounted at a path in the component's container. The local configuration
// declares them; on the cluster each is a claim labelled with the storage
// name (pkg/labels/storage.h) and mounted by the component's deployment
// configuration. Nothing here edits a deployment configuration: Push says
// what to mount and unmount, and component creation and update apply it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "pkg/config/local_config.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/machineoutput/machineoutput.h"

namespace zevo::storage {

using Json = machineoutput::Json;

inline constexpr std::string_view kStorageKind = "storage";
inline constexpr std::string_view kListKind = "List";
// The claim of storage S in application A: NamespaceHalvoreenObject(S, A) and this.
inline constexpr std::string_view kPVCNameSuffix = "-pvc";

// Where a storage stands; set only by ListStorageWithState.
using StorageStatus = std::string;
inline constexpr std::string_view StateTypePushed = "Pushed";
inline constexpr std::string_view StateTypeNotPushed = "Not Pushed";
inline constexpr std::string_view StateTypeLocallyDeleted = "Locally Deleted";
// Set by List on a volume the deployment configuration mounts whose claim is
// gone; such an item is named by the claim and has no size.
inline constexpr std::string_view StateTypeMissing = "Missing";

struct StorageSpec {
  std::string Size;  // "size", left out when empty: as configured, or the claim's canonical request
  std::string Path;  // "path", left out when empty: the mount path
  bool operator==(const StorageSpec&) const = default;
};

// One storage as the commands print it: kind "storage"; metadata holds only
// the name; "status" is a text, left out when empty.
struct Storage {
  machineoutput::TypeMeta TypeMeta;
  machineoutput::ObjectMeta ObjectMeta;
  StorageSpec Spec;
  StorageStatus Status;
  bool operator==(const Storage&) const = default;

  Json ToJson() const;
};

// kind "List"; "items" is null when nothing was added.
struct StorageList {
  machineoutput::TypeMeta TypeMeta;
  std::vector<Storage> Items;

  // A copy of the first item named `storage_name`; an empty Storage when none.
  Storage Get(std::string_view storage_name) const;
  Json ToJson() const;
};

// What Push leaves to the caller: claims to mount (mount path -> created
// claim) and storage to unmount (mount path -> storage name).
struct PushResult {
  std::map<std::string, hvclient::PersistentVolumeClaim> StorageToBeMounted;
  std::map<std::string, std::string> StorageToBeUnMounted;
};

// A Storage of kind "storage" with the name, size and path.
Storage GetMachineReadableFormat(const std::string& storage_name, const std::string& size,
                                 const std::string& path);
StorageList GetMachineReadableFormatForList(std::vector<Storage> storage);
// The configured entries as records (name, size, path), in order.
StorageList ConvertListLocalToMachine(const std::vector<config::ComponentStorageSettings>& storage);

// The claim name of storage S in application A: NamespaceHalvoreenObject(S, A) + "-pvc".
Result<std::string> generatePVCNameFromStorageName(const std::string& storage_name,
                                                   const std::string& application_name);

// Creates the claim of the storage (ReadWriteOnce, the size, the storage
// labels, no owner); "unable to create PVC" also when it exists already.
Result<hvclient::PersistentVolumeClaim> Create(const hvclient::Client& client,
                                               const std::string& storage_name,
                                               const std::string& size,
                                               const std::string& component_name,
                                               const std::string& application_name);

// The one claim labelled with the storage name in the application that
// belongs to the component (or carries no component label); none or several
// is an error naming what was found.
Result<std::string> getPVCNameFromStorageName(const hvclient::Client& client,
                                              const std::string& storage_name,
                                              const std::string& component_name,
                                              const std::string& application_name);

// Deletes the storage's claim (found by getPVCNameFromStorageName).
Status Delete(const hvclient::Client& client, const std::string& storage_name,
              const std::string& component_name, const std::string& application_name);

// Whether a storage entry can be pushed: a name, a size the cluster takes
// (a positive quantity) and a mount path. The error names the entry.
Status ValidateEntry(const std::string& storage_name, const std::string& size,
                     const std::string& path);

// The component's storage in the cluster's order: the labelled claims of the
// application that belong to the component (or carry no component label),
// each with the path the component's deployment configuration mounts it at
// (empty when it does not). The builder data volume and emptyDir volumes are
// passed over; a mounted claim that is gone is listed named by the claim,
// with its path and the status StateTypeMissing; any other mounted volume
// that is no labelled claim fails the listing.
Result<StorageList> List(const hvclient::Client& client, const std::string& component_name,
                         const std::string& application_name);

// List without the claims the component does not mount.
Result<StorageList> ListMounted(const hvclient::Client& client, const std::string& component_name,
                                const std::string& application_name);

// What a push of the storage will change, read and checked before anything
// is changed.
struct PushPlan {
  std::string ComponentName;
  std::string ApplicationName;
  std::vector<Storage> ToDelete;  // mounted, no longer wanted, claim still there
  std::vector<Storage> ToCreate;  // wanted, no claim yet
  // Mount path -> a claim that already carries the storage's and this
  // component's labels (left by an earlier push that failed before mounting).
  std::map<std::string, hvclient::PersistentVolumeClaim> ToMount;
  std::map<std::string, std::string> ToUnmount;  // mount path -> storage name
};

// Reads the cluster and checks every wanted entry (ValidateEntry; for an
// existing component, a mounted storage of the same name with another size
// or path fails with "config mismatch for storage with the same name %s"; a
// claim of the wanted name that belongs to something else fails). Changes
// nothing. A mounted claim that is gone is unmounted (and made again when
// still wanted).
Result<PushPlan> PlanPush(const hvclient::Client& client, const StorageList& wanted,
                          const std::string& component_name, const std::string& application_name,
                          bool is_component_exists);

// Creates the planned claims, each with the success line "Added storage";
// the result holds what to mount (new and found claims) and to unmount. A
// failure leaves the claims made so far, which a later plan mounts.
Result<PushResult> CreatePlanned(const hvclient::Client& client, const PushPlan& plan);

// Deletes the claims of the storage no longer wanted, each with the success
// line "Deleted storage"; done after they are unmounted.
Status DeletePlanned(const hvclient::Client& client, const PushPlan& plan);

// PlanPush, then DeletePlanned and CreatePlanned.
Result<PushResult> Push(const hvclient::Client& client, const StorageList& wanted,
                        const std::string& component_name, const std::string& application_name,
                        bool is_component_exists);

// The configured storage first, in file order ("Pushed" when the component
// mounts a claim of its name, else "Not Pushed", with the configured size and
// path), then the
// cluster's storage without an entry ("Locally Deleted"; a mounted claim
// that is gone keeps "Missing"). A component that is not on the cluster has
// no storage there; a cluster that cannot be read is an error.
Result<StorageList> ListStorageWithState(const hvclient::Client& client,
                                         const config::LocalConfigInfo& local_config,
                                         const std::string& component_name,
                                         const std::string& application_name);

// Whether some item is named `storage_name`, and whether none is.
bool isPushed(std::string_view storage_name, const StorageList& list);
bool isLocallyDeleted(std::string_view storage_name, const StorageList& list);

}  // namespace zevo::storage
