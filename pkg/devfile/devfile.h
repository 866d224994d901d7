// Reading a devfile with the semantic checks.
#pragma once

#include <string>

#include "lib/base/error.h"
#include "pkg/devfile/parser/parser.h"

namespace zevo::devfile {

// The parser's Parse followed by the semantic checks of pkg/devfile/validate.
Result<parser::DevfileObj> Parse(const std::string& path);

}  // namespace zevo::devfile
