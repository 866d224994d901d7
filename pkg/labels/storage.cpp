#include "pkg/labels/storage.h"

namespace zevo::storage::labels {

Labels GetLabels(std::string_view storage, std::string_view component, std::string_view application,
                 bool additional) {
  Labels labels = component::labels::GetLabels(component, application, additional);
  labels.emplace(kStorageLabel, storage);
  return labels;
}

}  // namespace zevo::storage::labels
