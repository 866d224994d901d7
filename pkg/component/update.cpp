#include "pkg/component/update.h"

namespace zevo::component {

// The platform client's deployment-configuration rewrites that an update
// needs are not there yet: refuse clearly instead of half-updating.
Status Update(hvclient::Client& /*client*/, config::LocalConfigInfo componentConfig,
              const std::string& /*newSource*/, stream::Writer& /*stdout*/) {
  return Failf("updating the existing component {} is not supported by this build",
               componentConfig.GetName());
}

}  // namespace zevo::component
