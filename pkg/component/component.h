// Classic components: those built from a builder image and run by a platform
// deployment configuration named after the component and its application
// (util::NamespaceHalvoreenObject). This is the read side: the records of
// types.h filled from the cluster, from the local configuration or from a
// walk of component directories, and the small questions the commands ask.
// Nothing here changes the cluster.
#pragma once

#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/stream/stream.h"
#include "pkg/component/types.h"
#include "pkg/config/local_config.h"

namespace zevo::hvclient {
class Client;
}

namespace zevo::component {

// The builder-image type of a pushed component: the "app.kubernetes.io/name"
// label shared by its deployment configurations. None carrying it, or
// different values, is an error.
Result<std::string> GetComponentType(const hvclient::Client& client,
                                     const std::string& component_name,
                                     const std::string& application_name);

// The source type of a pushed component (its "component-source-type"
// annotation, which must be "git", "local" or "binary") and, for git, the
// repository URL; the path is empty for local and binary sources.
struct ComponentSource {
  std::string Type;
  std::string Path;
};
Result<ComponentSource> GetComponentSource(const hvclient::Client& client,
                                           const std::string& component_name,
                                           const std::string& application_name);

// Exactly "git", "local" or "binary".
bool validateSourceType(std::string_view source_type);

// The pushed component with its type, source, URL and storage names,
// environment (without the program's own variables: names containing
// "ZEVO"), linked components and services, namespace `project_name` and
// state "Pushed". The first failing lookup fails the call.
Result<Component> GetComponent(const hvclient::Client& client, const std::string& component_name,
                               const std::string& application_name,
                               const std::string& project_name);

// The component the local configuration describes, without state; an empty
// Component (no kind) when the configuration file did not exist.
Component GetComponentFromConfig(const config::LocalConfigInfo& local_config);

// The application's components (every deployment configuration of the
// client's project when `application_name` is empty), then the configured
// component when it is another one of this application and project, with its
// state. A project that does not exist or may not be read lists no cluster
// component. Without a client only the configured component, as "Unknown".
// Either pointer may be null.
Result<ComponentList> List(hvclient::Client* client, const std::string& application_name,
                           const config::LocalConfigInfo* local_config);

// The components configured below the paths: every directory holding an
// entry whose name contains ".zevo" and a configuration naming component,
// application and project, with its absolute directory as status context and
// its state (the client's namespace is set to each project in turn; without
// a client "Unknown"). A directory is listed once. Every path is walked; the
// error is that of the first walk that failed (an unreadable configuration).
Result<ComponentList> ListIfPathGiven(hvclient::Client* client,
                                      const std::vector<std::string>& paths);

// Whether the component's deployment configuration exists. The cluster's
// "not found" gives false; any other failure of the read is returned, so that
// a caller never takes an unreadable component for a missing one. "unable to
// create namespaced name" when the two names cannot form the object's name.
Result<bool> Exists(const hvclient::Client& client, const std::string& component_name,
                    const std::string& application_name);

// "Pushed" when the deployment configuration can be read, "Not Pushed" when
// the cluster answers that it is not found, "Unknown" for any other failure
// (an empty name among them).
State GetComponentState(const hvclient::Client& client, const std::string& component_name,
                        const std::string& application_name);

// Writes the log of the component's deployment configuration to `out` as it
// arrives, following it when asked, until `stop`; the client's error unchanged.
Status GetLogs(const hvclient::Client& client, const std::string& component_name,
               const std::string& application_name, bool follow, stream::Writer& out,
               std::stop_token stop = {});

// For each listed component linked to the deleted one: the names of its link
// secrets to remove, one per linked port (deleted name, the listed
// component's application, port, joined by "-"), in port order.
std::map<std::string, std::vector<std::string>> UnlinkComponents(const Component& deleted,
                                                                 const ComponentList& components);

// The secrets the first container of the component's single deployment
// configuration takes its environment from (envFrom), in order.
Result<std::vector<std::string>> GetComponentLinkedSecretNames(const hvclient::Client& client,
                                                               const std::string& component_name,
                                                               const std::string& application_name);

}  // namespace zevo::component
