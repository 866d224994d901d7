// The configuration step of a Kubernetes push: the component domain's
// ApplyConfig, which in experimental mode makes the environment file's URLs
// the component's ingresses.
#include "pkg/component/apply_config.h"
#include "lib/stream/stream.h"
#include "pkg/devfile/adapters/kubernetes/component/adapter.h"
#include "pkg/envinfo/envinfo.h"

namespace zevo::devfile::adapters::kubernetes::component {

Status ApplyConfig(const kclient::Client& client, const envinfo::EnvSpecificInfo* env,
                   bool component_existed) {
  stream::FdWriter out(1);
  return zevo::component::ApplyConfig(nullptr, &client, nullptr, env, out, component_existed);
}

}  // namespace zevo::devfile::adapters::kubernetes::component
