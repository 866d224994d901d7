/*
 * Defines the build values from macros; the header's extern makes them linkable.
 */
#include "pkg/version/version.h"

namespace zevo::version {

const std::string_view VERSION = ZEVO_VERSION_TEXT;
const std::string_view GITCOMMIT = ZEVO_GITCOMMIT_TEXT;

}  // namespace zevo::version
