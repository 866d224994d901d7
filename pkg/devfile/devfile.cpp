/*
 * Parses the devfile at a path and returns the object only if its data also passes semantic
 * validation.
 */
#include "pkg/devfile/devfile.h"

#include "pkg/devfile/validate/validate.h"

namespace zevo::devfile {

Result<parser::DevfileObj> Parse(const std::string& path) {
  auto obj = parser::Parse(path);
  if (!obj) return obj;
  if (auto s = validate::ValidateDevfileData(*obj->Data); !s) return std::unexpected(s.error());
  return obj;
}

}  // namespace zevo::devfile
