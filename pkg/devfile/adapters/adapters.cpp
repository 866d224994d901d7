#include "pkg/devfile/adapters/adapters.h"

#include <utility>

#include "pkg/devfile/adapters/docker/adapter.h"
#include "pkg/devfile/adapters/docker/component/adapter.h"
#include "pkg/devfile/adapters/kubernetes/adapter.h"
#include "pkg/devfile/adapters/kubernetes/component/adapter.h"
#include "pkg/kclient/kclient.h"
#include "pkg/lclient/lclient.h"
#include "pkg/pushtarget/pushtarget.h"

namespace zevo::devfile::adapters {

namespace {

Result<std::unique_ptr<PlatformAdapter>> NewDockerAdapter(common::AdapterContext context) {
  Result<lclient::Client> client = lclient::New();
  if (!client) return Fail(client.error());
  return std::make_unique<docker::Adapter>(
      docker::component::New(std::move(*client), std::move(context)));
}

Result<std::unique_ptr<PlatformAdapter>> NewKubernetesAdapter(
    common::AdapterContext context, const kubernetes::KubernetesContext& kubernetesContext) {
  Result<kclient::Client> client = kclient::Client::New();
  if (!client) return Fail(client.error());
  if (!kubernetesContext.Namespace.empty()) client->Namespace = kubernetesContext.Namespace;
  return std::make_unique<kubernetes::Adapter>(
      kubernetes::component::New(std::move(*client), std::move(context)));
}

}  // namespace

Result<std::unique_ptr<PlatformAdapter>> NewPlatformAdapter(const std::string& componentName,
                                                            const parser::DevfileObj& devObj,
                                                            const std::any& platformContext) {
  common::AdapterContext context{componentName, devObj};
  if (pushtarget::IsPushTargetDocker()) return NewDockerAdapter(std::move(context));
  const auto* kubernetesContext = std::any_cast<kubernetes::KubernetesContext>(&platformContext);
  if (kubernetesContext == nullptr) return Fail("Error retrieving context for Kubernetes");
  return NewKubernetesAdapter(std::move(context), *kubernetesContext);
}

}  // namespace zevo::devfile::adapters
