#include "pkg/labels/component.h"

namespace zevo::component::labels {

Labels GetLabels(std::string_view component, std::string_view application, bool additional) {
  return application::labels::WithOwnLabel(application::labels::GetLabels(application, additional),
                                           kComponentLabel, component);
}

Labels GetTypeLabels(std::string_view image_name, std::string_view image_tag) {
  return {{std::string(kComponentTypeLabel), std::string(image_name)},
          {std::string(kComponentTypeVersion), std::string(image_tag)}};
}

}  // namespace zevo::component::labels
