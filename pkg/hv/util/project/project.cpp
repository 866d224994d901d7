#include "pkg/hv/util/project/project.h"

#include "lib/kube/client.h"
#include "pkg/hvclient/api.h"

namespace zevo::hv::util::project {

Result<std::string> ObjectName(const kube::json& object, std::string_view what) {
  if (!object.is_object()) {
    return Failf("the server's answer for {} is not an object but {}", what, object.type_name());
  }
  auto metadata = object.find("metadata");
  if (metadata == object.end()) return std::string();
  if (!metadata->is_object()) {
    return Failf("the server's answer for {} has metadata that is not an object but {}", what,
                 metadata->type_name());
  }
  auto name = metadata->find("name");
  if (name == metadata->end()) return std::string();
  if (!name->is_string()) {
    return Failf("the server's answer for {} has a name that is not a string but {}", what,
                 name->type_name());
  }
  return name->get<std::string>();
}

Result<User> WhoAmI(const kube::RestConfig& config) {
  auto client = kube::Client::New(config);
  if (!client) return std::unexpected(client.error());
  auto user = client->Get(hvclient::kUsers.Cluster(std::string(hvclient::kCurrentUserName)));
  if (!user) {
    const Error& error = user.error();
    if (error.Reason() == "NotFound" || error.Reason() == "Forbidden") {
      if (!config.bearer_token.empty()) return User{std::string(kTokenIdentityName)};
      if (!config.username.empty()) return User{config.username};
    }
    return std::unexpected(error);
  }
  auto name = ObjectName(*user, "the current user");
  if (!name) return std::unexpected(name.error());
  return User{*name};
}

Result<bool> CanRequestProjects(const kube::RestConfig& config, const std::string& ns) {
  auto client = kube::Client::New(config);
  if (!client) return std::unexpected(client.error());
  auto review = [&](const char* verb) {
    kube::json body = {{"kind", "SubjectAccessReview"},
                       {"apiVersion", std::string(hvclient::kSubjectAccessReviews.group) + "/" +
                                          hvclient::kSubjectAccessReviews.version},
                       {"namespace", ns},
                       {"verb", verb},
                       {"resourceAPIGroup", ""},
                       {"resource", "projectrequests"},
                       {"resourceName", ""}};
    return client->Create(hvclient::kSubjectAccessReviews.In(), body);
  };
  auto list = review("list");
  auto create = review("create");
  if (!list) return std::unexpected(list.error());
  if (!create) return std::unexpected(create.error());
  auto allowed = [](const kube::json& answer) {
    return answer.is_object() && answer.contains("allowed") && answer["allowed"].is_boolean() &&
           answer["allowed"].get<bool>();
  };
  return allowed(*list) && allowed(*create);
}

}  // namespace zevo::hv::util::project
