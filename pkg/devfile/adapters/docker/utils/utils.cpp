#include "pkg/devfile/adapters/docker/utils/utils.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "lib/docker/engine.h"
#include "lib/klog/klog.h"
#include "pkg/log/log.h"
#include "pkg/sync/tar.h"
#include "pkg/util/file_time.h"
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

namespace {

// The bootstrap image's tag as part of a volume name ([A-Za-z0-9_.-]).
std::string VolumeNamePart(std::string_view tag) {
  std::string part;
  for (char c : tag.substr(0, 64)) {
    const bool keep =
        std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
    part.push_back(keep ? c : '-');
  }
  return part;
}

bool IsBootstrapContainer(const engine::Container& container) {
  return container.Label("name") == supervisordVolumeName &&
         container.Label("type") == "supervisord";
}

// bootstrapWorkGrace, or the shorter one a test sets.
std::chrono::seconds BootstrapWorkGrace() {
  const char* text = std::getenv("ZEVO_TEST_BOOTSTRAP_GRACE");
  if (text == nullptr || *text == '\0') return bootstrapWorkGrace;
  errno = 0;
  char* end = nullptr;
  const long long seconds = std::strtoll(text, &end, 10);
  if (*end != '\0' || errno != 0 || seconds < 0) return bootstrapWorkGrace;
  return std::chrono::seconds(seconds);
}

// Whether something the engine made at `made` may still be in the hands of
// the zevo that made it: younger than the grace, of unknown age, or dated
// ahead of this clock.
bool MayStillBeAtWork(std::optional<std::chrono::system_clock::time_point> made,
                      std::chrono::seconds grace) {
  if (!made) return true;
  return std::chrono::system_clock::now() - *made < grace;
}

// The engine's creation time of a volume ("CreatedAt", RFC 3339); none when
// it gives none that reads.
std::optional<std::chrono::system_clock::time_point> VolumeMade(const engine::Volume& volume) {
  auto parsed = util::ParseFileTime(volume.CreatedAt);
  if (!parsed) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::seconds(parsed->Seconds));
}

// The engine's creation time of a container ("Created", seconds since the
// epoch); none when it gives none.
std::optional<std::chrono::system_clock::time_point> ContainerMade(
    const engine::Container& container) {
  if (container.Created <= 0) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::seconds(container.Created));
}

// Removes a supervisor volume whose copy is not complete, with the bootstrap
// containers that are not running and use it; left as it is while anything
// else uses it (a copy still running, or a component container), and while
// it or a bootstrap container on it is recent: another zevo may be between
// making the volume and creating its copy container, between creating that
// container and starting it, or writing the marker through a container it
// never starts. `volume` is as listed before this zevo looked into it: a
// blank volume that the look made in the place of one removed meanwhile is
// judged by the age of the one it replaces.
void RemoveIncompleteSupervisordVolume(const lclient::Client& client,
                                       const engine::Volume& volume) {
  const std::string& name = volume.Name;
  const auto grace = BootstrapWorkGrace();
  if (MayStillBeAtWork(VolumeMade(volume), grace)) {
    klog::Infof(4,
                "Leaving the incomplete supervisor volume {}: made at {}, it may still be filled",
                name, volume.CreatedAt);
    return;
  }
  auto users = client.GetAllContainers({{"volume", {name}}});
  if (!users) {
    klog::Infof(4, "Leaving the incomplete supervisor volume {}: {}", name, users.error().What());
    return;
  }
  for (const auto& user : *users) {
    if (!IsBootstrapContainer(user) || user.State == "running") {
      klog::Infof(4, "Leaving the incomplete supervisor volume {}: container {} uses it", name,
                  user.ID);
      return;
    }
    if (MayStillBeAtWork(ContainerMade(user), grace)) {
      klog::Infof(4, "Leaving the incomplete supervisor volume {}: container {} is recent", name,
                  user.ID);
      return;
    }
  }
  for (const auto& user : *users) {
    // One gone since the listing (another zevo's delete removes ended
    // bootstrap containers) is as good as removed.
    if (auto removed = client.RemoveContainer(user.ID); !removed && !removed.error().IsNotFound()) {
      klog::Infof(4, "Leaving the incomplete supervisor volume {}: {}", name,
                  removed.error().What());
      return;
    }
  }
  // A container made on it since the listing keeps it: the engine removes no
  // volume in use.
  klog::Infof(4, "Removing the incomplete supervisor volume {}", name);
  if (auto removed = client.RemoveVolume(name); !removed) {
    klog::Infof(4, "Leaving the incomplete supervisor volume {}: {}", name, removed.error().What());
  }
}

