// The program's build values: its version text and the source revision it was
// built from. Both are fixed when the program is built (CMake's project
// version and the commit checked out at configure time).
#pragma once

#include <string_view>

namespace zevo::version {

// The release text, such as "v0.1.0".
extern const std::string_view VERSION;
// The short source revision, or "unknown" when the tree was not a git checkout.
extern const std::string_view GITCOMMIT;

}  // namespace zevo::version
