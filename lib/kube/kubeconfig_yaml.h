// Reading kubeconfig text to JSON. Not part of lib/kube's interface.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"

namespace zevo::kube::internal {

// The kubeconfig document `text` as JSON, exactly as the YAML reader gives it
// (a key given twice takes the later value; errors and bounds its own). Most
// of a large kubeconfig is certificate and key data: long one-line base64
// values the YAML scanner reads a byte at a time. They are set aside before
// the parse (a short stand-in in their place) and put back after it; when the
// parsed document does not hold every stand-in exactly once, as the value of
// its own key, the text is parsed again whole.
Result<nlohmann::ordered_json> ParseKubeconfigYaml(std::string_view text);

}  // namespace zevo::kube::internal
