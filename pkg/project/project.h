// Projects of the platform: the cluster namespaces a user works in.
#pragma once

#include <string>

#include "lib/base/error.h"

namespace zevo::hvclient {
class Client;
}

namespace zevo::project {

// Whether the project can be read. A project that does not exist, or that the
// user may not see, gives false and no error; any other failure of the
// lookup gives false and that error.
Result<bool> Exists(hvclient::Client& client, const std::string& project_name);

}  // namespace zevo::project
