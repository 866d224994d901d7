#include "pkg/devfile/validate/validate.h"

#include <fmt/format.h>

#include "lib/klog/klog.h"
#include "pkg/devfile/parser/data/1.0.0/devfile100.h"

namespace zevo::devfile::validate {

const std::string ErrorNoComponents = "no components present";
const std::string ErrorNoDockerImageComponent =
    fmt::format("zevo requires atleast one component of type '{}' in devfile", "dockerimage");

Status ValidateComponents(const std::vector<parser::data::common::DevfileComponent>& components) {
  if (components.empty()) return Fail(ErrorNoComponents);
  for (const auto& component : components) {
    if (component.Type == "dockerimage") return {};
  }
  return Fail(ErrorNoDockerImageComponent);
}

Status ValidateDevfileData(const parser::data::DevfileData& data) {
  if (auto* v100 = dynamic_cast<const parser::data::version100::Devfile100*>(&data)) {
    if (auto s = ValidateComponents(v100->Components); !s) return s;
  }
  klog::Infof(4, "Successfully validated devfile sections");
  return {};
}

}  // namespace zevo::devfile::validate
