#include "pkg/kclient/support.h"

#include <cstdlib>
#include <string_view>

namespace zevo::kclient::support {

namespace {
constexpr std::string_view kDefaultBootstrapperImage = "registry.halvoreen.io/zevo/zevo-init:1.1.2";
}  // namespace

std::string GetBootstrapperImage() {
  if (const char* image = std::getenv("ZEVO_BOOTSTRAPPER_IMAGE")) return image;
  return std::string(kDefaultBootstrapperImage);
}

}  // namespace zevo::kclient::support
