#include "pkg/labels/storage.h"

namespace zevo::storage::labels {

Labels GetLabels(std::string_view storage, std::string_view component, std::string_view application,
                 bool additional) {
  return application::labels::WithOwnLabel(
      component::labels::GetLabels(component, application, additional), kStorageLabel, storage);
}

}  // namespace zevo::storage::labels
