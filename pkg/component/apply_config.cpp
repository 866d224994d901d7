#include "pkg/component/apply_config.h"

#include <set>

#include "lib/klog/klog.h"
#include "pkg/component/update.h"
#include "pkg/experimental/experimental.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/kclient/kclient.h"
#include "pkg/labels/component.h"
#include "pkg/log/log.h"
#include "pkg/url/url.h"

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

// What the URL steps read of the two files, empty where a file is absent.
struct URLConfiguration {
  std::string ComponentName;    // the local configuration's, or the environment file's
  std::string ApplicationName;  // the local configuration's (empty in experimental mode)
  std::vector<ConfiguredURL> URLs;
};

URLConfiguration ReadURLConfiguration(bool experimental,
                                      const config::LocalConfigInfo* componentConfig,
                                      const envinfo::EnvSpecificInfo* envSpecificInfo) {
  URLConfiguration read;
  if (componentConfig != nullptr) read.ApplicationName = componentConfig->GetApplication();
  if (experimental) {
    if (envSpecificInfo == nullptr) return read;
    read.ComponentName = envSpecificInfo->GetName();
    for (const auto& entry : envSpecificInfo->GetURL()) {
      read.URLs.push_back(
          {entry.Name, static_cast<int>(entry.Port), entry.Secure, entry.Host, entry.TLSSecret});
    }
  } else if (componentConfig != nullptr) {
    read.ComponentName = componentConfig->GetName();
    for (const auto& entry : componentConfig->GetURL()) {
      read.URLs.push_back({entry.Name, static_cast<int>(entry.Port), entry.Secure, "", ""});
    }
  }
  return read;
}

// Whether the URLs are ingresses: in experimental mode, for a component
// given by its environment file (a devfile component). A classic component,
// given by its local configuration alone, keeps routes whatever the mode, so
// that turning experimental mode on never breaks the classic road.
bool UsesIngresses(const config::LocalConfigInfo* componentConfig,
                   const envinfo::EnvSpecificInfo* envSpecificInfo) {
  if (componentConfig != nullptr && envSpecificInfo == nullptr) return false;
  return experimental::IsExperimentalModeEnabled();
}

// Each road needs its client.
Status RequireClient(bool experimental, const hvclient::Client* client,
                     const kclient::Client* kClient) {
  if (experimental && kClient == nullptr) {
    return Fail("experimental mode keeps URLs as ingresses, which need a Kubernetes client");
  }
  if (!experimental && client == nullptr) {
    return Fail("the URLs of a component are routes, which need a connection to the cluster");
  }
  return {};
}

}  // namespace

Status ApplyConfig(hvclient::Client* client, const kclient::Client* kClient,
                   const config::LocalConfigInfo* componentConfig,
                   const envinfo::EnvSpecificInfo* envSpecificInfo, stream::Writer& stdout,
                   bool componentExisted) {
  const bool experimental = UsesIngresses(componentConfig, envSpecificInfo);
  if (Status usable = RequireClient(experimental, client, kClient); !usable) return usable;
  if (!experimental && componentExisted) {
    if (componentConfig == nullptr) {
      return Fail("an existing component is updated from its local configuration: none given");
    }
    if (Status updated =
            Update(*client, *componentConfig, componentConfig->GetSourceLocation(), stdout);
        !updated) {
      return updated;
    }
  }
  auto changes = checkIfURLChangesWillBeMade(client, kClient, componentConfig, envSpecificInfo);
  if (!changes) return Fail(changes.error());
  if (!changes->WillBeMade) return {};
  log::Info("\nApplying URL changes");
  if (Status created =
          ApplyConfigCreateURL(client, kClient, componentConfig, envSpecificInfo, changes->Pushed);
      !created) {
    return created;
  }
  return applyConfigDeleteURL(client, kClient, componentConfig, envSpecificInfo, changes->Pushed);
}

Result<URLChanges> checkIfURLChangesWillBeMade(const hvclient::Client* client,
                                               const kclient::Client* kClient,
                                               const config::LocalConfigInfo* componentConfig,
                                               const envinfo::EnvSpecificInfo* envSpecificInfo) {
  const bool experimental = UsesIngresses(componentConfig, envSpecificInfo);
  if (Status usable = RequireClient(experimental, client, kClient); !usable) {
    return Fail(usable.error());
  }
  const URLConfiguration read =
      ReadURLConfiguration(experimental, componentConfig, envSpecificInfo);
  URLChanges changes;
  if (experimental) {
    auto list = url::ListPushedIngress(*kClient, read.ComponentName);
    if (!list) return Fail(list.error());
    const url::Json items = list->value("items", url::Json::array());
    if (items.is_array()) {
      for (const auto& item : items) {
        changes.Pushed[item.value("metadata", url::Json::object()).value("name", "")] = true;
      }
    }
  } else {
    auto list = url::ListPushed(*client, read.ComponentName, read.ApplicationName);
    if (!list) return Fail(list.error());
    for (const auto& item : list->Items) changes.Pushed[item.ObjectMeta.Name] = true;
  }
  changes.WillBeMade = !read.URLs.empty() || !changes.Pushed.empty();
  return changes;
}

Status ApplyConfigCreateURL(const hvclient::Client* client, const kclient::Client* kClient,
                            const config::LocalConfigInfo* componentConfig,
                            const envinfo::EnvSpecificInfo* envSpecificInfo,
                            const PushedURLSet& pushed) {
  const bool experimental = UsesIngresses(componentConfig, envSpecificInfo);
  if (Status usable = RequireClient(experimental, client, kClient); !usable) return usable;
  const URLConfiguration read =
      ReadURLConfiguration(experimental, componentConfig, envSpecificInfo);
  for (const auto& entry : read.URLs) {
    if (pushed.contains(entry.Name)) {
      log::Successf("URL {} already exists", entry.Name);
      continue;
    }
    Result<std::string> created = url::Create(
        client, experimental ? kClient : nullptr, entry.Name, entry.Port, entry.Secure,
        read.ComponentName, experimental ? "" : read.ApplicationName, entry.Host, entry.TLSSecret);
    if (!created) return WrapFail(created.error(), "unable to create url");
    log::Successf("URL {}: {} created", entry.Name, *created);
  }
  return {};
}

Status applyConfigDeleteURL(const hvclient::Client* client, const kclient::Client* kClient,
                            const config::LocalConfigInfo* componentConfig,
                            const envinfo::EnvSpecificInfo* envSpecificInfo,
                            const PushedURLSet& pushed) {
  const bool experimental = UsesIngresses(componentConfig, envSpecificInfo);
  if (Status usable = RequireClient(experimental, client, kClient); !usable) return usable;
  const URLConfiguration read =
      ReadURLConfiguration(experimental, componentConfig, envSpecificInfo);
  std::set<std::string> configured;
  for (const auto& entry : read.URLs) configured.insert(entry.Name);
  for (const auto& [name, present] : pushed) {
    if (configured.contains(name)) continue;
    if (Status deleted =
            url::Delete(client, experimental ? kClient : nullptr, name, read.ApplicationName);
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
