// The labels of a storage's persistent volume claim.
#pragma once

#include <string_view>

#include "pkg/labels/component.h"

namespace zevo::storage::labels {

// The storage's own name; a claim without it is not storage (the builder
// data claim, for one).
inline constexpr std::string_view kStorageLabel = "app.kubernetes.io/storage-name";

using Labels = component::labels::Labels;

// A new map: the component's labels (component::labels::GetLabels with the
// same `additional`) plus kStorageLabel = storage.
Labels GetLabels(std::string_view storage, std::string_view component, std::string_view application,
                 bool additional);

}  // namespace zevo::storage::labels
