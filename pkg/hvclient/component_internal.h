// Steps of the classic component operations that other sources of the client
// share; not for other packages.
#pragma once

#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "pkg/hvclient/hvclient.h"

namespace zevo::hvclient {

// Appends `owner_references` to the claim's as read afresh from the cluster
// and updates it. Fails with "owner references are empty" when none are given
// (nothing is read); the API's errors unchanged.
// Fails with "expected exactly one container in Deployment Config <name>,
// got <count>" unless `dc` has exactly one container.
Status RequireOneContainer(const DeploymentConfig& dc, std::string_view name);

Status updateStorageOwnerReference(const Client& client, const PersistentVolumeClaim& pvc,
                                   const std::vector<OwnerReference>& owner_references);

}  // namespace zevo::hvclient
