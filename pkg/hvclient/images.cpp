#include "pkg/hvclient/images.h"

#include <cstdlib>

#ifndef ZEVO_DEFAULT_BOOTSTRAPPER_IMAGE
#define ZEVO_DEFAULT_BOOTSTRAPPER_IMAGE "registry.halvoreen.io/zevo/zevo-init-image:1.1.2"
#endif

namespace zevo::hvclient {

const std::string_view DefaultBootstrapperImage = ZEVO_DEFAULT_BOOTSTRAPPER_IMAGE;

std::string GetBootstrapperImage() {
  if (const char* image = std::getenv(std::string(BootstrapperImageEnvVar).c_str())) return image;
  return std::string(DefaultBootstrapperImage);
}

}  // namespace zevo::hvclient
