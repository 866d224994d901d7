// Classic components: those built from a builder image and run by a platform
// deployment configuration named after the component and its application.
#pragma once

#include <string>

#include "lib/base/error.h"

namespace zevo::hvclient {
class Client;
}

namespace zevo::component {

// Whether the component's deployment configuration exists. The cluster's
// "not found" gives false; any other failure of the read is returned, so that
// a caller never takes an unreadable component for a missing one. "unable to
// create namespaced name" when the two names cannot form the object's name.
Result<bool> Exists(const hvclient::Client& client, const std::string& component_name,
                    const std::string& application_name);

}  // namespace zevo::component
