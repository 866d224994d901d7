// Steps of the classic component operations that other sources of the client
// share; not for other packages.
#pragma once

#include <vector>

#include "lib/base/error.h"
#include "pkg/hvclient/hvclient.h"

namespace zevo::hvclient {

// Appends `owner_references` to the claim's as read afresh from the cluster
// and updates it. Fails with "owner references are empty" when none are given
// (nothing is read); the API's errors unchanged.
Status updateStorageOwnerReference(const Client& client, const PersistentVolumeClaim& pvc,
                                   const std::vector<OwnerReference>& owner_references);

}  // namespace zevo::hvclient