// The volume named `name` (the engine's filter also matches parts of names);
// none when there is none.
Result<std::optional<engine::Volume>> LookUpVolume(const lclient::Client& client,
                                                   const std::string& name) {
  auto listed = client.Client->VolumeList(client.Context, {{"name", {name}}});
  if (!listed)
    return WrapFail(listed.error(), fmt::format("unable to look up the volume {}", name));
  for (auto& volume : listed->Volumes) {
    if (volume.Name == name) return std::optional<engine::Volume>(std::move(volume));
  }
  return std::optional<engine::Volume>();
}

// Writes the marker of a complete copy into the volume mounted at
// /opt/zevo/ of the (ended) container.
Status WriteCompleteMarker(const lclient::Client& client, const std::string& containerID) {
  stream::StringWriter archive;
  sync::TarWriter tar(archive, 16 * 1024);
  struct stat st {};
  st.st_mode = S_IFREG | 0644;
  st.st_mtime = std::time(nullptr);
  if (auto written = tar.WriteHeader(supervisordCompleteMarker, st); !written) return written;
  if (auto closed = tar.Close(); !closed) return closed;
  stream::StringReader content(archive.Take());
  return client.Client->CopyToContainer(client.Context, containerID,
                                        std::string(supervisordMountPath), content,
                                        engine::CopyToContainerOptions{});
}

// The engine shows a volume's files only through a container that mounts
// it; one that is created and never started is enough, and no clean-up of
// ended bootstrap containers (another zevo's delete) can remove it meanwhile.
Result<std::string> CreateVolumeViewer(const lclient::Client& client,
                                       const std::string& volumeName) {
  const std::string image = common::GetBootstrapperImage();
  auto config = client.GenerateContainerConfig(image, {std::string(hvclient::BootstrapCopyCommand)},
                                               {}, {}, GetSupervisordVolumeLabels(), {});
  engine::HostConfig hostConfig;
  AddVolumeToContainer(volumeName, std::string(supervisordMountPath), hostConfig);
  auto created = client.CreateContainer(config, &hostConfig);
  if (!created && created.error().IsNotFound()) {
    // The image has gone from the engine since the volume was filled.
    if (auto pulled = client.PullImage(image); !pulled) {
      return WrapFail(pulled.error(), fmt::format("unable to pull {} image", image));
    }
    created = client.CreateContainer(config, &hostConfig);
  }
  if (!created) {
    return WrapFail(created.error(),
                    fmt::format("unable to look into the supervisor volume {}", volumeName));
  }
  return *created;
}

void RemoveViewer(const lclient::Client& client, const std::string& id) {
  if (auto removed = client.RemoveContainer(id); !removed) {
    klog::Infof(4, "{}", removed.error().What());
  }
}

}  // namespace

Result<bool> IsSupervisordVolumeComplete(const lclient::Client& client,
                                         const std::string& volumeName) {
  auto created = CreateVolumeViewer(client, volumeName);
  if (!created) return std::unexpected(created.error());
  auto found = client.ContainerPathExists(
      *created, std::string(supervisordMountPath) + std::string(supervisordCompleteMarker));
  if (found && !*found && !client.GetContainerConfigHostConfigAndMounts(*created)) {
    // Not the marker but the container itself went missing.
    return Failf("the container that looked into the supervisor volume {} was removed meanwhile",
                 volumeName);
  }
  RemoveViewer(client, *created);
  return found;
}

Result<std::optional<std::string>> FindSupervisordVolume(const lclient::Client& client) {
  auto volumes = client.GetVolumesByLabel(GetSupervisordVolumeLabels());
  if (!volumes) return std::unexpected(volumes.error());
  for (const auto& volume : *volumes) {
    auto complete = IsSupervisordVolumeComplete(client, volume.Name);
    if (!complete) return std::unexpected(complete.error());
    if (*complete) return volume.Name;
    klog::Infof(3, "The supervisor volume {} holds no complete copy", volume.Name);
    RemoveIncompleteSupervisordVolume(client, volume);
  }
  return std::nullopt;
}

