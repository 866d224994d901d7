// Classic components: those built from a builder image and run by a platform
// deployment configuration named after the component and its application.
#pragma once

#include <string>

#include "lib/base/error.h"

namespace zevo::hvclient {
class Client;
}

namespace zevo::component {

// Whether the component's deployment configuration exists. A configuration
// that cannot be read, for any reason, gives false and no error; the only
// error is "unable to create namespaced name" when the two names cannot form
// the object's name.
Result<bool> Exists(hvclient::Client& client, const std::string& component_name,
                    const std::string& application_name);

}  // namespace zevo::component
