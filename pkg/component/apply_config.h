// Bringing a component's configuration onto the cluster after it was created
// or when it is pushed again (the settings of an existing classic component,
// then its URLs), and deleting a classic component.
//
// Classic mode reconciles routes with the URLs of the local configuration;
// experimental mode reconciles ingresses with the URLs of the environment
// file (the Kubernetes devfile push). The mode is read afresh on every call;
// a classic component (given by its local configuration and no environment
// file) keeps the classic road in experimental mode too.
#pragma once

#include <map>
#include <string>

#include "lib/base/error.h"
#include "lib/stream/stream.h"
#include "pkg/config/local_config.h"
#include "pkg/envinfo/envinfo.h"

namespace zevo::hvclient {
class Client;
}
namespace zevo::kclient {
class Client;
}

namespace zevo::component {

// Names of the URLs the cluster has for the component.
using PushedURLSet = std::map<std::string, bool>;

// Classic mode: updates the existing component from `componentConfig`
// (when `componentExisted`) and then creates the configured routes the
// cluster lacks, in configuration order, before deleting the routes no
// longer configured. Experimental mode: the same for the environment file's
// URLs as ingresses, never an update; it needs `kClient` and fails with a
// clear error without it. Either client may be null where its mode does not
// use it, and either file (null: empty) where its mode does not read it;
// `stdout` receives a rebuild's log. The steps below take the same four.
Status ApplyConfig(hvclient::Client* client, const kclient::Client* kClient,
                   const config::LocalConfigInfo* componentConfig,
                   const envinfo::EnvSpecificInfo* envSpecificInfo, stream::Writer& stdout,
                   bool componentExisted);

// Whether a URL step has anything to do (some URL configured or pushed),
// with the names of the pushed URLs; the listing's error unchanged.
struct URLChanges {
  bool WillBeMade = false;
  PushedURLSet Pushed;
};
Result<URLChanges> checkIfURLChangesWillBeMade(const hvclient::Client* client,
                                               const kclient::Client* kClient,
                                               const config::LocalConfigInfo* componentConfig,
                                               const envinfo::EnvSpecificInfo* envSpecificInfo);

// Creates every configured URL not in `pushed`; stops at the first failure
// ("unable to create url").
Status ApplyConfigCreateURL(const hvclient::Client* client, const kclient::Client* kClient,
                            const config::LocalConfigInfo* componentConfig,
                            const envinfo::EnvSpecificInfo* envSpecificInfo,
                            const PushedURLSet& pushed);

// Deletes every URL of `pushed` that is not configured; stops at the first
// failure, returned unchanged.
Status applyConfigDeleteURL(const hvclient::Client* client, const kclient::Client* kClient,
                            const config::LocalConfigInfo* componentConfig,
                            const envinfo::EnvSpecificInfo* envSpecificInfo,
                            const PushedURLSet& pushed);

// Deletes the component's deployment configurations, build configurations
// and image streams (the cluster removes what they own); with `wait`, returns
// once the deployment configuration is gone. "error deleting component %s".
Status Delete(const hvclient::Client& client, bool wait, const std::string& componentName,
              const std::string& applicationName);

}  // namespace zevo::component
