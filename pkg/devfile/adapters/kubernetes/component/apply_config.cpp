// The configuration step of a Kubernetes push: the environment file's URLs
// made to match the component's ingresses. Configured URLs that the cluster
// lacks are created (in file order), then ingresses no longer configured are
// deleted; a URL already pushed is left as it is, changed port or not.
#include <map>
#include <set>

#include "lib/klog/klog.h"
#include "pkg/devfile/adapters/kubernetes/component/adapter.h"
#include "pkg/envinfo/envinfo.h"
#include "pkg/log/log.h"
#include "pkg/url/url.h"

namespace zevo::devfile::adapters::kubernetes::component {

Status ApplyConfig(const kclient::Client& client, const envinfo::EnvSpecificInfo* env,
                   bool component_existed) {
  klog::Infof(4, "Applying the URL configuration (component existed: {})", component_existed);
  const std::string component_name = env != nullptr ? env->GetName() : "";
  const std::vector<envinfo::EnvInfoURL> configured =
      env != nullptr ? env->GetURL() : std::vector<envinfo::EnvInfoURL>{};

  Result<url::Json> pushed_list = url::ListPushedIngress(client, component_name);
  if (!pushed_list) return Fail(pushed_list.error());
  std::set<std::string> pushed;
  const url::Json items = pushed_list->value("items", url::Json::array());
  if (items.is_array()) {
    for (const url::Json& item : items) {
      pushed.insert(item.value("metadata", url::Json::object()).value("name", ""));
    }
  }
  if (configured.empty() && items.empty()) return {};

  log::Info("\nApplying URL changes");
  for (const auto& entry : configured) {
    if (pushed.contains(entry.Name)) {
      log::Successf("URL {} already exists", entry.Name);
      continue;
    }
    Result<std::string> created =
        url::Create(nullptr, &client, entry.Name, static_cast<int>(entry.Port), entry.Secure,
                    component_name, "", entry.Host, entry.TLSSecret);
    if (!created) return WrapFail(created.error(), "unable to create url");
    log::Successf("URL {}: {} created", entry.Name, *created);
  }

  std::set<std::string> configured_names;
  for (const auto& entry : configured) configured_names.insert(entry.Name);
  for (const std::string& name : pushed) {
    if (configured_names.contains(name)) continue;
    if (Status deleted = url::Delete(nullptr, &client, name, ""); !deleted) return deleted;
    log::Successf("URL {} successfully deleted", name);
  }
  return {};
}

}  // namespace zevo::devfile::adapters::kubernetes::component
