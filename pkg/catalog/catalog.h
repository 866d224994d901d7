// The catalog of what components can be made from: the builder images (image
// streams) of the current and the shared namespace.
#pragma once

#include <string>

#include "lib/base/error.h"

namespace zevo::hvclient {
class Client;
}

namespace zevo::catalog {

// Whether an image stream `componentType` (current namespace, then the
// shared one) holds the tag `componentVersion`. A stream or tag that is not
// found is an error too, wrapped as "unable to get from catalog".
Result<bool> ComponentExists(const hvclient::Client& client, const std::string& componentType,
                             const std::string& componentVersion);

}  // namespace zevo::catalog
