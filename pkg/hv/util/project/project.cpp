#include "pkg/hv/util/project/project.h"

#include "lib/kube/client.h"
#include "pkg/hvclient/api.h"

namespace zevo::hv::util::project {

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
  std::string name;
  if (user->contains("metadata") && (*user)["metadata"].is_object()) {
    name = (*user)["metadata"].value("name", "");
  }
  return User{name};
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
