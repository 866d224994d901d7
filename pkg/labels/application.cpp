#include "pkg/labels/application.h"

#include "pkg/version/version.h"

namespace zevo::application::labels {

Labels GetLabels(std::string_view application, bool additional) {
  Labels labels{{std::string(kApplicationLabel), std::string(application)}};
  if (additional) {
    labels.emplace(kApp, application);
    labels.emplace(kManagedBy, kManager);
    labels.emplace(kManagerVersion, version::VERSION);
  }
  return labels;
}

Labels WithOwnLabel(Labels owner, std::string_view key, std::string_view value) {
  owner.emplace(key, value);
  return owner;
}

}  // namespace zevo::application::labels
