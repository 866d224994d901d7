// The connection to the developer's local Docker engine: labelled containers
// and volumes of devfile components, image pulls, commands run in
// containers and archives copied into them.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/docker/engine.h"
#include "lib/docker/types.h"
#include "lib/stream/stream.h"
#include "pkg/devfiletypes/push.h"
#include "pkg/sync/sync_client.h"

namespace zevo::lclient {

// The engine operations the program uses, one engine call each; a test
// double can stand in for the engine. Errors are the engine's own.
class DockerClient {
 public:
  virtual ~DockerClient() = default;

  // Creates a container (unnamed when `name` is empty); its identifier.
  virtual Result<docker::ContainerCreateResponse> ContainerCreate(
      const docker::Context& ctx, const docker::ContainerConfig& config,
      const docker::HostConfig* host_config, const docker::NetworkingConfig* networking_config,
      const std::string& name) = 0;
  // Starts an exec instance and attaches to its streams.
  virtual Result<std::unique_ptr<docker::HijackedConnection>> ContainerExecAttach(
      const docker::Context& ctx, const std::string& exec_id,
      const docker::ExecStartCheck& options) = 0;
  // Creates an exec instance; its identifier.
  virtual Result<std::string> ContainerExecCreate(const docker::Context& ctx,
                                                  const std::string& container,
                                                  const docker::ExecConfig& config) = 0;
  // An exec instance's state and, once it ended, its exit code.
  virtual Result<docker::ExecInspect> ContainerExecInspect(const docker::Context& ctx,
                                                           const std::string& exec_id) = 0;
  virtual Result<docker::ContainerJSON> ContainerInspect(const docker::Context& ctx,
                                                         const std::string& container) = 0;
  virtual Result<std::vector<docker::Container>> ContainerList(
      const docker::Context& ctx, const docker::ContainerListOptions& options) = 0;
  virtual Status ContainerRemove(const docker::Context& ctx, const std::string& container,
                                 const docker::ContainerRemoveOptions& options) = 0;
  virtual Status ContainerStart(const docker::Context& ctx, const std::string& container,
                                const docker::ContainerStartOptions& options) = 0;
  // Registers a wait; the pending wait gives its outcome.
  virtual Result<docker::PendingWait> ContainerWait(const docker::Context& ctx,
                                                    const std::string& container,
                                                    docker::WaitCondition condition) = 0;
  // Unpacks the tar archive read from `content` at `path` in the container.
  virtual Status CopyToContainer(const docker::Context& ctx, const std::string& container,
                                 const std::string& path, stream::Reader& content,
                                 const docker::CopyToContainerOptions& options) = 0;
  // The tar archive of `path` in the container, read whole; not-found (404)
  // when the path does not exist.
  virtual Result<std::string> CopyFromContainer(const docker::Context& ctx,
                                                const std::string& container,
                                                const std::string& path) = 0;
  virtual Result<docker::DistributionInspect> DistributionInspect(
      const docker::Context& ctx, const std::string& image, const std::string& encoded_auth) = 0;
  virtual Result<std::vector<docker::ImageSummary>> ImageList(
      const docker::Context& ctx, const docker::ImageListOptions& options) = 0;
  // The pull's progress stream; the pull has finished when it ends.
  virtual Result<std::unique_ptr<docker::ReadCloser>> ImagePull(
      const docker::Context& ctx, const std::string& ref,
      const docker::ImagePullOptions& options) = 0;
  virtual Result<docker::Volume> VolumeCreate(const docker::Context& ctx,
                                              const docker::VolumeCreateBody& body) = 0;
  virtual Result<docker::VolumeListResponse> VolumeList(const docker::Context& ctx,
                                                        const docker::Filters& filters) = 0;
  virtual Status VolumeRemove(const docker::Context& ctx, const std::string& volume,
                              bool force) = 0;
};

// The real engine behind the seam.
class EngineDockerClient final : public DockerClient {
 public:
  explicit EngineDockerClient(docker::EngineOptions options = {}) : engine_(std::move(options)) {}

  Result<docker::ContainerCreateResponse> ContainerCreate(
      const docker::Context& ctx, const docker::ContainerConfig& config,
      const docker::HostConfig* host_config, const docker::NetworkingConfig* networking_config,
      const std::string& name) override;
  Result<std::unique_ptr<docker::HijackedConnection>> ContainerExecAttach(
      const docker::Context& ctx, const std::string& exec_id,
      const docker::ExecStartCheck& options) override;
  Result<std::string> ContainerExecCreate(const docker::Context& ctx, const std::string& container,
                                          const docker::ExecConfig& config) override;
  Result<docker::ExecInspect> ContainerExecInspect(const docker::Context& ctx,
                                                   const std::string& exec_id) override;
  Result<docker::ContainerJSON> ContainerInspect(const docker::Context& ctx,
                                                 const std::string& container) override;
  Result<std::vector<docker::Container>> ContainerList(
      const docker::Context& ctx, const docker::ContainerListOptions& options) override;
  Status ContainerRemove(const docker::Context& ctx, const std::string& container,
                         const docker::ContainerRemoveOptions& options) override;
  Status ContainerStart(const docker::Context& ctx, const std::string& container,
                        const docker::ContainerStartOptions& options) override;
  Result<docker::PendingWait> ContainerWait(const docker::Context& ctx,
                                            const std::string& container,
                                            docker::WaitCondition condition) override;
  Status CopyToContainer(const docker::Context& ctx, const std::string& container,
                         const std::string& path, stream::Reader& content,
                         const docker::CopyToContainerOptions& options) override;
  Result<std::string> CopyFromContainer(const docker::Context& ctx, const std::string& container,
                                        const std::string& path) override;
  Result<docker::DistributionInspect> DistributionInspect(const docker::Context& ctx,
                                                          const std::string& image,
                                                          const std::string& encoded_auth) override;
  Result<std::vector<docker::ImageSummary>> ImageList(
      const docker::Context& ctx, const docker::ImageListOptions& options) override;
  Result<std::unique_ptr<docker::ReadCloser>> ImagePull(
      const docker::Context& ctx, const std::string& ref,
      const docker::ImagePullOptions& options) override;
  Result<docker::Volume> VolumeCreate(const docker::Context& ctx,
                                      const docker::VolumeCreateBody& body) override;
  Result<docker::VolumeListResponse> VolumeList(const docker::Context& ctx,
                                                const docker::Filters& filters) override;
  Status VolumeRemove(const docker::Context& ctx, const std::string& volume, bool force) override;

