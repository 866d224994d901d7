// Semantic checks of a decoded devfile beyond its schema.
#pragma once

#include <string>
#include <vector>

#include "lib/base/error.h"
#include "pkg/devfile/parser/data/interface.h"
#include "pkg/devfiletypes/devfile.h"

namespace zevo::devfile::validate {

extern const std::string ErrorNoComponents;
extern const std::string ErrorNoDockerImageComponent;

// Checks the data of any version; only version 1.0.0 has checks.
Status ValidateDevfileData(const parser::data::DevfileData& data);

// At least one component, and at least one of type "dockerimage".
Status ValidateComponents(const std::vector<parser::data::common::DevfileComponent>& components);

}  // namespace zevo::devfile::validate
