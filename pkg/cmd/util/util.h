// Path helpers of the login library: making kubeconfig file paths absolute
// and relative, lexically.
#pragma once

#include <string>

#include "lib/base/error.h"

namespace zevo::cmd::util {

// `path` unchanged when it starts with "/"; else joined to `base` (the
// working directory when `base` is empty) and cleaned. Fails only when the
// working directory cannot be read.
Result<std::string> MakeAbs(const std::string& path, const std::string& base);
// The lexical path from `base` to `path`; "" for an empty path. Fails when
// no relative path can be formed.
Result<std::string> MakeRelative(const std::string& path, const std::string& base);

}  // namespace zevo::cmd::util
