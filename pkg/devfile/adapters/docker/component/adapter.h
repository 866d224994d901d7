// The component adapter of the Docker push target: one container per
// supported devfile component in the local engine, with the devfile's
// volumes, a project-source volume at /projects and the shared supervisor
// volume; a push brings the source into the container that mounts the
// project source and runs the devfile's build and run commands there.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/docker/types.h"
#include "pkg/devfile/adapters/common/adapter.h"
#include "pkg/devfile/adapters/common/commands.h"
#include "pkg/envinfo/envinfo.h"
#include "pkg/lclient/lclient.h"

namespace zevo::devfile::adapters::docker::component {

namespace engine = ::zevo::docker;
using common::DevfileCommand;
using common::DevfileComponent;
using common::DockerimageEndpoint;

// The host address of every port binding: ports are published on loopback
// only.
inline const std::string LocalhostIP = "127.0.0.1";
// Base name of the project-source volume.
inline constexpr std::string_view projectSourceVolumeName = "zevo-project-source";
inline constexpr std::string_view projectsRoot = "/projects";
inline constexpr std::string_view envProjectsRoot = "VELK_PROJECTS_ROOT";

class Adapter final : public common::ComponentAdapter, public common::AdapterContext {
 public:
  Adapter(lclient::Client client, common::AdapterContext context);

  // Creates the component's containers and volumes, or re-creates the
  // containers that no longer match the devfile and starts missing ones;
  // then syncs the source and runs the build and run commands. Every push
  // starts afresh from what the engine holds.
  Status Push(const common::PushParameters& parameters) override;
  // Whether a running container carries the component's label; a failed
  // listing is printed as an error and counts as no.
  bool DoesComponentExist(const std::string& componentName) override;
  // Removes the component's containers, running or stopped, then the
  // project-source volumes they mount, and bootstrap containers left by an
  // interrupted fill; the devfile's volumes (the user's data, found again by
  // the next push) and the shared supervisor volume stay.
  Status Delete(const std::map<std::string, std::string>& labels) override;

  // Starts the supervisor as a daemon in the alias's containers whose own
  // command is not the supervisor, unless it runs there already; `show`
  // prints what the start says.
  Status InitRunContainerSupervisord(const std::string& alias,
                                     const std::vector<engine::Container>& containers,
                                     bool show = true);

  lclient::Client Client;

 private:
  Status push(const common::PushParameters& parameters);
  Status createComponent();
  // Sets supervisordVolumeName, once per push, to a supervisor volume of
  // the bootstrap image whose copy is complete, filling a new one when there
  // is none; called before a container is created.
  Status findOrCreateSupervisordVolume();
  Result<bool> updateComponent();
  Status pullAndStartContainer(const std::vector<engine::Mount>& mounts,
                               const std::string& projectVolumeName, const DevfileComponent& comp);
  Status startComponent(const std::vector<engine::Mount>& mounts,
                        const std::string& projectVolumeName, DevfileComponent comp);
  engine::ContainerConfig generateAndGetContainerConfig(const std::string& componentName,
                                                        const DevfileComponent& comp) const;
  Result<engine::HostConfig> generateAndGetHostConfig(
      const std::vector<DockerimageEndpoint>& endpoints) const;
  Status execDevfile(const std::vector<DevfileCommand>& pushDevfileCommands, bool componentExists,
                     bool show, const std::vector<engine::Container>& containers);
  // The mounts of the component's devfile volumes, in devfile order.
  std::vector<engine::Mount> devfileMounts(const DevfileComponent& comp) const;

  // Filled afresh by every push.
  std::map<std::string, std::vector<common::DevfileVolume>> componentAliasToVolumes;
  std::vector<common::Storage> uniqueStorage;
  std::map<std::string, std::string> volumeNameToDockerVolName;
  std::string devfileBuildCmd;
  std::string devfileRunCmd;
  // Found only when a container is created ("" until then).
  std::string supervisordVolumeName;
  // The URLs of the pushed component's environment file.
  std::vector<envinfo::EnvInfoURL> urls;
};

// The adapter for the factory.
std::unique_ptr<common::ComponentAdapter> New(lclient::Client client,
                                              common::AdapterContext context);

// Container port ("PORT/tcp") to the one binding {LocalhostIP, exposed port}
// for every URL with an exposed port whose port is one of the endpoints; with
// `show`, a success line per binding. A URL with an exposed port on a port
// that none of the endpoints has is an error, unless there are no endpoints.
Result<engine::PortMap> getPortMap(const std::vector<envinfo::EnvInfoURL>& urls,
                                   const std::vector<DockerimageEndpoint>& endpoints, bool show);

// The first container that mounts something at /projects.
Result<std::string> getFirstContainerWithSourceVolume(
    const std::vector<engine::Container>& containers);

}  // namespace zevo::devfile::adapters::docker::component
