// What the Docker adapter of devfile components shares: the labels by which
// its containers and volumes are found again, the engine forms of a devfile
// component's environment, ports and mounts, the test that tells whether a
// running container must be re-created, and the supervisor that runs the
// devfile's run command (its shared volume, the bootstrap container that
// fills it, and the changes that make a container start it).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/docker/types.h"
#include "pkg/devfile/adapters/common/commands.h"
#include "pkg/lclient/lclient.h"

namespace zevo::devfile::adapters::docker::utils {

namespace engine = ::zevo::docker;
using common::DevfileCommand;
using common::DevfileComponent;
using common::DockerimageEndpoint;
using common::DockerimageEnv;

// The supervisor contract with the bootstrap image.
inline constexpr std::string_view supervisordVolumeName = hvclient::SupervisordVolumeName;
inline constexpr std::string_view supervisordMountPath = hvclient::SupervisordMountPath;
inline constexpr std::string_view supervisordBinaryPath = hvclient::SupervisordPath;
inline constexpr std::string_view supervisordConfPath = hvclient::DevfileSupervisorConfPath;
inline constexpr std::string_view envZevoCommandRun = hvclient::EnvCommandRun;
inline constexpr std::string_view envZevoCommandRunWorkingDir = hvclient::EnvCommandRunWorkingDir;
// How long the bootstrap container may take to copy the supervisor.
inline constexpr std::chrono::seconds bootstrapCopyTimeout{120};
// How long after its creation an incomplete supervisor volume, or a bootstrap
// container on it, may still be another zevo's work in progress: that zevo
// pulls the bootstrap image after it made the volume, then creates and starts
// the copy (bounded by bootstrapCopyTimeout), then writes the marker through
// a container it never starts. Well above those steps, so that only what a
// zevo that was killed or crashed left behind is old enough to be removed.
// ZEVO_TEST_BOOTSTRAP_GRACE (seconds) stands in for it in tests.
inline constexpr std::chrono::seconds bootstrapWorkGrace{30 * 60};
// Written into the supervisor volume once the bootstrap copy has ended well:
// a volume without it is never used (its copy may have been cut short).
inline constexpr std::string_view supervisordCompleteMarker = ".zevo-bootstrap-complete";

// {"component": component name, "alias": alias}.
engine::Labels GetContainerLabels(const std::string& componentName, const std::string& alias);
// {"type": "projects", "component": component name}.
engine::Labels GetProjectVolumeLabels(const std::string& componentName);
// {"name": "zevo-supervisord-shared-data", "type": "supervisord", "version":
// the tag of the bootstrap image in use}.
engine::Labels GetSupervisordVolumeLabels();

// Whether a running container carries the component's label. A failed
// listing is an error, never "no component": that would start a second set
// of containers beside the first.
Result<bool> ComponentExists(const lclient::Client& client, const std::string& name);
// The running containers labelled with the component, in the engine's order.
Result<std::vector<engine::Container>> GetComponentContainers(const lclient::Client& client,
                                                              const std::string& componentName);
// The identifier of the last container whose label "alias" is `alias`;
// empty when none is.
std::string GetContainerIDForAlias(const std::vector<engine::Container>& containers,
                                   const std::string& alias);

// "NAME=value" per variable, in devfile order.
std::vector<std::string> ConvertEnvs(const std::vector<DockerimageEnv>& vars);
// "PORT/tcp" per endpoint, each port once, in devfile order.
engine::PortSet ConvertPorts(const std::vector<DockerimageEndpoint>& endpoints);

// Whether the container lacks something the component asks for: another
// image, a wanted mount, an environment entry, an exposed port (whatever
// its protocol) or a wanted host binding. What the container has beyond
// that does not count.
bool DoesContainerNeedUpdating(DevfileComponent component, const engine::ContainerConfig& config,
                               const engine::HostConfig& hostConfig,
                               const std::vector<engine::Mount>& devfileMounts,
                               const std::vector<engine::MountPoint>& containerMounts,
                               const engine::PortMap& portMap);

// Appends the volume mount {volume, volumeName, containerMountPath}.
void AddVolumeToContainer(const std::string& volumeName, const std::string& containerMountPath,
                          engine::HostConfig& hostConfig);

// For the run command's action on this component: mounts the supervisor
// volume, makes the supervisor the entrypoint of a component without its own
// command or arguments, and passes the run command and its working
// directory in the environment (unless the devfile sets them).
void UpdateComponentWithSupervisord(DevfileComponent& comp, const DevfileCommand& runCommand,
                                    const std::string& supervisordVolumeName,
                                    engine::HostConfig& hostConfig);

// The first volume with the supervisor labels whose copy is complete (it
// holds the marker); none when there is no such volume. Labelled volumes
// without the marker, left by a copy that was cut short, are removed on the
// way when nothing but bootstrap containers that are not running uses them
// and neither the volume nor any of them is younger than bootstrapWorkGrace
// (another zevo may still be filling it).
Result<std::optional<std::string>> FindSupervisordVolume(const lclient::Client& client);
// Whether the volume holds the marker of a complete copy.
Result<bool> IsSupervisordVolumeComplete(const lclient::Client& client,
                                         const std::string& volumeName);
// Creates a supervisor volume under a name of its own (so that no running
// container has its files replaced) and fills it through the bootstrap
// container; its name. A failed fill removes the volume again.
Result<std::string> CreateAndInitSupervisordVolume(const lclient::Client& client);
// Pulls the bootstrap image and runs its copy of the supervisor into the
// volume; returns once the copy ended, which must be with status 0, and the
// marker is written. The bootstrap container is removed in every outcome.
// Fails when the volume does not exist, or was removed on the way (the
// engine quietly makes a blank one of that name for the copy or the marker;
// told by its labels, which that one lacks).
Status StartBootstrapSupervisordInitContainer(const lclient::Client& client,
                                              const std::string& volumeName);
// Removes the bootstrap containers that have ended (a running one may still
// be filling a volume); failures are traced only.
void RemoveEndedBootstrapContainers(const lclient::Client& client);

// Test seam: when the environment variable ZEVO_TEST_KILL_AT names `moment`,
// the process kills itself there (SIGKILL), as a crash or a kill would stop
// it, so that tests can see what such a stop leaves behind.
void KillPointForTesting(std::string_view moment);

}  // namespace zevo::devfile::adapters::docker::utils
