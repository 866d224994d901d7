#include "pkg/labels/url.h"

namespace zevo::url::labels {

Labels GetLabels(std::string_view url, std::string_view component, std::string_view application,
                 bool additional) {
  return application::labels::WithOwnLabel(
      component::labels::GetLabels(component, application, additional), kURLLabel, url);
}

}  // namespace zevo::url::labels
