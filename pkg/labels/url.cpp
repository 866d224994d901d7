#include "pkg/labels/url.h"

namespace zevo::url::labels {

Labels GetLabels(std::string_view url, std::string_view component, std::string_view application,
                 bool additional) {
  Labels labels = component::labels::GetLabels(component, application, additional);
  labels.emplace(kURLLabel, url);
  return labels;
}

}  // namespace zevo::url::labels
