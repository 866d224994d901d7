// The bootstrap image the supervisor init container runs.
#pragma once

#include <string>

namespace zevo::kclient::support {

// ZEVO_BOOTSTRAPPER_IMAGE when set (even empty), else the built-in image.
std::string GetBootstrapperImage();

}  // namespace zevo::kclient::support