Result<std::string> CreateAndInitSupervisordVolume(const lclient::Client& client) {
  const auto labels = GetSupervisordVolumeLabels();
  // A name of its own: the engine hands back an existing volume of the same
  // name as it is, and a copy into a volume that running containers use
  // fails on the programs they run.
  const std::string name =
      fmt::format("{}-{}-{}", supervisordVolumeName, VolumeNamePart(labels.at("version")),
                  util::GenerateRandomString(4));
  auto volume = client.CreateVolume(name, labels);
  if (!volume) {
    return WrapFail(volume.error(), "Unable to create supervisord volume for component");
  }
  if (volume->Labels != labels) {
    return Failf(
        "Unable to create supervisord volume for component: a volume named {} exists already",
        name);
  }
  KillPointForTesting("supervisord-volume-created");
  if (auto started = StartBootstrapSupervisordInitContainer(client, volume->Name); !started) {
    // Nothing may use a volume whose copy did not end well.
    if (auto removed = client.RemoveVolume(volume->Name); !removed) {
      klog::Infof(4, "{}", removed.error().What());
    }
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

  // The engine makes a blank, unlabelled volume for a mount whose volume is
  // gone: once the marker is in, the volume is checked to carry the labels
  // it has now.
  auto before = LookUpVolume(client, volumeName);
  if (!before) return std::unexpected(before.error());
  if (!*before) return Failf("the supervisor volume {} does not exist", volumeName);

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
  // The container is a one-off: it goes whatever the outcome (forced, so a
  // copy that overran its bound is stopped too).
  std::string containerID;
  struct RemoveOnExit {
    const lclient::Client& client;
    const std::string& id;
    ~RemoveOnExit() {
      if (id.empty()) return;
      if (auto removed = client.RemoveContainer(id); !removed) {
        klog::Infof(4, "{}", removed.error().What());
      }
    }
  } removeOnExit{client, containerID};
  auto status = client.RunContainerToExit(config, &hostConfig, bootstrapCopyTimeout, &containerID);
  if (!status) {
    return WrapFail(status.error(),
                    fmt::format("the bootstrap container of image {} did not complete", image));
  }
  if (*status != 0) {
    return Failf("the bootstrap container of image {} exited with status {}", image, *status);
  }
  KillPointForTesting("bootstrap-copied");
  // Written last: a volume without it is never used. Written through a
  // container that was never started: the ended copy container may be removed
  // at any moment by another zevo's clean-up of ended bootstrap containers.
  auto viewer = CreateVolumeViewer(client, volumeName);
  if (!viewer) {
    return WrapFail(viewer.error(),
                    fmt::format("unable to mark the supervisor volume {} complete", volumeName));
  }
  auto marked = WriteCompleteMarker(client, *viewer);
  // Looked up while the viewer holds it: it is the volume the marker went to.
  Result<std::optional<engine::Volume>> after = std::nullopt;
  if (marked) after = LookUpVolume(client, volumeName);
  RemoveViewer(client, *viewer);
  if (!marked) {
    return WrapFail(marked.error(),
                    fmt::format("unable to mark the supervisor volume {} complete", volumeName));
  }
  if (!after) {
    return WrapFail(after.error(),
                    fmt::format("unable to mark the supervisor volume {} complete", volumeName));
  }
  // Made again by the engine, it has lost its labels.
  if (!*after || (*after)->Labels != (*before)->Labels) {
    return Failf("the supervisor volume {} was removed while the supervisor was copied into it",
                 volumeName);
  }
  starting.End(true);
  return {};
}

void RemoveEndedBootstrapContainers(const lclient::Client& client) {
  auto ended = client.GetAllContainers(
      {{"label", {"name=" + std::string(supervisordVolumeName), "type=supervisord"}},
       {"status", {"exited", "dead"}}});
  if (!ended) {
    klog::Infof(4, "unable to list the bootstrap containers: {}", ended.error().What());
    return;
  }
  for (const auto& container : *ended) {
    if (!IsBootstrapContainer(container)) continue;
    klog::Infof(4, "Deleting the bootstrap container {}", container.ID);
    if (auto removed = client.RemoveContainer(container.ID); !removed) {
      klog::Infof(4, "{}", removed.error().What());
    }
  }
}

void KillPointForTesting(std::string_view moment) {
  const char* at = std::getenv("ZEVO_TEST_KILL_AT");
  if (at == nullptr || moment != at) return;
  ::kill(::getpid(), SIGKILL);
}

}  // namespace zevo::devfile::adapters::docker::utils
