#include "pkg/component/component.h"

#include "pkg/hvclient/api.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/util/util.h"

namespace zevo::component {

Result<bool> Exists(hvclient::Client& client, const std::string& component_name,
                    const std::string& application_name) {
  auto name = util::NamespaceHalvoreenObject(component_name, application_name);
  if (!name) return WrapFail(name.error(), "unable to create namespaced name");
  // Any failure of the read, not found or otherwise, counts as absence.
  auto dc = client.KubeClient.Get(hvclient::kDeploymentConfigs.Named(client.Namespace, *name));
  return dc.has_value();
}

}  // namespace zevo::component