 private:
  docker::Engine engine_;
};

// A container's configuration, host configuration and mounts, as inspected.
struct ContainerSettings {
  docker::ContainerConfig Config;
  docker::HostConfig HostConfig;
  std::vector<docker::MountPoint> Mounts;
};

// The client itself holds no state: copies share the engine connection.
struct Client : public sync::SyncClient {
  // Passed to every engine call: never stopped.
  docker::Context Context;
  std::shared_ptr<DockerClient> Client;

  // Running containers only (the engine's default listing).
  Result<std::vector<docker::Container>> GetContainerList() const;
  // Those of `containers` whose label "component" is `component_name`, in
  // order.
  std::vector<docker::Container> GetContainersByComponent(
      const std::string& component_name, const std::vector<docker::Container>& containers) const;
  // Containers of every state (running, stopped, created) that match the
  // engine's list filters, in the engine's order.
  Result<std::vector<docker::Container>> GetAllContainers(const docker::Filters& filters) const;
  // Running containers labelled with the component and the alias; a missing
  // label counts as empty text.
  Result<std::vector<docker::Container>> GetContainersByComponentAndAlias(
      const std::string& component_name, const std::string& alias) const;
  // Creates an unnamed container and starts it; the engine's errors.
  // `host_config` and `networking_config` may be null.
  Status StartContainer(const docker::ContainerConfig* config,
                        const docker::HostConfig* host_config,
                        const docker::NetworkingConfig* networking_config) const;
  // Creates an unnamed container, starts it and waits for it to exit; its
  // exit status. Fails when it has not exited within `timeout` (it is then
  // left running); the container is never removed: its identifier goes to
  // `id` (when given) as soon as it exists, for the caller to remove it.
  Result<std::int64_t> RunContainerToExit(const docker::ContainerConfig& config,
                                          const docker::HostConfig* host_config,
                                          std::chrono::milliseconds timeout,
                                          std::string* id = nullptr) const;
  // Creates an unnamed container without starting it; its identifier.
  Result<std::string> CreateContainer(const docker::ContainerConfig& config,
                                      const docker::HostConfig* host_config) const;
  // Whether `path` exists in the container (running or not, in its volumes
  // too); an error only when the engine fails otherwise.
  Result<bool> ContainerPathExists(const std::string& container_id, const std::string& path) const;
  // Forced removal; the container's volumes and links are kept.
  Status RemoveContainer(const std::string& container_id) const;
  // Forced removal; fails without an engine call for a blank identifier.
  Status RemoveVolume(const std::string& volume_id) const;
  Result<ContainerSettings> GetContainerConfigHostConfigAndMounts(
      const std::string& container_id) const;

  // Runs `command` in the container whose identifier is the info's
  // ContainerName. Output goes to the writers as it arrives; when `in` is
  // given it is fed to the command's standard input, and the call returns
  // once it has been read to its end or failed. A command that exits with a
  // non-zero status fails with "command terminated with exit code N".
  Status ExecCMDInContainer(const devfile::adapters::common::ComponentInfo& info,
                            const std::vector<std::string>& command, stream::Writer* out,
                            stream::Writer* err, stream::Reader* in, bool tty) override;
  // Copies the tar stream into the container at `target_path`, where the
  // engine unpacks it; the engine's error.
  Status ExtractProjectToComponent(const devfile::adapters::common::ComponentInfo& info,
                                   const std::string& target_path, stream::Reader& tar) override;

  // Container configuration: user "root" and the given fields, nothing else.
  docker::ContainerConfig GenerateContainerConfig(const std::string& image,
                                                  const std::vector<std::string>& entrypoint,
                                                  const std::vector<std::string>& cmd,
                                                  const std::vector<std::string>& env,
                                                  const std::map<std::string, std::string>& labels,
                                                  const docker::PortSet& ports) const;
  // Host configuration with the given fields, nothing else.
  docker::HostConfig GenerateHostConfig(bool privileged, bool publish_ports,
                                        const docker::PortMap& port_bindings) const;

  // Pulls the image; returns once the pull has finished. At verbosity 4 the
  // engine's progress messages are copied to standard output. An error the
  // engine reports during the pull fails the call.
  Status PullImage(const std::string& image) const;

  // A volume with that name and labels and the engine's default driver.
  Result<docker::Volume> CreateVolume(const std::string& name,
                                      const std::map<std::string, std::string>& labels) const;
  // The volumes whose whole label map equals `labels`, in the engine's order.
  Result<std::vector<docker::Volume>> GetVolumesByLabel(
      const std::map<std::string, std::string>& labels) const;
};

// A client of the engine on the default socket, API version "1.30". Does not
// contact the engine.
Result<Client> New();

// A client over the given engine connection (for tests).
Client NewWith(std::shared_ptr<DockerClient> docker_client);

}  // namespace zevo::lclient
