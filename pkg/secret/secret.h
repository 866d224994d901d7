// The link secrets of a classic component: one per port of its service,
// annotated "component-port" with the port. `link` and `unlink` use one.
#pragma once

#include <string>
#include <vector>

#include "lib/base/error.h"
#include "pkg/hvclient/catalog_objects.h"

namespace zevo::hvclient {
class Client;
}

namespace zevo::secret {

// The secret of component `component_name` of the application to link with:
// the one whose port annotation is `port`, or the only one when `port` is
// empty. Fails when there is none, or when the choice is not clear.
Result<std::string> DetermineSecretName(const hvclient::Client& client,
                                        const std::string& component_name,
                                        const std::string& application_name,
                                        const std::string& port);

// The port annotation of each secret, in order ("" where it is missing).
std::vector<std::string> availablePorts(const std::vector<hvclient::Secret>& secrets);

}  // namespace zevo::secret
