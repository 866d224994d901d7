// The persistent volume claims behind a devfile component's volumes on
// Kubernetes: their names, finding them again by labels, and creating them
// owned by the component's Deployment.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "pkg/devfile/adapters/common/adapter.h"
#include "pkg/kclient/kclient.h"

namespace zevo::devfile::adapters::kubernetes::storage {

// Label keys of a claim: the component and the devfile volume it serves.
inline constexpr std::string_view ComponentLabel = "component";
inline constexpr std::string_view StorageLabel = "storage-name";

// The StorageAdapter of the Kubernetes target.
struct Adapter : common::AdapterContext, common::StorageAdapter {
  Adapter(kclient::Client client, common::AdapterContext context);

  kclient::Client Client;

  // CreateComponentStorage with the adapter's client and component name.
  Status Create(const std::vector<common::Storage>& storages) override;
};

// Creates the claim of each storage that has none yet (found by its labels);
// existing claims are left as they are.
Status CreateComponentStorage(const kclient::Client& client,
                              const std::vector<common::Storage>& storages,
                              const std::string& component_name);

// One claim named `pvc_name` of `size`, labelled with the component and the
// volume, owned by the component's Deployment (which must exist).
Result<nlohmann::json> Create(const kclient::Client& client, const std::string& name,
                              const std::string& size, const std::string& component_name,
                              const std::string& pvc_name);

// "<volume>-<component>" cut to 45 characters, then "-" and 4 random letters.
Result<std::string> GeneratePVCNameFromDevfileVol(const std::string& volume_name,
                                                  const std::string& component_name);

// The name of the one claim labelled with the component and the volume; empty
// when there is none; an error when there are several or the list fails.
Result<std::string> GetExistingPVC(const kclient::Client& client, const std::string& volume_name,
                                   const std::string& component_name);

}  // namespace zevo::devfile::adapters::kubernetes::storage
