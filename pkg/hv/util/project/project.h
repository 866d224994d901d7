// Who the user of a connection is, and whether the user may request
// projects: the two questions the login flow asks the cluster.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "lib/base/error.h"
#include "lib/kube/rest_config.h"

namespace zevo::hv::util::project {

struct User {
  std::string name;
};

// The name given to a bearer-token identity the cluster cannot name. It is
// the same for every such login and never derived from the token.
inline constexpr std::string_view kTokenIdentityName = "token-user";

// The user "~" of the platform's user API. When the cluster answers
// NotFound or Forbidden: the token identity for settings with a bearer
// token, else the basic-auth user name, else that error.
Result<User> WhoAmI(const kube::RestConfig& config);

// The metadata.name of an object the server answered with; "" when it has
// none. Any field of the wrong type is an error naming `what`.
Result<std::string> ObjectName(const nlohmann::json& object, std::string_view what);

// Whether subject access reviews allow both listing and creating
// "projectrequests" in `ns`. Both reviews are created before either answer
// is looked at; a failed creation is the error.
Result<bool> CanRequestProjects(const kube::RestConfig& config, const std::string& ns);

}  // namespace zevo::hv::util::project
