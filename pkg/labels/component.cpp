#include "pkg/labels/component.h"

namespace zevo::component::labels {

Labels GetLabels(std::string_view component, std::string_view application, bool additional) {
  Labels labels = application::labels::GetLabels(application, additional);
  labels.emplace(kComponentLabel, component);
  return labels;
}

Labels GetTypeLabels(std::string_view image_name, std::string_view image_tag) {
  return {{std::string(kComponentTypeLabel), std::string(image_name)},
          {std::string(kComponentTypeVersion), std::string(image_tag)}};
}

}  // namespace zevo::component::labels
