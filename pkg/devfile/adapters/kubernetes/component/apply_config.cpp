// The configuration step of a Kubernetes push. The environment file's URLs
// become ingresses through the component domain's URL reconciliation; until
// this program has it, each configured URL is named in a warning so that no
// push claims to have made a URL it did not make.
#include "lib/klog/klog.h"
#include "pkg/devfile/adapters/kubernetes/component/adapter.h"
#include "pkg/envinfo/envinfo.h"
#include "pkg/log/log.h"

namespace zevo::devfile::adapters::kubernetes::component {

Status ApplyConfig(const kclient::Client& client, const envinfo::EnvSpecificInfo* env,
                   bool component_existed) {
  (void)client;
  klog::Infof(4, "Applying the configuration (component existed: {})", component_existed);
  if (env == nullptr) return {};
  for (const auto& url : env->GetURL()) {
    log::Warningf("URL {} of the environment file was not applied to the cluster", url.Name);
  }
  return {};
}

}  // namespace zevo::devfile::adapters::kubernetes::component
