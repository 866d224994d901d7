#include "pkg/devfile/adapters/docker/utils/utils.h"

#include <algorithm>

#include "lib/docker/engine.h"
#include "lib/klog/klog.h"
#include "pkg/log/log.h"
#include "pkg/util/util.h"

namespace zevo::devfile::adapters::docker::utils {
namespace {

// The port of "8080/tcp", "8080/udp" or "8080".
std::string_view PortNumber(std::string_view port) { return port.substr(0, port.find('/')); }

bool containerHasMount(const engine::Mount& devfileMount,
                       const std::vector<engine::MountPoint>& containerMounts) {
  return std::any_of(containerMounts.begin(), containerMounts.end(), [&](const auto& point) {
    return point.Name == devfileMount.Source && point.Destination == devfileMount.Target;
  });
}

bool containerHasEnvVar(const std::string& var, const std::vector<std::string>& containerEnv) {
  return std::find(containerEnv.begin(), containerEnv.end(), var) != containerEnv.end();
}

bool containerHasPort(const std::string& port, const engine::PortSet& exposedPorts) {
  return std::any_of(exposedPorts.begin(), exposedPorts.end(), [&](const std::string& exposed) {
    return PortNumber(exposed) == PortNumber(port);
  });
}

}  // namespace

engine::Labels GetContainerLabels(const std::string& componentName, const std::string& alias) {
  return {{"component", componentName}, {"alias", alias}};
}

engine::Labels GetProjectVolumeLabels(const std::string& componentName) {
  return {{"type", "projects"}, {"component", componentName}};
}

engine::Labels GetSupervisordVolumeLabels() {
  // The tag is what follows the last ":" after the last "/": a registry's
  // port ("127.0.0.1:5000/init:2") is not the tag, which must change with
  // the image for a new supervisor volume to be made.
  const std::string image = common::GetBootstrapperImage();
  auto split = engine::SplitReference(image);
  std::string tag = split ? split->second : util::ParseComponentImageName(image).tag;
  return {{"name", std::string(supervisordVolumeName)},
          {"type", "supervisord"},
          {"version", std::move(tag)}};
}

Result<bool> ComponentExists(const lclient::Client& client, const std::string& name) {
  auto containers = GetComponentContainers(client, name);
  if (!containers) return std::unexpected(containers.error());
  return !containers->empty();
}

Result<std::vector<engine::Container>> GetComponentContainers(const lclient::Client& client,
                                                              const std::string& componentName) {
  auto containers = client.GetContainerList();
  if (!containers) return std::unexpected(containers.error());
  return client.GetContainersByComponent(componentName, *containers);
}

std::string GetContainerIDForAlias(const std::vector<engine::Container>& containers,
                                   const std::string& alias) {
  std::string id;
  for (const auto& container : containers) {
    if (container.Label("alias") == alias) id = container.ID;
  }
  return id;
}

std::vector<std::string> ConvertEnvs(const std::vector<DockerimageEnv>& vars) {
  std::vector<std::string> env;
  env.reserve(vars.size());
  for (const auto& var : vars) {
    env.push_back(fmt::format("{}={}", var.Name.value_or(""), var.Value.value_or("")));
  }
  return env;
}

engine::PortSet ConvertPorts(const std::vector<DockerimageEndpoint>& endpoints) {
  engine::PortSet ports;
  for (const auto& endpoint : endpoints) {
    std::string port = fmt::format("{}/tcp", endpoint.Port.value_or(0));
    if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
  }
  return ports;
}

bool DoesContainerNeedUpdating(DevfileComponent component, const engine::ContainerConfig& config,
                               const engine::HostConfig& hostConfig,
                               const std::vector<engine::Mount>& devfileMounts,
                               const std::vector<engine::MountPoint>& containerMounts,
                               const engine::PortMap& portMap) {
  const auto& image = component.Dockerimage;
  if (image.Image.value_or("") != config.Image) return true;
  for (const auto& mount : devfileMounts) {
    if (!containerHasMount(mount, containerMounts)) return true;
  }
  for (const auto& var : ConvertEnvs(image.Env)) {
    if (!containerHasEnvVar(var, config.Env)) return true;
  }
  for (const auto& port : ConvertPorts(image.Endpoints)) {
    if (!containerHasPort(port, config.ExposedPorts)) return true;
  }
  for (const auto& [port, wanted] : portMap) {
    auto bound = hostConfig.PortBindings.find(port);
    if (bound == hostConfig.PortBindings.end() || bound->second.empty()) return true;
    if (!wanted.empty() && bound->second.front().HostPort != wanted.front().HostPort) return true;
  }
  return false;
}

void AddVolumeToContainer(const std::string& volumeName, const std::string& containerMountPath,
                          engine::HostConfig& hostConfig) {
  hostConfig.Mounts.push_back(engine::Mount{"volume", volumeName, containerMountPath, false});
}

void UpdateComponentWithSupervisord(DevfileComponent& comp, const DevfileCommand& runCommand,
                                    const std::string& supervisordVolumeName,
                                    engine::HostConfig& hostConfig) {
  auto& image = comp.Dockerimage;
  for (const auto& action : runCommand.Actions) {
    if (!action.Component || action.Component != comp.Alias) continue;
    AddVolumeToContainer(supervisordVolumeName, std::string(supervisordMountPath), hostConfig);
    if (image.Command.empty() && image.Args.empty()) {
      klog::Infof(4, "Updating container {} entrypoint with supervisord", comp.Alias.value_or(""));
      image.Command.push_back(std::string(supervisordBinaryPath));
      image.Args.push_back("-c");
      image.Args.push_back(std::string(supervisordConfPath));
    }
    if (!common::IsEnvPresent(image.Env, envZevoCommandRun)) {
      image.Env.push_back({std::string(envZevoCommandRun), action.Command.value_or("")});
    }
    if (!common::IsEnvPresent(image.Env, envZevoCommandRunWorkingDir) && action.Workdir) {
      image.Env.push_back({std::string(envZevoCommandRunWorkingDir), *action.Workdir});
    }
  }
}

Result<std::string> CreateAndInitSupervisordVolume(const lclient::Client& client) {
  auto volume =
      client.CreateVolume(std::string(supervisordVolumeName), GetSupervisordVolumeLabels());
  if (!volume) {
    return WrapFail(volume.error(), "Unable to create supervisord volume for component");
  }
  if (auto started = StartBootstrapSupervisordInitContainer(client, volume->Name); !started) {
    return WrapFail(started.error(), "Unable to start supervisord container for component");
  }
  return volume->Name;
}

Status StartBootstrapSupervisordInitContainer(const lclient::Client& client,
                                              const std::string& volumeName) {
  const auto labels = GetSupervisordVolumeLabels();
  const std::string image = common::GetBootstrapperImage();

  log::StatusGuard pulling(log::IsDebug() ? log::Spinnerf("Pulling image {}", image) : nullptr);
  if (auto pulled = client.PullImage(image); !pulled) {
    return WrapFail(pulled.error(), fmt::format("unable to pull {} image", image));
  }
  pulling.End(true);

  std::vector<std::string> cmd;
  for (auto arg : hvclient::BootstrapCopyArgs) cmd.emplace_back(arg);
  auto config = client.GenerateContainerConfig(image, {std::string(hvclient::BootstrapCopyCommand)},
                                               cmd, {}, labels, {});
  engine::HostConfig hostConfig;
  AddVolumeToContainer(volumeName, std::string(supervisordMountPath), hostConfig);

  // Component containers run the supervisor from the volume as soon as they
  // start: the copy must have ended, and succeeded, before this returns.
  log::StatusGuard starting(log::IsDebug() ? log::Spinnerf("Starting container for {}", image)
                                           : nullptr);
  auto status = client.RunContainerToExit(config, &hostConfig, bootstrapCopyTimeout);
  if (!status) {
    return WrapFail(status.error(),
                    fmt::format("the bootstrap container of image {} did not complete", image));
  }
  if (*status != 0) {
    return Failf("the bootstrap container of image {} exited with status {}", image, *status);
  }
  starting.End(true);
  return {};
}

}  // namespace zevo::devfile::adapters::docker::utils
