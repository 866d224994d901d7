// The labels of a URL's cluster object (route or ingress).
#pragma once

#include <string_view>

#include "pkg/labels/component.h"

namespace zevo::url::labels {

// The URL's own name; records built from cluster objects take it from here.
inline constexpr std::string_view kURLLabel = "zevo.halvoreen.io/url-name";

using Labels = component::labels::Labels;

// A new map: the component's labels (component::labels::GetLabels with the
// same `additional`) plus kURLLabel = url.
Labels GetLabels(std::string_view url, std::string_view component, std::string_view application,
                 bool additional);

}  // namespace zevo::url::labels
