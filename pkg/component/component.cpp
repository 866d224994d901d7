#include "pkg/component/component.h"

#include <fmt/format.h>

#include "pkg/hvclient/api.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/util/util.h"

namespace zevo::component {

Result<bool> Exists(const hvclient::Client& client, const std::string& component_name,
                    const std::string& application_name) {
  auto name = util::NamespaceHalvoreenObject(component_name, application_name);
  if (!name) return WrapFail(name.error(), "unable to create namespaced name");
  auto dc = client.KubeClient.Get(hvclient::kDeploymentConfigs.Named(client.Namespace, *name));
  if (dc) return true;
  if (dc.error().IsNotFound()) return false;
  // Only the cluster's "not found" means absent: a component that cannot be
  // read must not be taken for a missing one (and then created again).
  return WrapFail(dc.error(),
                  fmt::format("unable to check whether component {} exists", component_name));
}

}  // namespace zevo::component
