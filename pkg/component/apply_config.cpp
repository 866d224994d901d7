#include "pkg/component/apply_config.h"

#include <set>

#include "lib/klog/klog.h"
#include "pkg/component/labels/labels.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/kclient/kclient.h"
#include "pkg/log/log.h"
#include "pkg/url/url.h"
#include "pkg/zevo/util/experimental/experimental.h"

namespace zevo::component {
namespace {

// One configured URL, whichever file declared it.
struct ConfiguredURL {
  std::string Name;
  int Port = 0;
  bool Secure = false;
  std::string Host;
  std::string TLSSecret;
};

std::vector<ConfiguredURL> ConfiguredURLs(bool experimental,
                                          const config::LocalConfigInfo& componentConfig,
                                          const envinfo::EnvSpecificInfo& envSpecificInfo) {
  std::vector<ConfiguredURL> urls;
  if (experimental) {
    for (const auto& entry : envSpecificInfo.GetURL()) {
      urls.push_back(
          {entry.Name, static_cast<int>(entry.Port), entry.Secure, entry.Host, entry.TLSSecret});
    }
  } else {
    for (const auto& entry : componentConfig.GetURL()) {
      urls.push_back({entry.Name, static_cast<int>(entry.Port), entry.Secure, "", ""});
    }
  }
  return urls;
}

// The ingress road needs the Kubernetes client; a classic push (which has
// none) in experimental mode stops here instead of reaching it.
Status RequireClients(bool experimental, const hvclient::Client* client,
                      const kclient::Client* kClient) {
  if (experimental && kClient == nullptr) {
    return Fail(
        "experimental mode keeps URLs as ingresses, which need a Kubernetes client: push a "
        "component without a devfile with experimental mode off");
  }
  if (!experimental && client == nullptr) {
    return Fail("URLs of a component are routes, which need a connection to the cluster");
  }
  return {};
}

}  // namespace

Result<URLChanges> checkIfURLChangesWillBeMade(const hvclient::Client* client,
                                               const kclient::Client* kClient,
                                               const config::LocalConfigInfo& componentConfig,
                                               const envinfo::EnvSpecificInfo& envSpecificInfo) {
  const bool experimental = experimental::IsExperimentalModeEnabled();
  if (Status usable = RequireClients(experimental, client, kClient); !usable) {
    return Fail(usable.error());
  }
  URLChanges changes;
  std::size_t configured = 0;
  if (experimental) {
    auto list = url::ListPushedIngress(*kClient, envSpecificInfo.GetName());
    if (!list) return Fail(list.error());
    const url::Json items = list->value("items", url::Json::array());
    if (items.is_array()) {
      for (const auto& item : items) {
        changes.Pushed[item.value("metadata", url::Json::object()).value("name", "")] = true;
      }
    }
    configured = envSpecificInfo.GetURL().size();
  } else {
    auto list =
        url::ListPushed(*client, componentConfig.GetName(), componentConfig.GetApplication());
    if (!list) return Fail(list.error());
    for (const auto& item : list->Items) changes.Pushed[item.ObjectMeta.Name] = true;
    configured = componentConfig.GetURL().size();
  }
  changes.WillBeMade = configured > 0 || !changes.Pushed.empty();
  if (!changes.WillBeMade) changes.Pushed.clear();
  return changes;
}

Status ApplyConfigCreateURL(const hvclient::Client* client, const kclient::Client* kClient,
                            const config::LocalConfigInfo& componentConfig,
                            const envinfo::EnvSpecificInfo& envSpecificInfo,
                            const PushedURLSet& pushed) {
  const bool experimental = experimental::IsExperimentalModeEnabled();
  if (Status usable = RequireClients(experimental, client, kClient); !usable) return usable;
  for (const auto& entry : ConfiguredURLs(experimental, componentConfig, envSpecificInfo)) {
    if (pushed.contains(entry.Name)) {
      log::Successf("URL {} already exists", entry.Name);
      continue;
    }
    Result<std::string> created =
        experimental
            ? url::Create(client, kClient, entry.Name, entry.Port, entry.Secure,
                          envSpecificInfo.GetName(), "", entry.Host, entry.TLSSecret)
            : url::Create(client, kClient, entry.Name, entry.Port, entry.Secure,
                          componentConfig.GetName(), componentConfig.GetApplication(), "", "");
    if (!created) return WrapFail(created.error(), "unable to create url");
    log::Successf("URL {}: {} created", entry.Name, *created);
  }
  return {};
}

Status applyConfigDeleteURL(const hvclient::Client* client, const kclient::Client* kClient,
                            const config::LocalConfigInfo& componentConfig,
                            const envinfo::EnvSpecificInfo& envSpecificInfo,
                            const PushedURLSet& pushed) {
  const bool experimental = experimental::IsExperimentalModeEnabled();
  if (Status usable = RequireClients(experimental, client, kClient); !usable) return usable;
  std::set<std::string> configured;
  for (const auto& entry : ConfiguredURLs(experimental, componentConfig, envSpecificInfo)) {
    configured.insert(entry.Name);
  }
  for (const auto& [name, present] : pushed) {
    if (configured.contains(name)) continue;
    if (Status deleted = url::Delete(client, kClient, name, componentConfig.GetApplication());
        !deleted) {
      return deleted;
    }
    log::Successf("URL {} successfully deleted", name);
  }
  return {};
}

Status Delete(const hvclient::Client& client, bool wait, const std::string& componentName,
              const std::string& applicationName) {
  log::StatusGuard deleting(log::Spinnerf("Deleting component {}", componentName));
  if (Status deleted =
          client.Delete(labels::GetLabels(componentName, applicationName, false), wait);
      !deleted) {
    return WrapFail(deleted.error(), fmt::format("error deleting component {}", componentName));
  }
  deleting.End(true);
  return {};
}

}  // namespace zevo::component
