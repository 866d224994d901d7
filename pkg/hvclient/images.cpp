/*
 * Picks the bootstrap image name, reading the environment afresh on each call.
 */
#include "pkg/hvclient/images.h"

#include <cstdlib>

#ifndef ZEVO_DEFAULT_BOOTSTRAPPER_IMAGE
#error "ZEVO_DEFAULT_BOOTSTRAPPER_IMAGE comes from the CMake cache setting of the same name"
#endif

namespace zevo::hvclient {

const std::string_view DefaultBootstrapperImage = ZEVO_DEFAULT_BOOTSTRAPPER_IMAGE;

std::string GetBootstrapperImage() {
  // getenv needs null-terminated text, which a string_view doesn't promise, hence the temporary
  // string.
  if (const char* image = std::getenv(std::string(BootstrapperImageEnvVar).c_str())) return image;
  return std::string(DefaultBootstrapperImage);
}

}  // namespace zevo::hvclient
