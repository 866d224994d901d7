// The Docker volumes of a devfile component's volumes: named once, labelled
// with the component and the devfile volume, and found again by those labels
// on every later push.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/docker/types.h"
#include "pkg/devfile/adapters/common/adapter.h"
#include "pkg/lclient/lclient.h"

namespace zevo::devfile::adapters::docker::storage {

using common::DevfileVolume;
using common::Storage;

// The StorageAdapter of the Docker push target.
class Adapter : public common::StorageAdapter, public common::AdapterContext {
 public:
  Adapter(common::AdapterContext context, lclient::Client client)
      : common::AdapterContext(std::move(context)), Client(std::move(client)) {}

  // CreateComponentStorage with this adapter's client and component.
  Status Create(const std::vector<Storage>& storages) override;

  lclient::Client Client;
};

Adapter New(common::AdapterContext adapterContext, lclient::Client client);

// Creates the volumes of `storages` that no volume labelled for the
// component and devfile volume stands for yet.
Status CreateComponentStorage(const lclient::Client& client, const std::vector<Storage>& storages,
                              const std::string& componentName);

// A volume `dockerVolName` labelled {"component": componentName,
// "storage-name": volumeName}.
Result<::zevo::docker::Volume> Create(const lclient::Client& client, const std::string& name,
                                      const std::string& componentName,
                                      const std::string& dockerVolName);

// "<volume>-<component>" cut to 45 bytes, "-" and 4 random letters.
Result<std::string> GenerateVolNameFromDevfileVol(const std::string& volName,
                                                  const std::string& componentName);

// The name of the one volume labelled for the component and devfile volume;
// empty when there is none, an error when there are several.
Result<std::string> GetExistingVolume(const lclient::Client& client, const std::string& volumeName,
                                      const std::string& componentName);

// One Storage per distinct devfile volume name, reusing the Docker volume
// an earlier push made for it, and the map from devfile volume name to
// Docker volume name. Creates nothing.
struct ProcessedVolumes {
  std::vector<Storage> uniqueStorage;
  std::map<std::string, std::string> volumeNameToDockerVolName;
};
Result<ProcessedVolumes> ProcessVolumes(
    const lclient::Client& client, const std::string& componentName,
    const std::map<std::string, std::vector<DevfileVolume>>& componentAliasToVolumes);

}  // namespace zevo::devfile::adapters::docker::storage
