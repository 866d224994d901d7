/*
 * Maps devfile volumes to Docker volumes and creates those that do not exist yet. ProcessVolumes
 * settles one Docker name for each distinct devfile volume without creating anything, and its
 * storage list has the form that CreateComponentStorage takes to create what is absent. Both look
 * volumes up by labels, not by Docker name, because a generated name has a random part and cannot
 * be worked out again. Errors are returned at once, with no rollback.
 */
#include "pkg/devfile/adapters/docker/storage/storage.h"

#include "lib/klog/klog.h"
#include "pkg/util/util.h"

namespace zevo::devfile::adapters::docker::storage {
namespace {

::zevo::docker::Labels VolumeLabels(const std::string& componentName,
                                    const std::string& volumeName) {
  // Creation and lookup share these labels. If a key or value changes, volumes created earlier are
  // no longer found and new ones are created beside them.
  return {{"component", componentName}, {"storage-name", volumeName}};
}

}  // namespace

Status Adapter::Create(const std::vector<Storage>& storages) {
  return CreateComponentStorage(Client, storages, ComponentName);
}

Adapter New(common::AdapterContext adapterContext, lclient::Client client) {
  return Adapter(std::move(adapterContext), std::move(client));
}

// Safe to repeat after a failure: volumes created before the error stay, and the next run finds
// them by label and skips them. A volume listed twice is likewise found on its second turn.
Status CreateComponentStorage(const lclient::Client& client, const std::vector<Storage>& storages,
                              const std::string& componentName) {
  for (const auto& storage : storages) {
    const std::string volumeName = storage.Volume.Name.value_or("");
    auto existing = GetExistingVolume(client, volumeName, componentName);
    if (!existing) return std::unexpected(existing.error());
    if (!existing->empty()) continue;
    klog::Infof(3, "Creating a Docker volume for {}", volumeName);
    // The devfile name goes into the label and storage.Name becomes the Docker name.
    if (auto created = Create(client, volumeName, componentName, storage.Name); !created) {
      return WrapFail(created.error(), "Error creating Docker volume for " + volumeName);
    }
  }
  return {};
}

// Both names are plain strings, so swapping them would compile but label the volume with its
// Docker name, and GetExistingVolume would then miss it.
Result<::zevo::docker::Volume> Create(const lclient::Client& client, const std::string& name,
                                      const std::string& componentName,
                                      const std::string& dockerVolName) {
  const auto labels = VolumeLabels(componentName, name);
  klog::Infof(3, "Creating a Docker volume with name {} and labels {}", dockerVolName,
              gofmt::Map(labels));
  auto volume = client.CreateVolume(dockerVolName, labels);
  if (!volume) return WrapFail(volume.error(), "unable to create Docker volume");
  return volume;
}

Result<std::string> GenerateVolNameFromDevfileVol(const std::string& volName,
                                                  const std::string& componentName) {
  // The cut to 45 comes before the random suffix is added, so a long name cannot push the suffix
  // off. For example, "data" and "web" give the base "data-web", which is short enough to stay
  // whole.
  const std::string base = util::TruncateString(volName + "-" + componentName, 45);
  auto name = util::NamespaceHalvoreenObject(base, util::GenerateRandomString(4));
  if (!name) return WrapFail(name.error(), "unable to create namespaced name");
  return name;
}

// Finding nothing is a success with an empty string, so callers test for an error first and for
// emptiness second. One match gives its Docker name; two or more are an error, since nothing here
// could tell which one holds the data.
Result<std::string> GetExistingVolume(const lclient::Client& client, const std::string& volumeName,
                                      const std::string& componentName) {
  const auto labels = VolumeLabels(componentName, volumeName);
  klog::Infof(3, "Checking Docker volume for volume {} and labels {}\n", volumeName,
              gofmt::Map(labels));
  auto volumes = client.GetVolumesByLabel(labels);
  if (!volumes) {
    return WrapFail(volumes.error(),
                    "Unable to get Docker volume with selectors " + gofmt::Map(labels));
  }
  if (volumes->size() == 1) {
    klog::Infof(3, "Found an existing Docker volume for volume {} and labels {}\n", volumeName,
                gofmt::Map(labels));
    return volumes->front().Name;
  }
  if (volumes->size() > 1) return Fail("More than 1 Docker volume found");
  return std::string();
}

// The first use of a devfile volume name settles its Docker name, and later uses share it. If two
// aliases both list "data", the result has one storage entry and one map entry, and the entry
// keeps the volume details from the alias that sorts first.
Result<ProcessedVolumes> ProcessVolumes(
    const lclient::Client& client, const std::string& componentName,
    const std::map<std::string, std::vector<DevfileVolume>>& componentAliasToVolumes) {
  ProcessedVolumes processed;
  for (const auto& [alias, volumes] : componentAliasToVolumes) {
    for (const auto& volume : volumes) {
      const std::string name = volume.Name.value_or("");
      if (processed.volumeNameToDockerVolName.contains(name)) continue;
      klog::Infof(3, "Generating Docker volumes name for {}", name);
      // The name is generated before the lookup, so a failure here ends the call even when a
      // volume already exists.
      auto generated = GenerateVolNameFromDevfileVol(name, componentName);
      if (!generated) return std::unexpected(generated.error());
      auto existing = GetExistingVolume(client, name, componentName);
      if (!existing) return std::unexpected(existing.error());
      std::string dockerName = *generated;
      if (!existing->empty()) {
        klog::Infof(3, "Found an existing Docker volume for {}, volume {} will be re-used", name,
                    *existing);
        // Reusing the name found keeps the component on its present volume; the generated name is
        // dropped.
        dockerName = *existing;
      }
      // Both results must get the same name, or the name looked up for a volume would differ from
      // the one created.
      processed.uniqueStorage.push_back(Storage{dockerName, volume});
      processed.volumeNameToDockerVolName[name] = dockerName;
    }
  }
  return processed;
}

}  // namespace zevo::devfile::adapters::docker::storage
