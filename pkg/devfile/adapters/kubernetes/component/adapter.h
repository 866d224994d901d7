// The component adapter of the Kubernetes target: a devfile component as one
// Deployment (one container per supported devfile component), a Service for
// its ports and claims for its volumes; its source synced into the container
// that mounts the projects volume and its build and run commands run there.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "pkg/devfile/adapters/common/adapter.h"
#include "pkg/devfile/adapters/common/commands.h"
#include "pkg/kclient/kclient.h"

namespace zevo::envinfo {
class EnvSpecificInfo;
}  // namespace zevo::envinfo

namespace zevo::devfile::adapters::kubernetes::component {

// The configuration step of a push: brings what the environment file records
// (its URLs) onto the cluster. `env` is null for a push that carries no
// environment file; `component_existed` tells whether the Deployment existed
// before this push. Its error fails the push.
using ConfigApplier = std::function<Status(
    const kclient::Client& client, const envinfo::EnvSpecificInfo* env, bool component_existed)>;

// The configuration step every push runs unless a caller sets another.
Status ApplyConfig(const kclient::Client& client, const envinfo::EnvSpecificInfo* env,
                   bool component_existed);

class Adapter : public common::ComponentAdapter, public common::AdapterContext {
 public:
  Adapter(kclient::Client client, common::AdapterContext context);

  // Validates the commands, writes the Deployment, Service and claims, waits
  // for the rollout and the pod, applies the configuration, syncs the source
  // and, when files were sent, runs the build and run commands. The file
  // index is committed only after all of that succeeded.
  Status Push(const common::PushParameters& parameters) override;
  // Whether the Deployment of that name can be read.
  bool DoesComponentExist(const std::string& component_name) override;
  // Deletes the Deployments `labels` select, when the component's Deployment
  // exists; its Service, claims and pods go with it. "the component %s
  // doesn't exist on the cluster" otherwise.
  Status Delete(const std::map<std::string, std::string>& labels) override;

  // The steps of Push.
  Status createOrUpdateComponent(bool componentExists);
  Result<nlohmann::json> waitAndGetComponentPod(bool hideSpinner);
  Status execDevfile(const std::vector<common::DevfileCommand>& pushDevfileCommands,
                     bool componentExists, bool show, const std::string& podName,
                     const nlohmann::json& containers);
  // Starts the supervisor by exec in the container `containerName` unless it
  // is the container's entrypoint (or runs there already); `show` prints what
  // the start says.
  Status InitRunContainerSupervisord(const std::string& containerName, const std::string& podName,
                                     const nlohmann::json& containers, bool show = true);

  kclient::Client Client;
  std::string devfileBuildCmd;
  std::string devfileRunCmd;
  // Set by tests to observe or fail the configuration step.
  ConfigApplier applyConfig = ApplyConfig;
};

// The name of the first container, in pod order, that mounts the projects
// volume; an error asking for 'mountSources: true' when none does.
Result<std::string> getFirstContainerWithSourceVolume(const nlohmann::json& containers);

// The Kubernetes component adapter of `context` on `client`.
std::unique_ptr<common::ComponentAdapter> New(kclient::Client client,
                                              common::AdapterContext context);

}  // namespace zevo::devfile::adapters::kubernetes::component
